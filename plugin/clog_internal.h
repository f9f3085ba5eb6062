// Inside view of the log facility: its constants, its pure formatting and path routines, and the
// seams the tests use (where debugger texts go, how often the set-up ran).
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>  // __MINGW_PRINTF_FORMAT

namespace clog_detail {

constexpr unsigned long long kRotateBytes = 10485760;  // a file this large is rotated first
constexpr int kBackupCount = 10;                       // wsPlugin-001.log .. wsPlugin-010.log
constexpr std::size_t kLineBufferBytes = 3145728;      // the shared line buffer
constexpr std::size_t kStackBufferBytes = 8192;        // per call, when the line buffer is missing
constexpr std::size_t kPathChars = 256;                // the log path holds at most 255 characters
constexpr char kStoredPath[] = "C:\\KOVAROOT\\KOVAlog\\KOVAWsCoreSvr\\wsPlugin.log";

// The log file path for a system directory: the stored path with its drive letter replaced by
// the first character of system_dir. False (and out left empty) when system_dir is empty.
bool MakeLogPath(const char* system_dir, char (&out)[kPathChars]);

// Formats one line into buf (capacity cap, at least 64 bytes): timestamp, header, message,
// line feed, NUL. The line never runs past cap: a message that does not fit together with the
// line feed and the NUL is left out. Returns the line's length without the NUL.
std::size_t FormatLine(char* buf, std::size_t cap, int level, const char* host_exe,
                       const char* source_file, int line, const char* function, const char* format,
                       va_list args);

// FormatLine in two steps: everything but the timestamp first (the line's first 26 characters
// are left for it), then the timestamp once the line's turn has come, so that the times run in
// the order of the lines. *whole is set to the length the line has when nothing is cut or left
// out: a line formatted into a buffer of cap bytes comes out whole when whole + 1 <= cap.
std::size_t FormatLineAfterStamp(char* buf, std::size_t cap, int level, const char* host_exe,
                                 const char* source_file, int line, const char* function,
                                 const char* format, va_list args, std::size_t* whole);
void StampLine(char* buf, const SYSTEMTIME& now);

// Where the facility's own trouble reports go; OutputDebugStringA unless a test redirects them.
using DebugOutput = void (*)(const char* text);
// Sends one formatted text there (cut at 1,023 characters).
void DebugText(const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));
DebugOutput SetDebugOutput(DebugOutput output);  // returns the previous one

// How many times the body of clog_init has run in this process (0 or 1).
int InitRuns();

// Lets go of the log's folders as unloading does, but the next line holds them again: tests
// remove the log tree between cases.
void ReleaseChainForTest();

// Holds the writer role of the log's queue as a writer does (clog_write queues its line and
// waits meanwhile), lets go of it, and counts the lines queued: tests queue writers in a known
// order.
void HoldWriteLockForTest();
void ReleaseWriteLockForTest();
long WaitingWritersForTest();

// The host executable name recorded by clog_init.
const char* HostExeName();

}  // namespace clog_detail
