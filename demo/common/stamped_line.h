// The line format of the rehearsal stand-ins' own logs: local time to the millisecond, the
// thread id, the text, CR LF. Shared by the host service and Nolvex.dll.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Writes one line into line[size] (cut to fit, always ending in CR LF and a NUL) and returns
// its length without the NUL, or -1 when the text cannot be formatted.
inline int FormatStampedLine(char* line, std::size_t size, const char* format, va_list args) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  int n = std::snprintf(line, size, "%04u-%02u-%02u %02u:%02u:%02u.%03u [%5lu] ", t.wYear, t.wMonth,
                        t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                        static_cast<unsigned long>(GetCurrentThreadId()));
  if (n < 0 || static_cast<std::size_t>(n) + 3 > size) return -1;
  const int m = std::vsnprintf(line + n, size - static_cast<std::size_t>(n) - 2, format, args);
  if (m < 0) return -1;
  n += m;
  if (n > static_cast<int>(size) - 3) n = static_cast<int>(size) - 3;  // cut
  line[n++] = '\r';
  line[n++] = '\n';
  line[n] = '\0';
  return n;
}
