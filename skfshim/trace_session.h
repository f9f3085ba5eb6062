// The call trace of this process: switched on, at the first export called, by the switch
// trace_switch.h chooses (a per-user switch or the machine policy), writing to a file that
// trace_file.h opens. Holds the open trace file, the one lock that keeps lines whole, the clock,
// and the per-function counters of the summary.
#pragma once

#include <windows.h>

#include <atomic>

#include "skf_entries.h"

namespace skf {
namespace trace {

enum Mode : unsigned char {
  MODE_OFF = 0,        // no trace: exports test this one byte and go on
  MODE_ON = 1,         // every call is traced
  MODE_UNDECIDED = 2,  // no export has run yet: the first one decides
};

// Read by every export before anything else; not MODE_OFF sends it to the traced path.
extern std::atomic<unsigned char> g_mode;

inline bool MaybeTracing() noexcept {
  return __builtin_expect(g_mode.load(std::memory_order_relaxed) != MODE_OFF, 0);
}

// True when this call is to be traced. The first call decides for the process (once, whatever
// the number of threads): reads the switch, opens the file or writes one debugger-output line
// when it cannot (and one when the process ignores a per-user switch).
bool Active() noexcept;

// Microseconds since the trace began.
ULONG64 Now() noexcept;

// Appends one whole line (under the one lock), until the file reaches its size limit.
void WriteLine(const char* text, DWORD length) noexcept;

// Adds one call of an export to the summary's counters (no lock).
void CountCall(EntryIndex entry, ULONG result, ULONG64 microseconds) noexcept;

// Writes the summary: one line per export called, with calls, failed calls, and total, mean and
// maximum microseconds. Takes no lock (at process exit other threads may have been ended holding
// any). Unless the process is ending, also closes the file; the trace is off afterwards.
void Finish(bool processExit) noexcept;

}  // namespace trace
}  // namespace skf
