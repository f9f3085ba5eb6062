// Text from outside the plug-in (client requests and paths, the library's and the server's
// answers, configuration values) made safe for one log line: no outside byte can end the line,
// start a new one or steer a terminal that shows the file.
#pragma once

#include <string>

// Every byte below 0x20, and 0x7F, is written as \xNN (two upper-case hex digits); all other
// bytes, GBK and UTF-8 sequences included, are kept as they are. The text ends at its first NUL.
// Text without such bytes is used in place (no copy); a null text stays null, so that "%s" still
// shows "(null)". Never throws: when the copy cannot be made the text reads "(unprintable)".
class CLogSafeText {
 public:
  explicit CLogSafeText(const char* text) noexcept;
  CLogSafeText(const CLogSafeText&) = delete;
  CLogSafeText& operator=(const CLogSafeText&) = delete;

  // The text for a "%s" of the log line; null when the given text was null.
  const char* c_str() const noexcept { return m_text; }

 private:
  std::string m_escaped;
  const char* m_text;
};

// True for the bytes CLogSafeText writes as \xNN.
constexpr bool IsLogControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
