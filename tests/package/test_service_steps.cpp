// The custom actions' steps on services against a scripted manager, clock and processes: a slow
// stop is waited for at the service's wait hint and then its process; a service that is not
// there is no error where the step says so; a stop that is not taken, or takes too long, fails
// the step with its message; a start is waited for while it makes progress.
#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "fake_scm.h"
#include "service_steps.h"

namespace kova_setup {
namespace {

using kova_service_test::FakeScm;
using kova_service_test::FakeService;
using kova_service_test::ScriptedStatus;

// The two service names appear verbatim in the expected call lists and report lines below, so
// changing either changes those strings too.
constexpr char kHost[] = "KOVAWsCoreSvr";
constexpr char kMonitor[] = "KOVAWsSvrMonitor";

// Service processes: each ends after the time given (never, when not listed). Opens and waits
// go into the scripted manager's call list, so that their order against the manager's calls
// shows.
class FakeProcesses final : public ProcessApi {
 public:
  // scm belongs to the base fixture, so it is constructed before this member of ServiceSteps and
  // outlives it.
  explicit FakeProcesses(FakeScm& scm) : scm_(scm) {}
  // A pid not listed here never ends, so every wait on it fails.
  std::map<DWORD, DWORD> ends_after_ms;  // pid -> how long after the wait begins it ends
  // Indexing with operator[] adds false for an unlisted pid, so a process can be opened unless it
  // is marked here.
  std::map<DWORD, bool> cannot_open;
  // Goes up on each successful Open and down on each Close; TearDown expects it back at zero.
  int open_handles = 0;

  // The call is recorded even when the open fails. The access must be exactly SYNCHRONIZE, with
  // nothing added.
  void Open(DWORD pid, DWORD access, ProcessHandle& process) override {
    EXPECT_EQ(static_cast<DWORD>(SYNCHRONIZE), access) << "rights beyond waiting";
    scm_.calls.push_back("OpenProcess " + std::to_string(pid));
    if (cannot_open[pid]) return;
    ++open_handles;
    // The handle value is the pid itself, so Close and WaitForEnd read the pid back from it: pid
    // 77 gives "CloseProcess 77".
    process.reset(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(pid)));
  }
  void Close(HANDLE process) override {
    scm_.calls.push_back("CloseProcess " + std::to_string(reinterpret_cast<uintptr_t>(process)));
    --open_handles;
  }
  // A set-up step must never end a process, so any call here fails the test.
  DWORD Terminate(HANDLE process, UINT) override {
    ADD_FAILURE() << "a set-up step ended process " << reinterpret_cast<uintptr_t>(process);
    return ERROR_ACCESS_DENIED;
  }
  // True only for a listed pid whose end time fits in the timeout: pid 77 ending after 100 ms and
  // waited on for 60000 returns true, while an unlisted pid 91 returns false.
  bool WaitForEnd(HANDLE process, DWORD timeout_ms, HANDLE) override {
    const DWORD pid = static_cast<DWORD>(reinterpret_cast<uintptr_t>(process));
    scm_.calls.push_back("WaitProcess " + std::to_string(pid) + " " + std::to_string(timeout_ms));
    const auto it = ends_after_ms.find(pid);
    return it != ends_after_ms.end() && it->second <= timeout_ms;
  }

 private:
  FakeScm& scm_;
};

// What the steps told the installer, one line each: "log: ..." or "refuse: ...".
class RecordedReport final : public StepReport {
 public:
  std::vector<std::wstring> lines;
  // Each call adds one line, so a test can check both the order and the count of reports.
  void Log(const std::wstring& text) override { lines.push_back(L"log: " + text); }
  // The tables expect ERROR_INSTALL_FAILURE from a step that refuses, which is the value returned
  // here.
  UINT Refuse(const std::wstring& text) override {
    lines.push_back(L"refuse: " + text);
    return ERROR_INSTALL_FAILURE;
  }
};

class ServiceSteps : public kova_service_test::FakeScmTest {
 protected:
  // The base teardown runs first; the open-handle check follows it.
  void TearDown() override {
    FakeScmTest::TearDown();
    EXPECT_EQ(0, processes.open_handles) << "a process handle was left open";
  }
  // Indexing services registers the service with the fake, so cases that stand for an absent
  // service never call this.
  FakeService& Service(const char* name) { return scm.services[name]; }
  // Adds up every sleep the steps asked of the scripted clock, for example nine 7000 ms polls
  // giving 63000.
  DWORD SleptMs() const {
    const std::vector<DWORD> sleeps = scm.Sleeps();
    return std::accumulate(sleeps.begin(), sleeps.end(), DWORD{0});
  }

  FakeProcesses processes{scm};
  RecordedReport report;
  // The fake manager fills both of the first two slots, so the manager-side calls and the sleeps
  // land in the same call list.
  StepContext context{scm, scm, processes, report};
};

// Each Sleep follows the latest wait hint: 1500 from the stop request's reply, then 2500 from the
// second query. The process is opened while the service still runs, before the stop request, and
// is waited on only after the service reports stopped.
TEST_F(ServiceSteps, SlowStopIsWaitedForAtTheWaitHintAndThenItsProcess) {
  FakeService& host = Service(kHost);
  host.process_id = 77;
  // Successive queries take these statuses in order.
  host.statuses = {{SERVICE_RUNNING}, {SERVICE_STOP_PENDING, 2, 2500}, {SERVICE_STOPPED}};
  // What the stop request itself reports back; its 1500 hint is the first sleep.
  host.control_status = {SERVICE_STOP_PENDING, 1, 1500};
  // Ends 100 ms into the wait, well inside the 60000 ms the step allows.
  processes.ends_after_ms[77] = 100;

  EXPECT_EQ(0u, StopService(context, kHost));
  const std::vector<std::string> expected = {"OpenManager 0x1",
                                             "Open KOVAWsCoreSvr 0x24",
                                             "Query KOVAWsCoreSvr",
                                             "OpenProcess 77",
                                             "Control KOVAWsCoreSvr 1",
                                             "Sleep 1500",
                                             "Query KOVAWsCoreSvr",
                                             "Sleep 2500",
                                             "Query KOVAWsCoreSvr",
                                             "WaitProcess 77 60000",
                                             "CloseProcess 77",
                                             "Close KOVAWsCoreSvr",
                                             "Close manager"};
  EXPECT_EQ(expected, scm.calls);
  // A successful stop reports exactly one log line.
  EXPECT_EQ(std::vector<std::wstring>{L"log: KOVAWsCoreSvr stopped"}, report.lines);
}

// Each case: how the service is scripted, and what the stop step returns and reports.
struct StopCase {
  const char* name;
  // Captureless lambdas convert to this plain function pointer, which lets the table below hold
  // them.
  void (*script)(FakeScm& scm, FakeProcesses& processes);
  UINT result;
  const wchar_t* line;
};

// gtest prints a parameter through PrintTo, so failure messages show only the case name.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopCases : public ServiceSteps, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopCases, ReturnAndReport) {
  GetParam().script(scm, processes);
  EXPECT_EQ(GetParam().result, StopService(context, kHost));
  // Every stop case reports exactly one line.
  EXPECT_EQ(std::vector<std::wstring>{GetParam().line}, report.lines);
}

// The test names come from each case's name field. NotRegistered never touches services, so the
// host stays absent.
INSTANTIATE_TEST_SUITE_P(
    Table, StopCases,
    ::testing::Values(
        StopCase{"NotRegistered", [](FakeScm&, FakeProcesses&) {}, ERROR_SUCCESS,
                 L"log: KOVAWsCoreSvr is not registered: nothing to stop"},
        StopCase{"NotRunning",
                 [](FakeScm& scm, FakeProcesses&) {
                   scm.services[kHost].statuses = {{SERVICE_STOPPED}};
                 },
                 ERROR_SUCCESS, L"log: KOVAWsCoreSvr is not running"},
        StopCase{"ManagerCannotBeOpened",
                 [](FakeScm& scm, FakeProcesses&) {
                   // The first attempt to open the manager fails with error 5, and that code
                   // appears in the refusal text.
                   scm.manager_open_errors = {ERROR_ACCESS_DENIED};
                   scm.services[kHost].statuses = {{SERVICE_RUNNING}};
                 },
                 ERROR_INSTALL_FAILURE,
                 L"refuse: KOVA: cannot open the service manager to stop KOVAWsCoreSvr (error 5)"},
        StopCase{"StopNotTakenWhileRunning",
                 [](FakeScm& scm, FakeProcesses&) {
                   // The service still runs after refusing the stop, so the step fails at once
                   // rather than waiting for it.
                   scm.services[kHost].statuses = {{SERVICE_RUNNING}};
                   scm.services[kHost].control_error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
                   scm.query_cost_ms = 100;  // a wait, were there one, would come to an end
                 },
                 ERROR_INSTALL_FAILURE,
                 L"refuse: KOVA: KOVAWsCoreSvr does not take the stop request (error 1061); the "
                 L"files it holds cannot be replaced"},
        StopCase{"StopNotTakenButAlreadyStopping",
                 [](FakeScm& scm, FakeProcesses&) {
                   // The stop request is refused, but the next query shows the stop already under
                   // way, so the step waits it out (800 ms hint) and succeeds.
                   scm.services[kHost].statuses = {
                       {SERVICE_RUNNING}, {SERVICE_STOP_PENDING, 1, 800}, {SERVICE_STOPPED}};
                   scm.services[kHost].control_error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
                 },
                 ERROR_SUCCESS, L"log: KOVAWsCoreSvr stopped"},
        StopCase{"StoppedMeanwhile",
                 [](FakeScm& scm, FakeProcesses&) {
                   scm.services[kHost].statuses = {{SERVICE_RUNNING}, {SERVICE_STOPPED}};
                   // A not-active error on the stop request counts as stopped once the next query
                   // confirms it.
                   scm.services[kHost].control_error = ERROR_SERVICE_NOT_ACTIVE;
                 },
                 ERROR_SUCCESS, L"log: KOVAWsCoreSvr stopped"},
        StopCase{"ProcessOutlivesTheService",
                 [](FakeScm& scm, FakeProcesses&) {
                   // pid 91 has no entry in ends_after_ms, so the 60 s wait on it fails and the
                   // step refuses.
                   scm.services[kHost].process_id = 91;
                   scm.services[kHost].statuses = {{SERVICE_RUNNING}, {SERVICE_STOPPED}};
                 },
                 ERROR_INSTALL_FAILURE,
                 L"refuse: KOVA: the process of KOVAWsCoreSvr did not end within 60 s after the "
                 L"service stopped"},
        StopCase{"ProcessAlreadyGone",
                 [](FakeScm& scm, FakeProcesses& processes) {
                   scm.services[kHost].process_id = 91;
                   scm.services[kHost].statuses = {{SERVICE_RUNNING}, {SERVICE_STOPPED}};
                   // A process that cannot be opened counts as already gone: no wait is made and
                   // the stop succeeds.
                   processes.cannot_open[91] = true;
                 },
                 ERROR_SUCCESS, L"log: KOVAWsCoreSvr stopped"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(ServiceSteps, StopThatNeverEndsGivesUpOnceTheMinuteHasPassed) {
  Service(kHost).statuses = {{SERVICE_RUNNING}, {SERVICE_STOP_PENDING, 1, 7000}};
  // The stop request's own reply gives the first 7000 ms hint, before any query.
  Service(kHost).control_status = {SERVICE_STOP_PENDING, 1, 7000};
  EXPECT_EQ(static_cast<UINT>(ERROR_INSTALL_FAILURE), StopService(context, kHost));
  EXPECT_EQ(std::vector<std::wstring>{L"refuse: KOVA: KOVAWsCoreSvr did not stop within 60 s"},
            report.lines);
  // Polls 7 s apart: the first poll past 60 s ends it (63 s), not one before.
  EXPECT_EQ(63000u, SleptMs());
}

// The wait hints are 20000, yet each poll sleeps 2000, so a start is not paced by the hint the way
// a stop is. The rising checkpoint, from 1 to 2, is the progress that keeps the step waiting. No
// process is opened.
TEST_F(ServiceSteps, StartIsWaitedForWhileItMakesProgress) {
  FakeService& host = Service(kHost);
  host.statuses = {
      {SERVICE_START_PENDING, 1, 20000}, {SERVICE_START_PENDING, 2, 20000}, {SERVICE_RUNNING}};
  EXPECT_EQ(0u, StartService(context, kHost));
  const std::vector<std::string> expected = {"OpenManager 0x1",     "Open KOVAWsCoreSvr 0x14",
                                             "Start KOVAWsCoreSvr", "Query KOVAWsCoreSvr",
                                             "Sleep 2000",          "Query KOVAWsCoreSvr",
                                             "Sleep 2000",          "Query KOVAWsCoreSvr",
                                             "Close KOVAWsCoreSvr", "Close manager"};
  EXPECT_EQ(expected, scm.calls);
  EXPECT_EQ(std::vector<std::wstring>{L"log: KOVAWsCoreSvr running again"}, report.lines);
}

struct StartCase {
  const char* name;
  // When false, kMonitor is never entered into the fake, so the statuses in the case go unused.
  bool registered;
  DWORD start_error;
  std::vector<ScriptedStatus> statuses;
  const wchar_t* line;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartCases : public ServiceSteps, public ::testing::WithParamInterface<StartCase> {};

// No start failure fails the step: each is only logged.
TEST_P(StartCases, NeverFailsTheStepAndLogsWhatHappened) {
  const StartCase& c = GetParam();
  // Only a registered monitor gets a start error and statuses; otherwise opening it fails with
  // error 1060, as the NotRegistered line shows.
  if (c.registered) {
    Service(kMonitor).start_error = c.start_error;
    Service(kMonitor).statuses = c.statuses;
  }
  EXPECT_EQ(0u, StartService(context, kMonitor));
  EXPECT_EQ(std::vector<std::wstring>{c.line}, report.lines);
}

// ERROR_SERVICE_ALREADY_RUNNING counts as running again. When the status cannot be read, the line
// shows state 0, not the scripted RUNNING.
INSTANTIATE_TEST_SUITE_P(
    Table, StartCases,
    ::testing::Values(
        StartCase{"NotRegistered",
                  false,
                  ERROR_SUCCESS,
                  {{SERVICE_STOPPED}},
                  L"log: cannot open KOVAWsSvrMonitor to start it again (error 1060)"},
        StartCase{"StartRefused",
                  true,
                  ERROR_SERVICE_DISABLED,
                  {{SERVICE_STOPPED}},
                  L"log: starting KOVAWsSvrMonitor again failed (error 1058)"},
        StartCase{"AlreadyRunning",
                  true,
                  ERROR_SERVICE_ALREADY_RUNNING,
                  {{SERVICE_RUNNING}},
                  L"log: KOVAWsSvrMonitor running again"},
        StartCase{"StoppedAgain",
                  true,
                  ERROR_SUCCESS,
                  {{SERVICE_START_PENDING, 1, 0}, {SERVICE_STOPPED}},
                  L"log: KOVAWsSvrMonitor started again, but it did not come up (state 1)"},
        StartCase{"StatusUnreadable",
                  true,
                  ERROR_SUCCESS,
                  {{SERVICE_RUNNING, 0, 0, ERROR_ACCESS_DENIED}},
                  L"log: KOVAWsSvrMonitor started again, but it did not come up (state 0)"}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// No process_id is scripted, so no process is opened, and no stop hint is scripted, hence "Sleep
// 0". The Delete comes only after the monitor reports stopped, and before its handle is closed.
TEST_F(ServiceSteps, RemoveStopsThenDeletesTheMonitor) {
  Service(kMonitor).statuses = {{SERVICE_RUNNING}, {SERVICE_STOPPED}};
  EXPECT_EQ(0u, RemoveMonitor(context));
  EXPECT_EQ((std::vector<std::string>{
                "OpenManager 0x1", "Open KOVAWsSvrMonitor 0x10024", "Query KOVAWsSvrMonitor",
                "Control KOVAWsSvrMonitor 1", "Sleep 0", "Query KOVAWsSvrMonitor",
                "Delete KOVAWsSvrMonitor", "Close KOVAWsSvrMonitor", "Close manager"}),
            scm.calls);
  EXPECT_EQ((std::vector<std::wstring>{L"log: KOVAWsSvrMonitor stopped",
                                       L"log: KOVAWsSvrMonitor removed"}),
            report.lines);
}

struct RemoveCase {
  const char* name;
  bool registered;
  DWORD control_error;
  DWORD delete_error;
  UINT result;
  std::vector<std::wstring> lines;
  // Whether a Delete call was made at all, even one that then failed.
  bool deleted;
};

void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

class RemoveCases : public ServiceSteps, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveCases, ReturnReportAndDeletion) {
  const RemoveCase& c = GetParam();
  if (c.registered) {
    // Stops when asked; one that refuses the stop goes on running.
    Service(kMonitor).statuses = {{SERVICE_RUNNING}};
    if (c.control_error == ERROR_SUCCESS) Service(kMonitor).statuses.push_back({SERVICE_STOPPED});
    Service(kMonitor).control_error = c.control_error;
    Service(kMonitor).delete_error = c.delete_error;
  }
  // DeleteRefused still makes the Delete call, so it counts as deleted here while the step itself
  // fails.
  EXPECT_EQ(c.result, RemoveMonitor(context));
  EXPECT_EQ(c.lines, report.lines);
  EXPECT_EQ(c.deleted ? 1u : 0u, scm.CallsStartingWith("Delete ").size());
}

// A service already marked for deletion counts as removed and the step succeeds.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoveCases,
    ::testing::Values(
        RemoveCase{"NotRegistered",
                   false,
                   ERROR_SUCCESS,
                   ERROR_SUCCESS,
                   ERROR_SUCCESS,
                   {L"log: KOVAWsSvrMonitor is not registered: nothing to remove"},
                   false},
        RemoveCase{"DeleteRefused",
                   true,
                   ERROR_SUCCESS,
                   ERROR_ACCESS_DENIED,
                   ERROR_INSTALL_FAILURE,
                   {L"log: KOVAWsSvrMonitor stopped",
                    L"refuse: KOVA: cannot remove the service KOVAWsSvrMonitor (error 5)"},
                   true},
        RemoveCase{"AlreadyMarkedForDeletion",
                   true,
                   ERROR_SUCCESS,
                   ERROR_SERVICE_MARKED_FOR_DELETE,
                   ERROR_SUCCESS,
                   {L"log: KOVAWsSvrMonitor stopped", L"log: KOVAWsSvrMonitor removed"},
                   true},
        // A monitor that cannot be stopped keeps its files busy: it is not deleted either.
        RemoveCase{"StopRefused",
                   true,
                   ERROR_ACCESS_DENIED,
                   ERROR_SUCCESS,
                   ERROR_INSTALL_FAILURE,
                   {L"refuse: KOVA: KOVAWsSvrMonitor does not take the stop request (error 5); "
                    L"the files it holds cannot be replaced"},
                   false}),
    [](const ::testing::TestParamInfo<RemoveCase>& info) { return std::string(info.param.name); });

TEST_F(ServiceSteps, RunsAndImagePathAnswerForWhatIsRegistered) {
  // A service that is stopping still counts as running.
  Service(kHost).statuses = {{SERVICE_STOP_PENDING}};
  // The fake holds a narrow string; ServiceImagePath returns it as a wide string, quotes and
  // arguments included.
  Service(kHost).image_path = "\"C:\\KOVA Host\\KOVAWsCoreSvr.exe\" -s";
  Service(kMonitor).statuses = {{SERVICE_STOPPED}};
  EXPECT_TRUE(ServiceRuns(scm, kHost)) << "on its way down still runs";
  EXPECT_FALSE(ServiceRuns(scm, kMonitor));
  EXPECT_FALSE(ServiceRuns(scm, "Absent"));
  EXPECT_EQ(L"\"C:\\KOVA Host\\KOVAWsCoreSvr.exe\" -s", ServiceImagePath(scm, kHost));
  // An absent service gives an empty path rather than an error.
  EXPECT_EQ(L"", ServiceImagePath(scm, "Absent"));
  // A failed configuration query also gives an empty path, even though the service is registered.
  Service(kHost).query_config_error = ERROR_ACCESS_DENIED;
  EXPECT_EQ(L"", ServiceImagePath(scm, kHost));
}

}  // namespace
}  // namespace kova_setup
