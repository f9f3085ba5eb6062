// The stand-in host's own log (see host_log.h).
#include "host_log.h"

#include <cstdarg>

#include "stamped_line.h"

namespace demo_host {

namespace {

CRITICAL_SECTION g_lock;
// The lock is set up on first use through InitOnce, so HostLog works from any thread even before
// HostLogOpen.
INIT_ONCE g_lock_once = INIT_ONCE_STATIC_INIT;
HANDLE g_file = INVALID_HANDLE_VALUE;
bool g_echo = false;

BOOL CALLBACK InitLock(PINIT_ONCE, PVOID, PVOID*) {
  InitializeCriticalSection(&g_lock);
  return TRUE;
}

void Lock() {
  InitOnceExecuteOnce(&g_lock_once, InitLock, /*Parameter=*/nullptr, /*Context=*/nullptr);
  EnterCriticalSection(&g_lock);
}

}  // namespace

bool HostLogOpen(const std::string& path, bool echo_to_console, DWORD* error) {
  Lock();
  // Opening again closes the previous file first, so the log can be reopened at another path.
  if (g_file != INVALID_HANDLE_VALUE) CloseHandle(g_file);
  // FILE_APPEND_DATA sends every write to the end of the file; the share flags let others read,
  // write or delete it while it is open.
  g_file = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       /*lpSecurityAttributes=*/nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       /*hTemplateFile=*/nullptr);
  *error = GetLastError();
  // *error was taken even on success; with OPEN_ALWAYS it is ERROR_ALREADY_EXISTS when the file
  // existed, so callers must go by the return value.
  g_echo = echo_to_console;
  const bool ok = g_file != INVALID_HANDLE_VALUE;
  LeaveCriticalSection(&g_lock);
  return ok;
}

void HostLogClose() {
  Lock();
  if (g_file != INVALID_HANDLE_VALUE) CloseHandle(g_file);
  g_file = INVALID_HANDLE_VALUE;
  LeaveCriticalSection(&g_lock);
}

void HostLog(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  // Formatting happens outside the lock; a failed format drops the line.
  const int n = FormatStampedLine(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  Lock();
  if (g_file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(g_file, line, static_cast<DWORD>(n), &written, /*lpOverlapped=*/nullptr);
  }
  if (g_echo) {
    // The console copy leaves out the last two bytes of the line and ends it with a single newline
    // instead.
    std::fwrite(line, 1, static_cast<std::size_t>(n) - 2, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  LeaveCriticalSection(&g_lock);
}

std::string LogPreview(const char* data, std::size_t length, std::size_t limit) {
  std::string out;
  if (!data) return "(null)";
  const std::size_t shown = length < limit ? length : limit;
  for (std::size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    // Bytes below 0x20 and 0x7F become \x escapes, while bytes from 0x80 pass unchanged, so "a\nb"
    // becomes "a\x0ab".
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  // With the default limit, a 200-byte message shows 160 bytes followed by "...".
  if (shown < length) out += "...";
  return out;
}

}  // namespace demo_host
