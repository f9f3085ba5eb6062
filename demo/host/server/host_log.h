// The stand-in host's own log: one time-stamped line per event, written straight to the file
// (and, outside the service manager, to the console) so that a reader tailing it sees each line
// at once. Safe from any thread; never throws.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace demo_host {

// Opens (appending) the log file; false with the system error when it cannot be opened.
bool HostLogOpen(const std::string& path, bool echo_to_console, DWORD* error);
void HostLogClose();

// One line, printf-style; the time stamp and the line end are added.
void HostLog(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

// At most `limit` bytes of a message for a log line, with control bytes shown as \xNN.
std::string LogPreview(const char* data, std::size_t length, std::size_t limit = 160);

}  // namespace demo_host
