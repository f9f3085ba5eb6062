// Time as the service-control code, the monitor's watch loop, its probe and its records see it:
// a 64-bit millisecond count that never wraps, and a pause that a stop ends at once. The stop is
// a manual-reset event that the owner of the clock sets (the monitor's control handler does on
// a stop or shutdown control); every wait made through the clock then returns at once, and the
// same event is handed to whatever blocks outside the clock (the probe's sockets).
#pragma once

#include <windows.h>

namespace kova_service {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start.
  virtual ULONGLONG Now() = 0;
  // Pauses `milliseconds`. True when the whole pause passed; false when the stop event ended it
  // (or was set already).
  virtual bool Wait(DWORD milliseconds) = 0;
  // The manual-reset event that ends every wait, or nullptr when nothing ends them early.
  virtual HANDLE StopEvent() = 0;
};

// GetTickCount64 and WaitForSingleObject on the stop event (a plain Sleep without one).
class SystemClock final : public Clock {
 public:
  explicit SystemClock(HANDLE stop = nullptr) : m_stop(stop) {}
  ULONGLONG Now() override;
  bool Wait(DWORD milliseconds) override;
  HANDLE StopEvent() override { return m_stop; }

 private:
  HANDLE m_stop;
};

// True when `stop` is set (nullptr is never set).
bool IsSet(HANDLE stop);

// The process-wide clock without a stop event (commands, the set-up actions).
SystemClock& SystemTime();

}  // namespace kova_service
