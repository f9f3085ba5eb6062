// The Event Log records of the watch loop and of the command words, with a scripted manager and
// clock and a stand-in for the log: which record each finding leaves, with which inserts, and
// how a host that keeps dying is kept from flooding the log.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "command_line.h"
#include "fake_scm.h"
#include "monitor_events.h"
#include "monitor_records.h"
#include "monitor_service.h"
#include "recording_sink.h"

namespace {

using kova_service_test::FakeScm;
using kova_test::RecordingSink;
using Inserts = std::vector<std::wstring>;

class WatchRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { kova_monitor::MonitorEvents().SetForTest(&sink, nullptr); }
  void TearDown() override {
    kova_monitor::MonitorEvents().SetForTest(nullptr, nullptr);
    EXPECT_EQ(0u, scm.OpenHandles());
  }
  // Runs the watch loop for `attempts` attempts; `between(n)` runs in the n-th pause (1 = the
  // first), before the loop's next test.
  void Watch(size_t attempts, std::function<void(size_t)> between = nullptr) {
    std::atomic<DWORD> state{SERVICE_RUNNING};
    scm.on_sleep = [&](DWORD) {
      const size_t n = scm.Sleeps().size();
      if (between) between(n);
      if (n >= attempts) state.store(SERVICE_STOPPED);
    };
    kova_monitor::run_watch_loop(scm, scm, state, settings);
  }
  // The records as (ID, inserts), in order.
  std::vector<std::pair<DWORD, Inserts>> Records() const {
    std::vector<std::pair<DWORD, Inserts>> out;
    for (const auto& r : sink.records) out.emplace_back(r.id, r.inserts);
    return out;
  }

  FakeScm scm;
  RecordingSink sink;
  kova_monitor::MonitorSettings settings = kova_monitor::MonitorSettings::Defaults();
};

using Expected = std::vector<std::pair<DWORD, Inserts>>;

TEST_F(WatchRecordsTest, DisabledAndStoppedHostLeavesTwoWarnings) {
  auto& core = scm.services["KOVAWsCoreSvr"];
  core.start_type = SERVICE_DISABLED;
  core.statuses = {{SERVICE_STOPPED}, {SERVICE_RUNNING}};
  Watch(3);
  EXPECT_EQ((Expected{
                {MSG_HOST_REENABLED, {L"KOVAWsCoreSvr", L"disabled (4)", L"1"}},
                {MSG_HOST_RESTARTED, {L"KOVAWsCoreSvr", L"not since the monitor started", L"1"}},
            }),
            Records());
  for (const auto& r : sink.records) EXPECT_EQ(EVENTLOG_WARNING_TYPE, r.type);
}

TEST_F(WatchRecordsTest, HostFoundStoppedSaysHowLongAgoItWasSeenRunning) {
  auto& core = scm.services["KOVAWsCoreSvr"];
  // Running at the first two attempts, stopped at the third, then running after the start.
  core.statuses = {{SERVICE_RUNNING}, {SERVICE_RUNNING}, {SERVICE_STOPPED}, {SERVICE_RUNNING}};
  scm.query_cost_ms = 250;
  Watch(4);
  // Last seen running at the second attempt's query; found stopped one period and one query
  // later: 5.25 s, shown in whole seconds.
  EXPECT_EQ((Expected{{MSG_HOST_RESTARTED, {L"KOVAWsCoreSvr", L"5 s ago", L"1"}}}), Records());
}

TEST_F(WatchRecordsTest, FailedStartIsAnErrorWithTheCodeAndTheSystemsText) {
  auto& core = scm.services["KOVAWsCoreSvr"];
  core.start_error = ERROR_PATH_NOT_FOUND;
  Watch(1);
  ASSERT_EQ(1u, sink.records.size());
  const auto& r = sink.records[0];
  EXPECT_EQ(static_cast<DWORD>(MSG_HOST_START_FAILED), r.id);
  EXPECT_EQ(EVENTLOG_ERROR_TYPE, r.type);
  ASSERT_EQ(4u, r.inserts.size());
  EXPECT_EQ(L"KOVAWsCoreSvr", r.inserts[0]);
  EXPECT_EQ(L"0x00000003", r.inserts[1]);
  EXPECT_FALSE(r.inserts[2].empty());
  EXPECT_EQ(r.inserts[2].npos, r.inserts[2].find(L'\n')) << "the system's line end is kept";
  EXPECT_EQ(L"1", r.inserts[3]);
}

TEST_F(WatchRecordsTest, QuietFindingsLeaveNoRecord) {
  const struct {
    const char* name;
    std::function<void(FakeScm&)> set_up;
  } cases[] = {
      {"running", [](FakeScm& s) { s.services["KOVAWsCoreSvr"].statuses = {{SERVICE_RUNNING}}; }},
      {"start-pending refuses the start",
       [](FakeScm& s) {
         s.services["KOVAWsCoreSvr"].statuses = {{SERVICE_START_PENDING}};
         s.services["KOVAWsCoreSvr"].start_error = ERROR_SERVICE_ALREADY_RUNNING;
       }},
  };
  for (const auto& c : cases) {
    scm.services.clear();
    scm.calls.clear();
    sink.records.clear();
    c.set_up(scm);
    Watch(3);
    EXPECT_TRUE(sink.records.empty()) << c.name;
  }
}

TEST_F(WatchRecordsTest, MissingHostIsRecordedOnceUntilItIsRegisteredAgain) {
  // Absent for attempts 1-3, registered and running for 4-5, absent again for 6-7.
  Watch(7, [this](size_t pause) {
    if (pause == 3) scm.services["KOVAWsCoreSvr"].statuses = {{SERVICE_RUNNING}};
    if (pause == 5) scm.services.erase("KOVAWsCoreSvr");
  });
  EXPECT_EQ((Expected{{MSG_HOST_NOT_REGISTERED, {L"KOVAWsCoreSvr"}},
                      {MSG_HOST_NOT_REGISTERED, {L"KOVAWsCoreSvr"}}}),
            Records());
}

TEST_F(WatchRecordsTest, HostThatDiesAtOnceLeavesOneRecordPerTenMinutesWithItsCount) {
  // Stopped at every query: each attempt starts it again, 5 s apart, 250 times (20 minutes),
  // as the monitor does with its restart back-off switched off.
  settings.values[static_cast<size_t>(kova_monitor::Setting::kRestartBackoff)] = 0;
  scm.services["KOVAWsCoreSvr"].statuses = {{SERVICE_STOPPED}};
  Watch(250);
  EXPECT_EQ(250u, scm.CallsStartingWith("Start KOVAWsCoreSvr").size());
  for (DWORD pause : scm.Sleeps()) ASSERT_EQ(5000u, pause) << "the loop's timing changed";
  // The first 100 deaths (8 minutes) leave one record; the 250 leave three.
  std::vector<std::wstring> counts;
  for (const auto& r : sink.Of(MSG_HOST_RESTARTED)) counts.push_back(r.inserts.back());
  EXPECT_EQ((std::vector<std::wstring>{L"1", L"120", L"120"}), counts);
  EXPECT_EQ(3u, sink.records.size());
}

TEST_F(WatchRecordsTest, ALogThatRefusesRecordsChangesNothingInTheLoop) {
  sink.refuse = true;
  auto& core = scm.services["KOVAWsCoreSvr"];
  core.start_type = SERVICE_DISABLED;
  Watch(3);
  EXPECT_GE(sink.attempts, 2);
  EXPECT_EQ(3u, scm.CallsStartingWith("Start KOVAWsCoreSvr").size());
  EXPECT_EQ(static_cast<DWORD>(SERVICE_AUTO_START), core.start_type);
}

TEST_F(WatchRecordsTest, AFailedInstallIsRecordedWithTheLineItPrints) {
  const struct {
    kova_monitor::MonitorCommand command;
    int exit_code;
    const char* line;
    bool recorded;
  } cases[] = {
      {kova_monitor::MonitorCommand::kInstall, 1,
       "install refused, C:\\Users\\Public\\: writable by Everyone.", true},
      {kova_monitor::MonitorCommand::kInstall, 1, "install failed, error 0x00000005.", true},
      {kova_monitor::MonitorCommand::kStart, 1, "start failed, error 0x00000424.", false},
      {kova_monitor::MonitorCommand::kStop, 0, "stop ok.", false},
  };
  for (const auto& c : cases) {
    sink.records.clear();
    kova_monitor::RecordCommandOutcome(c.command, c.exit_code, c.line);
    if (!c.recorded) {
      EXPECT_TRUE(sink.records.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(1u, sink.records.size()) << c.line;
    EXPECT_EQ(static_cast<DWORD>(MSG_INSTALL_REFUSED), sink.records[0].id);
    EXPECT_EQ(EVENTLOG_ERROR_TYPE, sink.records[0].type);
    EXPECT_EQ(Inserts{kova_events::InsertText(c.line)}, sink.records[0].inserts);
  }
}

}  // namespace
