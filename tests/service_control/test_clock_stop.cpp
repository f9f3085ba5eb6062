// The clock's stop event: the system clock's wait ends at once when it is set, and the start and
// stop waits of the service-control library end at the pause in which it is set, with no
// further query of the service.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "clock.h"
#include "fake_scm.h"
#include "service_waits.h"

namespace {

using kova_service_test::FakeScm;
using kova_service_test::FakeScmTest;

TEST(SystemClock, AWaitEndsAtOnceWhenTheStopEventIsSet) {
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, stop);
  kova_service::SystemClock clock(stop);
  EXPECT_TRUE(clock.Wait(0));
  SetEvent(stop);
  EXPECT_TRUE(kova_service::IsSet(stop));
  // Without the stop this would never return (the test's time limit would fail it).
  EXPECT_FALSE(clock.Wait(INFINITE));
  EXPECT_EQ(stop, clock.StopEvent());
  CloseHandle(stop);
  EXPECT_FALSE(kova_service::IsSet(nullptr));
  // The clock counts up in 64 bits.
  const ULONGLONG a = kova_service::SystemTime().Now();
  EXPECT_LE(a, kova_service::SystemTime().Now());
}

class WaitsEndOnStop : public FakeScmTest {
 protected:
  // Sets the stop event in the `n`-th pause.
  void StopInPause(size_t n) {
    scm.on_sleep = [this, n](DWORD) {
      if (scm.Sleeps().size() == n) SetEvent(scm.StopEvent());
    };
  }
  size_t Queries() const { return scm.CallsStartingWith("Query ").size(); }
};

TEST_F(WaitsEndOnStop, TheStartWait) {
  auto& host = scm.services["KOVAWsCoreSvr"];
  host.statuses = {{SERVICE_START_PENDING, 1, 30000}};  // slow progress, never done
  StopInPause(2);
  kova_service::ScHandle manager(nullptr, scm), service(nullptr, scm);
  ASSERT_EQ(0u, scm.OpenManager(0, manager));
  ASSERT_EQ(0u, scm.Open(manager.get(), "KOVAWsCoreSvr", 0, service));
  SERVICE_STATUS_PROCESS status;
  EXPECT_EQ(static_cast<DWORD>(ERROR_CANCELLED),
            kova_service::WaitWhileStarting(scm, scm, service.get(), status));
  EXPECT_EQ(2u, scm.Sleeps().size());
  EXPECT_EQ(2u, Queries());  // the first, and the one after the first pause
}

TEST_F(WaitsEndOnStop, TheStopWait) {
  for (const auto until : {kova_service::StopWait::kUntilStopped,
                           kova_service::StopWait::kWhileStopPending}) {
    FakeScm fresh;
    fresh.services["KOVAWsCoreSvr"].statuses = {{SERVICE_STOP_PENDING, 1, 3000}};
    fresh.on_sleep = [&fresh](DWORD) {
      if (fresh.Sleeps().size() == 3) SetEvent(fresh.StopEvent());
    };
    kova_service::ScHandle manager(nullptr, fresh), service(nullptr, fresh);
    ASSERT_EQ(0u, fresh.OpenManager(0, manager));
    ASSERT_EQ(0u, fresh.Open(manager.get(), "KOVAWsCoreSvr", 0, service));
    DWORD state = SERVICE_STOP_PENDING;
    EXPECT_EQ(static_cast<DWORD>(ERROR_CANCELLED),
              kova_service::WaitForStop(fresh, fresh, service.get(), until, fresh.Now(), 600000,
                                        state, 3000));
    EXPECT_EQ(3u, fresh.Sleeps().size());
    EXPECT_EQ(2u, fresh.CallsStartingWith("Query ").size());
  }
}

TEST_F(WaitsEndOnStop, AMinimumPollKeepsAServiceWithoutWaitHintFromBeingPolledWithoutPause) {
  scm.services["KOVAWsCoreSvr"].statuses = {{SERVICE_RUNNING, 0, 0}};
  kova_service::ScHandle manager(nullptr, scm), service(nullptr, scm);
  ASSERT_EQ(0u, scm.OpenManager(0, manager));
  ASSERT_EQ(0u, scm.Open(manager.get(), "KOVAWsCoreSvr", 0, service));
  DWORD state = SERVICE_RUNNING;
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT),
            kova_service::WaitForStop(scm, scm, service.get(),
                                      kova_service::StopWait::kUntilStopped, scm.Now(), 5000,
                                      state, 0, 1000));
  EXPECT_EQ(std::vector<DWORD>(6, 1000), scm.Sleeps());
}

}  // namespace
