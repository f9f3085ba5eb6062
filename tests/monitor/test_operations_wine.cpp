// The service operations on their real seam (Win32 manager, system clock) against the
// substitute service: the start wait follows real check points, gives up on frozen ones, does
// not wait after a refused start, and the stop waits for a slow stop. How long an operation
// waited is read from the pauses it asked the clock for, not from the wall clock: a loaded
// machine makes the services slower, never the operations' own waits longer.
#include <gtest/gtest.h>

#include "service_ops.h"
#include "win32_scm_api.h"
#include "wine_fixture.h"
#include "wine_services.h"

namespace kova_monitor_test {
namespace {

using kova_monitor::start_service_and_wait;
using kova_monitor::stop_service;
using kova_service::SystemScm;
using kova_service::SystemTime;

// The system clock, adding up every pause the operation asks for.
class PauseCountingClock : public kova_service::Clock {
 public:
  ULONGLONG Now() override { return SystemTime().Now(); }
  bool Wait(DWORD milliseconds) override {
    paused_ms_ += milliseconds;
    return SystemTime().Wait(milliseconds);
  }
  HANDLE StopEvent() override { return nullptr; }
  DWORD paused_ms() const { return paused_ms_; }

 private:
  DWORD paused_ms_ = 0;
};

// Runs `operation` with a counting clock; `paused_ms` is the time it spent in its own waits.
DWORD Paused(DWORD& paused_ms, DWORD (*operation)(kova_service::Clock&)) {
  PauseCountingClock clock;
  const DWORD result = operation(clock);
  paused_ms = clock.paused_ms();
  return result;
}

DWORD StartCore(kova_service::Clock& clock) {
  return start_service_and_wait(SystemScm(), clock, kCore);
}
DWORD StopMonitor(kova_service::Clock& clock) { return stop_service(SystemScm(), clock); }

class Operations : public WineServicesTest {
 protected:
  // One start wait of the substitute service registered with `arguments`: the state it leaves
  // and how long it paused in its polls.
  void ExpectStartWait(const std::string& arguments, DWORD state_after, DWORD min_ms,
                       DWORD max_ms) {
    ASSERT_TRUE(RegisterCore(arguments));
    DWORD paused = 0;
    EXPECT_EQ(0u, Paused(paused, StartCore));
    EXPECT_EQ(state_after, ServiceState(kCore));
    EXPECT_GE(paused, min_ms);
    EXPECT_LE(paused, max_ms);
  }
};

TEST_F(Operations, StartWaitFollowsGrowingCheckPointsUntilRunning) {
  // Six steps 300 ms apart with a 1,000 ms hint: each 1 s poll sees progress, the poll at 2 s
  // finds it running.
  ExpectStartWait("--start-steps 6 --step-ms 300 --start-hint 1000", SERVICE_RUNNING, 1800, 6000);
}

TEST_F(Operations, StartWaitGivesUpWhenTheCheckPointStopsGrowing) {
  // Start-pending for 20 s with a frozen check point and a 1,500 ms hint: the wait ends at the
  // poll at 2 s, the service still start-pending.
  ExpectStartWait("--start-steps 200 --step-ms 100 --frozen --start-hint 1500",
                  SERVICE_START_PENDING, 1900, 4500);
}

TEST_F(Operations, StartOfAStartPendingServiceIsRefusedWithoutWaiting) {
  ASSERT_TRUE(RegisterCore("--start-steps 200 --step-ms 100 --frozen --start-hint 1500"));
  ASSERT_EQ(0u, StartByName(kCore));
  ASSERT_TRUE(WaitForServiceState(kCore, SERVICE_START_PENDING, 3000));
  DWORD paused = 0;
  EXPECT_EQ(0u, Paused(paused, StartCore)) << "already running is no failure";
  EXPECT_EQ(0u, paused) << "it waited";
  EXPECT_EQ(1, CountEvents(Events(), "process"));
}

TEST_F(Operations, ServiceThatRefusesToStartIsNotWaitedFor) {
  ASSERT_TRUE(RegisterCore("--refuse 42"));
  DWORD paused = 0;
  Paused(paused, StartCore);
  EXPECT_EQ(0u, paused) << "it waited";
  EXPECT_TRUE(WaitForServiceState(kCore, SERVICE_STOPPED, 3000));
  EXPECT_EQ(1, CountEvents(Events(), "refused"));
}

TEST_F(Operations, StopWaitsForASlowStop) {
  StartSlowStoppingServiceAsMonitor();
  if (HasFatalFailure()) return;
  DWORD paused = 0;
  EXPECT_EQ(0u, Paused(paused, StopMonitor));
  EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), ServiceState(kMonitor));
  EXPECT_GE(paused, 1400u);
  EXPECT_EQ(5 + 1, CountEvents(Events(), "stop-pending"));
}

}  // namespace
}  // namespace kova_monitor_test
