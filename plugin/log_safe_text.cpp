// Escaping and cutting of outside text for the log (see log_safe_text.h).
#include "log_safe_text.h"

#include <cstring>

#include "log_bodies.h"

std::size_t LogEscapedRun(const char* at) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  if (b[0] < 0x20 || b[0] == 0x7F) return b[0] == 0 ? 0 : 1;
  if (b[0] == 0xC2) return b[1] >= 0x80 && b[1] <= 0x9F ? 2 : 0;
  if (b[0] == 0xE2) {  // each test fails on a NUL before the next byte is read
    if (b[1] == 0x80 && b[2] >= 0xA8 && b[2] <= 0xAE) return 3;
    if (b[1] == 0x81 && b[2] >= 0xA6 && b[2] <= 0xA9) return 3;
  }
  return 0;
}

CLogSafeText::CLogSafeText(const char* text) noexcept : m_text(text) {
  if (!text) return;
  // How much of the text fits the line once escaped: `kept` raw bytes, `shown` escaped ones.
  std::size_t kept = 0;
  std::size_t shown = 0;
  std::size_t escaped_bytes = 0;
  bool cut = false;
  while (text[kept] != '\0') {
    const std::size_t run = LogEscapedRun(text + kept);
    const std::size_t width = run ? 4 * run : 1;
    if (shown + width > kLogTextMaxEscaped) {
      cut = true;
      break;
    }
    shown += width;
    escaped_bytes += run;
    kept += run ? run : 1;
  }
  if (!cut && escaped_bytes == 0) return;  // the common case: the text is used as it is

  static const char kHex[] = "0123456789ABCDEF";
  try {
    m_escaped.reserve(shown + 64);
    for (std::size_t i = 0; i < kept;) {
      const std::size_t run = LogEscapedRun(text + i);
      if (run == 0) {
        m_escaped.push_back(text[i++]);
        continue;
      }
      for (const std::size_t end = i + run; i < end; ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
        m_escaped.append(escape, sizeof escape);
      }
    }
    if (cut) {
      m_escaped += "...";
      m_escaped += LogDigestMarker(text, kept + std::strlen(text + kept));
    }
    m_text = m_escaped.c_str();
  } catch (...) {  // no memory for the copy: the raw bytes must not reach the line all the same
    m_text = "(unprintable)";
  }
}
