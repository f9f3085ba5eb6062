// The call trace's file: which names it may have, how it is opened (never through a link, never a
// device, pipe or remote file, never a file that has other names), the protected access list a
// file it creates gets, and the size at which the trace stops.
#pragma once

#include <windows.h>

#include <cstddef>

#include "unique_resource.h"

namespace skf {
namespace trace {

// The size at which the trace stops: the line that would take the file past it is replaced by
// one last line that says so. The summary still follows.
constexpr ULONG64 kTraceFileLimit = ULONG64{64} << 20;

// Why `path` cannot be a trace file, or null when it can: only a drive-letter absolute path
// ("X:\..."), with backslashes, without device names (CON, NUL, COM1, ... in any folder, with
// any extension), streams, wildcards or control bytes. Decided on the text alone.
const char* RefusedPathReason(const char* path) noexcept;

// The security descriptor, as SDDL, of a trace file the trace creates: a protected list that
// gives full control to SYSTEM, Administrators and the user `userSid` (as "S-1-5-..."), and
// nothing to anyone else. False when `userSid` is not a SID string or `room` is too small.
bool BuildNewFileSddl(const char* userSid, char* out, std::size_t room) noexcept;

// The process user's SID as a string; false when it cannot be read.
bool CurrentUserSid(char* out, std::size_t room) noexcept;

// Sets the size limit of the files opened afterwards (0: kTraceFileLimit again).
void SetTraceFileLimitForTest(ULONG64 limit) noexcept;

// The trace file, opened for appending. Append is called under the trace's one lock.
class TraceFile {
 public:
  TraceFile() noexcept = default;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Opens `path` (after RefusedPathReason, and only when no folder on its way is a reparse
  // point) without following a reparse point at the name itself, creating it with
  // the protected list when it does not exist, and keeps it only when the handle is a plain
  // disk file with one name. On failure nothing is held, *why says what was wrong and *error
  // holds the system's error code (0 when the refusal was the trace's own).
  bool Open(const char* path, const char** why, DWORD* error) noexcept;

  // Appends one line, unless the file would pass its limit: then one last line saying that the
  // trace stopped, and nothing after it.
  void Append(const char* text, DWORD length) noexcept;
  // Appends without the limit (the summary: at most one line per export).
  void AppendAlways(const char* text, DWORD length) noexcept;

  bool IsOpen() const noexcept { return m_file.valid(); }
  bool Stopped() const noexcept { return m_stopped; }
  // Lets go of the file without closing it (at process exit).
  void Abandon() noexcept { m_file.release(); }
  void Close() noexcept { m_file.reset(); }

 private:
  kova::UniqueFile m_file;
  ULONG64 m_size = 0;   // bytes in the file, as far as this process knows
  ULONG64 m_limit = 0;  // kTraceFileLimit, or a test's limit
  bool m_stopped = false;
};

}  // namespace trace
}  // namespace skf
