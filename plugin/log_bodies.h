// Whether the log shows the bodies of requests and answers, by machine policy: the REG_DWORD
// LogBodies under HKLM\SOFTWARE\Policies\KOVA\WebSocket (read in the 64-bit view, where
// administrators and the x64 package write it), read once when the plug-in first sets up its
// log. Off, every body is replaced by its length and MD5, so that a log can be handed to
// support without the PINs and passwords the requests carry.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "log_safe_text.h"

enum class LogBodiesMode {
  kLogged,      // bodies are logged (cut at kLogTextMaxEscaped)
  kDigestOnly,  // each body is replaced by its length and MD5
};

// The mode the policy gives: no key or no value, the default, logs bodies; 1 logs them and 0 does
// not. A value that cannot be read or is anything else (another number, another type) does not
// log them either: a setting meant to keep secrets out fails closed.
//   status: what reading the value gave; type and value: what was read when it worked.
LogBodiesMode DecideLogBodies(LSTATUS status, DWORD type, DWORD value) noexcept;

// Reads the policy once per load of the plug-in and logs one line naming LogBodies and the mode
// in force. Called after clog_init by every entry that sets up the log; safe from several
// threads at once.
void LoadLogBodiesPolicy() noexcept;

// The mode in force (kLogged until the policy was read).
LogBodiesMode LogBodiesInForce() noexcept;

// "[cut: <length> bytes, md5 <32 lower-case hex digits>]": the length and digest of `length`
// bytes at `text`, in the form that ends a body cut for length.
std::string LogDigestMarker(const char* text, std::size_t length);

// A request's or an answer's text for one log line, by the mode in force: escaped and cut as
// CLogSafeText makes it while bodies are logged (up to its first NUL, as there), or only the
// marker of its `length` bytes. A null text stays null. Never throws: when the marker cannot be
// made the text reads "(unprintable)".
class CLogBodyText {
 public:
  CLogBodyText(const char* text, std::size_t length) noexcept;
  CLogBodyText(const CLogBodyText&) = delete;
  CLogBodyText& operator=(const CLogBodyText&) = delete;

  const char* c_str() const noexcept { return m_text; }

 private:
  CLogBodyText(const char* text, std::size_t length, bool logged) noexcept;

  CLogSafeText m_safe;
  std::string m_marker;
  const char* m_text;
};
