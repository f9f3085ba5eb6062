// How the log module says why something failed: every routine that refuses a folder or file, or
// repairs one, fills one LogWhy with a line for the debugger output, and its caller passes the
// line on as it is. The text lives in a fixed buffer, so that a reason can be written while a line
// is being logged without allocating and without throwing.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string_view>

class LogWhy {
 public:
  // Room for one line, its terminating NUL included; a longer text is cut.
  static constexpr std::size_t kChars = 512;

  LogWhy() noexcept = default;
  LogWhy(const LogWhy&) = delete;
  LogWhy& operator=(const LogWhy&) = delete;

  // Replaces the text with the formatted one.
  void Set(const char* format, ...) noexcept __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3))) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(m_text, sizeof m_text, format, args);
    va_end(args);
  }
  // Replaces the text with a copy of other's.
  void CopyFrom(const LogWhy& other) noexcept { Set("%s", other.m_text); }
  void clear() noexcept { m_text[0] = '\0'; }

  const char* c_str() const noexcept { return m_text; }
  std::string_view view() const noexcept { return m_text; }
  bool empty() const noexcept { return m_text[0] == '\0'; }

 private:
  char m_text[kChars] = {};
};
