// Doubling back-off (see backoff.h).
#include "backoff.h"

namespace kova_monitor {

DWORD BackoffWait(const Backoff& backoff, DWORD in_a_row) {
  if (in_a_row <= 1) return 0;
  ULONGLONG wait = backoff.first_ms;
  // Doubling stops once the cap is reached, so that no count overflows it.
  for (DWORD n = 2; n < in_a_row && wait < backoff.cap_ms; ++n) wait *= 2;
  return wait < backoff.cap_ms ? static_cast<DWORD>(wait) : backoff.cap_ms;
}

}  // namespace kova_monitor
