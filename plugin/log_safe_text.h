// Text from outside the plug-in (client requests and paths, the library's and the server's
// answers, configuration values) made safe for one log line: no outside byte can end the line,
// start a new one, steer a terminal that shows the file or reorder the text in a viewer, and no
// outside text makes a line longer than a known size.
#pragma once

#include <cstddef>
#include <string>

// The longest escaped text a line shows of one outside text. A longer text is cut there (never
// inside an escape) and followed by its full length in bytes and its MD5, so that a large body
// can still be matched with the one a client sent:
//   ...[cut: 800004 bytes, md5 0123456789abcdef0123456789abcdef]
constexpr std::size_t kLogTextMaxEscaped = 65536;

// Every byte below 0x20, and 0x7F, is written as \xNN (two upper-case hex digits), and so is every
// byte of the UTF-8 forms of the C1 controls (U+0080..U+009F: C2 80..C2 9F), of the line and
// paragraph separators and the bidirectional embeddings and overrides (U+2028..U+202E:
// E2 80 A8..E2 80 AE) and of the bidirectional isolates (U+2066..U+2069: E2 81 A6..E2 81 A9).
// All other bytes, GBK and other UTF-8 sequences included, are kept as they are. The text ends at
// its first NUL; its length and digest cover the bytes before it. Text that needs neither escape
// nor cut is used in place (no copy); a null text stays null, so that "%s" still shows "(null)".
// Never throws: when the copy cannot be made the text reads "(unprintable)".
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

// How many bytes from `at` CLogSafeText writes as \xNN escapes: 1 for a control byte or DEL, 2 for
// a C1 control, 3 for a separator or bidirectional control; 0 when the byte at `at` is kept.
// `at` points into a NUL-terminated text: the look-ahead never passes its NUL.
std::size_t LogEscapedRun(const char* at) noexcept;
