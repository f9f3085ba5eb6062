// stop_service and stop_dependent_services against a scripted manager and clock: the polls at
// the reported wait hint, the one 30 s budget of each, and a dependent that never stops.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_scm.h"
#include "service_ops.h"

using kova_monitor::stop_service;
using kova_service_test::FakeScm;
using kova_service_test::FakeService;
using kova_service_test::ScriptedStatus;

namespace {

// Each test scripts KOVAWsSvrMonitor, the one service stop_service acts on, and checks the fake's
// call log and sleeps. Each sleep moves the fake's clock forward, which is how the 30 s budget
// cases reach their end.
class Stop : public kova_service_test::FakeScmTest {
 protected:
  // Indexing the fake's services map creates the entry, so only a test that calls Monitor() has
  // the service installed. ServiceOrManagerThatCannotBeOpenedIsReported depends on never calling
  // it.
  FakeService& Monitor() { return scm.services["KOVAWsSvrMonitor"]; }
  // The one fake is handed in for both of stop_service's interfaces, so manager calls and sleeps
  // land in a single ordered call log.
  DWORD Run() { return stop_service(scm, scm); }
  // Counts only entries equal to the whole string, not entries that merely start with it.
  size_t Count(const std::string& call) const {
    return static_cast<size_t>(std::count(scm.calls.begin(), scm.calls.end(), call));
  }
};

TEST_F(Stop, RunningServiceIsStoppedPollingAtTheWaitHintAsReported) {
  // Each query takes the next scripted status, the first being the look before the request.
  // Control answers with control_status, whose hint sets the first pause.
  Monitor().statuses = {{SERVICE_RUNNING}, {SERVICE_STOP_PENDING, 2, 12345}, {SERVICE_STOPPED}};
  Monitor().control_status = {SERVICE_STOP_PENDING, 1, 700};
  EXPECT_EQ(0u, Run());
  // No division and no bounds: 700 ms, then 12,345 ms.
  const std::vector<std::string> expected = {"OpenManager 0xf003f",
                                             "Open KOVAWsSvrMonitor 0x2c",
                                             "Query KOVAWsSvrMonitor",
                                             "Enum KOVAWsSvrMonitor",
                                             "Control KOVAWsSvrMonitor 1",
                                             "Sleep 700",
                                             "Query KOVAWsSvrMonitor",
                                             "Sleep 12345",
                                             "Query KOVAWsSvrMonitor",
                                             "Close KOVAWsSvrMonitor",
                                             "Close manager"};
  // 0xf003f is the manager's full access; 0x2c is stop, query status and enumerate dependents for
  // the service; control code 1 is the stop control.
  EXPECT_EQ(expected, scm.calls);
}

TEST_F(Stop, StoppedServiceIsLeftAlone) {
  // Already stopped: no enumeration and no request, only the two closes.
  Monitor().statuses = {{SERVICE_STOPPED}};
  EXPECT_EQ(0u, Run());
  const std::vector<std::string> expected = {"OpenManager 0xf003f", "Open KOVAWsSvrMonitor 0x2c",
                                             "Query KOVAWsSvrMonitor", "Close KOVAWsSvrMonitor",
                                             "Close manager"};
  EXPECT_EQ(expected, scm.calls);
}

TEST_F(Stop, StopAlreadyUnderWayIsWaitedForWithoutASecondRequest) {
  Monitor().statuses = {
      {SERVICE_STOP_PENDING, 1, 400}, {SERVICE_STOP_PENDING, 2, 250}, {SERVICE_STOPPED}};
  // The sleeps follow the hints of the stop already pending, 400 then 250 ms, and the third query
  // sees it stopped.
  EXPECT_EQ(0u, Run());
  EXPECT_EQ(std::vector<DWORD>({400, 250}), scm.Sleeps());
  EXPECT_EQ(0u, Count("Control KOVAWsSvrMonitor 1"));
  EXPECT_EQ(0u, Count("Enum KOVAWsSvrMonitor"));
}

TEST_F(Stop, OneBudgetCoversTheStopUnderWayAndTheRequestedStop) {
  // 20 s of a stop under way that does not finish, then the requested stop polls every 4 s:
  // the budget counted from the start ends after 32 s, not 30 s after the request.
  Monitor().statuses = {{SERVICE_STOP_PENDING, 1, 10000},
                        {SERVICE_STOP_PENDING, 1, 10000},
                        {SERVICE_RUNNING},
                        {SERVICE_STOP_PENDING, 1, 4000}};
  // Trace: pending at 0 and 10 s, running at 20 s, so the request is sent and answered pending
  // with a 4 s hint. The queries at 24 and 28 s see it still pending; the query after reaching 32
  // s is past 30 s and ends the wait.
  Monitor().control_status = {SERVICE_STOP_PENDING, 1, 4000};
  EXPECT_EQ(0u, Run()) << "a stop that takes longer is not a failed request";
  EXPECT_EQ(std::vector<DWORD>({10000, 10000, 4000, 4000, 4000}), scm.Sleeps());
  EXPECT_EQ(1u, Count("Control KOVAWsSvrMonitor 1"));
}

TEST_F(Stop, StopUnderWayPastTheBudgetEndsWithoutARequest) {
  // The last scripted status is answered again once the list runs out, so this stop stays pending
  // for ever.
  Monitor().statuses = {{SERVICE_STOP_PENDING, 1, 7000}};
  EXPECT_EQ(0u, Run());
  EXPECT_EQ(std::vector<DWORD>(5, 7000), scm.Sleeps());  // 35 s > 30 s; 28 s was not
  EXPECT_EQ(0u, Count("Control KOVAWsSvrMonitor 1"));
}

TEST_F(Stop, BudgetRunsAcrossTheTickCountWrap) {
  // The same stop under way as above, begun 20 s before the tick count wraps to 0.
  scm.now = 0xFFFFFFFFu - 20000u;
  Monitor().statuses = {{SERVICE_STOP_PENDING, 1, 7000}};
  EXPECT_EQ(0u, Run());
  // Five sleeps again: the 15 s after the wrap are added to the 20 s before it, not taken as a
  // time before the budget began.
  EXPECT_EQ(std::vector<DWORD>(5, 7000), scm.Sleeps());
  EXPECT_EQ(0u, Count("Control KOVAWsSvrMonitor 1"));
}

TEST_F(Stop, ZeroWaitHintPollsWithoutPauseUntilTheStateChanges) {
  Monitor().statuses = {{SERVICE_RUNNING},
                        {SERVICE_STOP_PENDING, 1, 0},
                        {SERVICE_STOP_PENDING, 2, 0},
                        {SERVICE_STOPPED}};
  Monitor().control_status = {SERVICE_STOP_PENDING, 1, 0};
  EXPECT_EQ(0u, Run());
  // A zero hint is slept as 0 ms with no floor, and the wait ends as soon as a query sees the
  // state leave stop-pending.
  EXPECT_EQ(std::vector<DWORD>({0, 0, 0}), scm.Sleeps());
}

TEST_F(Stop, ZeroWaitHintPollsWithoutPauseUntilTheBudgetEnds) {
  // Each query takes 100 ms: the 301st query is the first past 30 s.
  scm.query_cost_ms = 100;
  Monitor().statuses = {{SERVICE_RUNNING}, {SERVICE_STOP_PENDING, 1, 0}};
  Monitor().control_status = {SERVICE_STOP_PENDING, 1, 0};
  EXPECT_EQ(0u, Run());
  // With no pauses, only the query cost moves the clock. There is one sleep after the request and
  // one after each of queries 2 to 300; query 301 ends at 30,100 ms and no sleep follows it.
  EXPECT_EQ(std::vector<DWORD>(300, 0), scm.Sleeps());
  EXPECT_EQ(301u, Monitor().queries);
}

TEST_F(Stop, RefusedStopRequestIsReportedAndNotWaitedFor) {
  Monitor().statuses = {{SERVICE_RUNNING}};
  // Unlike ERROR_SERVICE_NOT_ACTIVE below, this refusal is returned to the caller; the query after
  // it sees the repeated running status.
  Monitor().control_error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL), Run());
  EXPECT_EQ(2u, Monitor().queries) << "one look before the request, one after its failure";
  EXPECT_TRUE(scm.Sleeps().empty());
}

// The service's process can end while the stop is delivered, so the request itself fails (a
// broken pipe): a service that is then stopped or stopping took the stop; one still running did
// not.
TEST_F(Stop, FailedRequestCountsByTheStateThatFollows) {
  const struct {
    DWORD after;
    DWORD expected;
  } cases[] = {
      {SERVICE_STOPPED, ERROR_SUCCESS},
      {SERVICE_STOP_PENDING, ERROR_SUCCESS},
      {SERVICE_RUNNING, ERROR_BROKEN_PIPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    // The fixture's fake serves every case, so its query count and statuses are reset each time.
    // Its sleeps pile up across cases, so Sleeps() stays empty only if no case waited.
    Monitor().queries = 0;
    Monitor().statuses = {{SERVICE_RUNNING}, {c.after}};
    Monitor().control_error = ERROR_BROKEN_PIPE;
    EXPECT_EQ(c.expected, Run());
    EXPECT_EQ(2u, Monitor().queries);
    EXPECT_TRUE(scm.Sleeps().empty()) << "a failed request is not waited for";
  }
}

TEST_F(Stop, ServiceThatStoppedMeanwhileIsNoFailure) {
  Monitor().statuses = {{SERVICE_RUNNING}};
  // The request finds the service no longer active, which counts as stopped although no query says
  // so.
  Monitor().control_error = ERROR_SERVICE_NOT_ACTIVE;
  EXPECT_EQ(0u, Run());
}

TEST_F(Stop, FailedQueryEndsTheWait) {
  // The second query, after the 300 ms pause, fails. The wait ends there, and the result stays
  // success because the request was taken.
  Monitor().statuses = {{SERVICE_RUNNING}, {SERVICE_RUNNING, 0, 0, ERROR_INVALID_HANDLE}};
  Monitor().control_status = {SERVICE_STOP_PENDING, 1, 300};
  EXPECT_EQ(0u, Run());
  EXPECT_EQ(std::vector<DWORD>({300}), scm.Sleeps());
  EXPECT_EQ(2u, Monitor().queries);
}

TEST_F(Stop, ServiceOrManagerThatCannotBeOpenedIsReported) {
  // Monitor() was never called, so the service does not exist in the fake.
  EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), Run());  // not installed
  FakeScm denied;
  // Creates the service entry so that only the manager's open fails; nothing is called after it.
  denied.services["KOVAWsSvrMonitor"];
  denied.manager_open_errors = {ERROR_ACCESS_DENIED};
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), stop_service(denied, denied));
  EXPECT_EQ(std::vector<std::string>({"OpenManager 0xf003f"}), denied.calls);
}

// The monitor service runs and stops at once when asked; its dependents are scripted.
class StopDependents : public Stop {
 protected:
  void SetUp() override {
    // The service's own Control answers stopped, so its stop adds no sleep or query after the
    // request.
    Monitor().statuses = {{SERVICE_RUNNING}};
    Monitor().control_status = {SERVICE_STOPPED};
  }
  FakeService& Dependent(const std::string& name) { return scm.services[name]; }
  // A dependent that reports stop-pending `polls` times, `hint` ms apart, then stopped.
  void StopsAfter(const std::string& name, size_t polls, DWORD hint) {
    FakeService& d = Dependent(name);
    d.control_status = {SERVICE_STOP_PENDING, 1, hint};
    // `polls` counts the queries after the request and must be at least 1, since polls - 1 is
    // unsigned. For example, polls 4 with hint 5000 gives four 5 s pauses (20 s), and the stop is
    // seen at the fourth query.
    d.statuses.assign(polls - 1, ScriptedStatus{SERVICE_STOP_PENDING, 1, hint});
    d.statuses.push_back({SERVICE_STOPPED});
  }
};

TEST_F(StopDependents, AreStoppedOneByOneInOrderBeforeTheService) {
  Monitor().dependents = {"DepA", "DepB"};
  StopsAfter("DepA", 1, 100);
  // DepB answers stopped to its Control itself, so it is neither slept for nor queried.
  Dependent("DepB").control_status = {SERVICE_STOPPED};
  EXPECT_EQ(0u, Run());
  const std::vector<std::string> expected = {"OpenManager 0xf003f",
                                             "Open KOVAWsSvrMonitor 0x2c",
                                             "Query KOVAWsSvrMonitor",
                                             "Enum KOVAWsSvrMonitor",
                                             "Open DepA 0x24",
                                             "Control DepA 1",
                                             "Sleep 100",
                                             "Query DepA",
                                             "Close DepA",
                                             "Open DepB 0x24",
                                             "Control DepB 1",
                                             "Close DepB",
                                             "Control KOVAWsSvrMonitor 1",
                                             "Close KOVAWsSvrMonitor",
                                             "Close manager"};
  // Dependents are opened with 0x24 (stop, query status) and get no look before their request.
  // Each is closed before the next is opened, and the service's own request comes after all of
  // them.
  EXPECT_EQ(expected, scm.calls);
}

TEST_F(StopDependents, OneThatNeverStopsLeavesTheLaterOnesAloneAndTheStopStillFollows) {
  Monitor().dependents = {"DepA", "DepB"};
  Dependent("DepA").control_status = {SERVICE_STOP_PENDING, 1, 1000};
  // Every query answers pending with a 1 s hint, so DepA alone spends the whole budget.
  Dependent("DepA").statuses = {{SERVICE_STOP_PENDING, 1, 1000}};
  StopsAfter("DepB", 1, 0);
  EXPECT_EQ(0u, Run());
  EXPECT_EQ(31u, Dependent("DepA").queries);  // 31 s > 30 s
  EXPECT_EQ(0u, Count("Open DepB 0x24"));
  EXPECT_EQ(1u, Count("Control KOVAWsSvrMonitor 1"));
  // The service's request answers stopped, so only the service's and the manager's closes follow
  // it.
  EXPECT_EQ("Control KOVAWsSvrMonitor 1", scm.calls[scm.calls.size() - 3]);
}

TEST_F(StopDependents, ShareOneBudget) {
  // DepA takes 20 s and DepB would take 20 s more: each within 30 s on its own, but the shared
  // budget runs out while DepB stops, and DepC is never touched.
  Monitor().dependents = {"DepA", "DepB", "DepC"};
  StopsAfter("DepA", 4, 5000);
  StopsAfter("DepB", 4, 5000);
  StopsAfter("DepC", 1, 0);
  EXPECT_EQ(0u, Run());
  EXPECT_EQ(4u, Dependent("DepA").queries);
  EXPECT_EQ(3u, Dependent("DepB").queries);  // at 25, 30 and 35 s
  EXPECT_EQ(0u, Count("Open DepC 0x24"));
  EXPECT_EQ(1u, Count("Control KOVAWsSvrMonitor 1"));
}

TEST_F(StopDependents, OneThatCannotBeOpenedControlledOrQueriedEndsTheRound) {
  enum Where { kOpen, kControl, kQuery };
  // A fresh fake per case keeps one case's scripted failure out of the next.
  for (Where where : {kOpen, kControl, kQuery}) {
    FakeScm fresh;
    FakeService& monitor = fresh.services["KOVAWsSvrMonitor"];
    monitor.statuses = {{SERVICE_RUNNING}};
    monitor.control_status = {SERVICE_STOPPED};
    monitor.dependents = {"DepA", "DepB"};
    FakeService& a = fresh.services["DepA"];
    a.control_status = {SERVICE_STOP_PENDING, 1, 10};
    if (where == kOpen) a.open_error = ERROR_ACCESS_DENIED;
    if (where == kControl) a.control_error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    // The query error comes on DepA's first query, after its 10 ms pause.
    if (where == kQuery) a.statuses = {{SERVICE_STOPPED, 0, 0, ERROR_INVALID_HANDLE}};
    fresh.services["DepB"].control_status = {SERVICE_STOPPED};
    // Each of the three failures gives up on the remaining dependents but not on the service, and
    // the result is still success.
    EXPECT_EQ(0u, stop_service(fresh, fresh));
    EXPECT_TRUE(fresh.CallsStartingWith("Open DepB").empty()) << "failure at step " << where;
    EXPECT_EQ(1u, fresh.CallsStartingWith("Control KOVAWsSvrMonitor 1").size());
    EXPECT_EQ(0u, fresh.OpenHandles());
  }
}

TEST_F(StopDependents, FailedEnumerationStillStopsTheService) {
  Monitor().dependents = {"DepA"};
  // Without the dependents list, no dependent is opened even though DepA is scripted, and the
  // service's own stop still goes ahead.
  Monitor().enum_error = ERROR_ACCESS_DENIED;
  StopsAfter("DepA", 1, 0);
  EXPECT_EQ(0u, Run());
  EXPECT_EQ(0u, Count("Open DepA 0x24"));
  EXPECT_EQ(1u, Count("Control KOVAWsSvrMonitor 1"));
}

}  // namespace
