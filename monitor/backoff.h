// Back-off for actions that repeat: how long to wait before the next one, from how many came in
// a row. The wait doubles from a first wait up to a cap; the first action of a run waits
// nothing. Used for restarting a host that hangs, and meant for a host that keeps failing.
#pragma once

#include <windows.h>

namespace kova_monitor {

struct Backoff {
  DWORD first_ms;  // the wait before the second action of a run
  DWORD cap_ms;    // no wait is longer
};

// The wait before an action that is the `in_a_row`-th of its run (1 = the first, which waits
// 0): first_ms, then twice that, four times ... up to cap_ms. 0 counts as the first.
DWORD BackoffWait(const Backoff& backoff, DWORD in_a_row);

// The hang restarts' back-off: 10 s, 20 s, 40 s ... 300 s.
constexpr Backoff kHangBackoff{10000, 300000};

}  // namespace kova_monitor
