// The system's side of the clock (see clock.h).
#include "clock.h"

namespace kova_service {

ULONGLONG SystemClock::Now() { return GetTickCount64(); }

bool SystemClock::Wait(DWORD milliseconds) {
  if (!m_stop) {
    ::Sleep(milliseconds);
    return true;
  }
  // A failed wait (a closed handle) counts as a stop: the caller must not spin.
  return WaitForSingleObject(m_stop, milliseconds) == WAIT_TIMEOUT;
}

bool IsSet(HANDLE stop) { return stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; }

SystemClock& SystemTime() {
  static SystemClock clock;
  return clock;
}

}  // namespace kova_service
