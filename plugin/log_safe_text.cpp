// Escaping of outside text for the log (see log_safe_text.h).
#include "log_safe_text.h"

#include <cstring>

CLogSafeText::CLogSafeText(const char* text) noexcept : m_text(text) {
  if (!text) return;
  std::size_t controls = 0;
  const std::size_t length = std::strlen(text);
  for (std::size_t i = 0; i < length; ++i) {
    if (IsLogControlByte(static_cast<unsigned char>(text[i]))) ++controls;
  }
  if (controls == 0) return;  // the common case: the text is used as it is
  static const char kHex[] = "0123456789ABCDEF";
  try {
    m_escaped.reserve(length + 3 * controls);
    for (std::size_t i = 0; i < length; ++i) {
      const unsigned char byte = static_cast<unsigned char>(text[i]);
      if (IsLogControlByte(byte)) {
        const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
        m_escaped.append(escape, sizeof escape);
      } else {
        m_escaped.push_back(static_cast<char>(byte));
      }
    }
    m_text = m_escaped.c_str();
  } catch (...) {  // no memory for the copy: the raw bytes must not reach the line all the same
    m_text = "(unprintable)";
  }
}
