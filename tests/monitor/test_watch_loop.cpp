// The watch loop with its liveness probe, against a scripted host service (its manager, its
// processes) and a scripted prober, on the scripted clock: a hung host is brought back (stopped,
// or its process ended when it does not stop, and only the process judged); hosts that answer,
// answer late, never pong or do not speak WebSocket are never ended; restarts pause after five;
// a stop control ends a probe and the waits at once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_scm.h"
#include "hang_action.h"
#include "monitor_events.h"
#include "monitor_records.h"
#include "monitor_service.h"
#include "recording_sink.h"
#include "watch_loop.h"

namespace {

using kova_monitor::MonitorSettings;
using kova_monitor::Setting;
using kova_probe::ProbeOutcome;
using kova_probe::ProbeVerdict;
using kova_service_test::FakeScm;
using Inserts = std::vector<std::wstring>;

constexpr char kHost[] = "KOVAWsCoreSvr";

// The host service as its manager reports it: running as `pid` until stopped (when it obeys a
// stop) or started again (a new process id). Its processes live until they stop or are ended;
// like Wine's manager, an ended process stays reported as running until the next start.
class HostModel : public FakeScm {
 public:
  DWORD state = SERVICE_RUNNING;
  DWORD pid = 100;
  DWORD next_pid = 101;
  bool obeys_stop = true;
  ULONGLONG started_at = now;
  std::set<DWORD> alive{100};
  std::vector<ULONGLONG> stop_requests;  // times of the stop controls
  // How long the process of the n-th start (0: the one running at first) runs before it stops
  // by itself, reporting stopped with a service-specific exit code; 0 or no function: for ever.
  std::function<ULONGLONG(size_t start)> lifetime;
  std::vector<ULONGLONG> start_times;  // of the starts that took

  HostModel() { services[kHost].start_type = SERVICE_AUTO_START; }

  DWORD QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) override {
    const DWORD error = FakeScm::QueryStatus(service, status);
    if (error != ERROR_SUCCESS) return error;
    const ULONGLONG life = lifetime ? lifetime(start_times.size()) : 0;
    if (state == SERVICE_RUNNING && life && now - started_at >= life) {
      state = SERVICE_STOPPED;
      alive.erase(pid);
    }
    if (state == SERVICE_STOPPED && life) {
      status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
      status.dwServiceSpecificExitCode = 1;
    }
    status.dwCurrentState = state;
    status.dwProcessId = state == SERVICE_STOPPED ? 0 : pid;
    status.dwWaitHint = state == SERVICE_STOP_PENDING ? 1000 : 0;  // none while it runs
    return ERROR_SUCCESS;
  }
  DWORD Control(SC_HANDLE service, DWORD control, SERVICE_STATUS& status) override {
    const DWORD error = FakeScm::Control(service, control, status);
    if (error != ERROR_SUCCESS) return error;
    stop_requests.push_back(now);
    if (obeys_stop) {
      state = SERVICE_STOPPED;
      alive.erase(pid);
    } else {
      state = SERVICE_STOP_PENDING;  // takes the request and never finishes it
    }
    status.dwCurrentState = state;
    status.dwWaitHint = 1000;
    return ERROR_SUCCESS;
  }
  DWORD Start(SC_HANDLE service) override {
    const DWORD error = FakeScm::Start(service);
    if (error != ERROR_SUCCESS) return error;
    // A live process that is stopping refuses a start; an ended one does not.
    if (state != SERVICE_STOPPED && alive.count(pid)) return ERROR_SERVICE_ALREADY_RUNNING;
    state = SERVICE_RUNNING;
    pid = next_pid++;
    alive.insert(pid);
    started_at = now;
    start_times.push_back(now);
    return ERROR_SUCCESS;
  }
  size_t Count(const std::string& prefix) const { return CallsStartingWith(prefix).size(); }
};

// The processes of the model; every call goes into its call list.
class HostProcesses final : public kova_service::ProcessApi {
 public:
  explicit HostProcesses(HostModel& host) : host_(host) {}
  int open_handles = 0;
  bool refuse_open = false;
  std::vector<DWORD> access;

  void Open(DWORD pid, DWORD rights, kova_service::ProcessHandle& process) override {
    host_.calls.push_back("OpenProcess " + std::to_string(pid));
    access.push_back(rights);
    if (refuse_open || !host_.alive.count(pid)) return;
    ++open_handles;
    process.reset(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(pid)));
  }
  void Close(HANDLE) override { --open_handles; }
  bool WaitForEnd(HANDLE process, DWORD, HANDLE) override {
    return !host_.alive.count(Pid(process));
  }
  DWORD Terminate(HANDLE process, UINT) override {
    host_.calls.push_back("Terminate " + std::to_string(Pid(process)));
    host_.alive.erase(Pid(process));
    return ERROR_SUCCESS;
  }

 private:
  static DWORD Pid(HANDLE h) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(h)); }
  HostModel& host_;
};

// Answers as `answer` says for the process now running and the time since it started. A
// failure takes the whole timeout; an answer 20 ms.
class ScriptedProber final : public kova_probe::HostProber {
 public:
  explicit ScriptedProber(HostModel& host) : host_(host) {}
  std::function<ProbeVerdict(DWORD pid, ULONGLONG since_start_ms)> answer;
  std::function<void()> on_probe;  // before the answer
  std::vector<HANDLE> stops;
  size_t probes = 0;

  std::vector<uint16_t> ListeningPorts(DWORD pid) override {
    host_.calls.push_back("Ports " + std::to_string(pid));
    return {8080};
  }
  ProbeOutcome Probe(uint16_t port, DWORD timeout_ms, HANDLE stop) override {
    host_.calls.push_back("Probe " + std::to_string(port));
    stops.push_back(stop);
    ++probes;
    if (on_probe) on_probe();
    const bool alive = host_.state == SERVICE_RUNNING && host_.alive.count(host_.pid);
    const ProbeVerdict v =
        alive ? answer(host_.pid, host_.now - host_.started_at) : ProbeVerdict::kFailed;
    host_.now += v == ProbeVerdict::kFailed ? timeout_ms : 20;
    return {v, v == ProbeVerdict::kFailed ? "no answer" : ""};
  }

 private:
  HostModel& host_;
};

// Seconds between the host's starts, in order.
std::vector<ULONGLONG> StartGaps(const HostModel& host) {
  std::vector<ULONGLONG> gaps;
  for (size_t i = 1; i < host.start_times.size(); ++i)
    gaps.push_back((host.start_times[i] - host.start_times[i - 1]) / 1000);
  return gaps;
}

class WatchLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { kova_monitor::MonitorEvents().SetForTest(&sink, nullptr); }
  void TearDown() override {
    kova_monitor::MonitorEvents().SetForTest(nullptr, nullptr);
    EXPECT_EQ(0u, host.OpenHandles());
    EXPECT_EQ(0, processes.open_handles) << "a process handle was left open";
  }
  // Runs the loop for `duration_ms` of the clock.
  void Run(ULONGLONG duration_ms) {
    const ULONGLONG end = host.now + duration_ms;
    std::atomic<DWORD> state{SERVICE_RUNNING};
    host.on_sleep = [&](DWORD) {
      if (host.now >= end) state.store(SERVICE_STOPPED);
    };
    kova_monitor::WatchLoop loop(host, host, processes, &prober, settings);
    kova_monitor::run_watch_loop(loop, state, kova_monitor::MonitorEvents());
  }
  std::vector<std::pair<DWORD, Inserts>> Records() const {
    std::vector<std::pair<DWORD, Inserts>> out;
    for (const auto& r : sink.records) out.emplace_back(r.id, r.inserts);
    return out;
  }

  HostModel host;
  HostProcesses processes{host};
  ScriptedProber prober{host};
  MonitorSettings settings = MonitorSettings::Defaults();
  kova_test::RecordingSink sink;
};

using Expected = std::vector<std::pair<DWORD, Inserts>>;

// Answers until 60 s after its first start, then never again; a new process answers.
ProbeVerdict HangsAfterAMinute(DWORD pid, ULONGLONG since_start_ms) {
  return pid == 100 && since_start_ms >= 60000 ? ProbeVerdict::kFailed : ProbeVerdict::kAnswered;
}

TEST_F(WatchLoopTest, AHungHostThatTakesTheStopIsStoppedAndStartedAgain) {
  prober.answer = HangsAfterAMinute;
  Run(3 * 60000);
  EXPECT_EQ(1u, host.stop_requests.size());
  EXPECT_EQ(0u, host.Count("Terminate"));
  EXPECT_EQ(101u, host.pid);
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), host.state);
  EXPECT_EQ((Expected{{MSG_HOST_HUNG_STOPPED, {L"KOVAWsCoreSvr", L"8080", L"3", L"100", L"0", L"1"}},
                      {MSG_HOST_ANSWERING_AGAIN, {L"KOVAWsCoreSvr", L"8080", L"1"}}}),
            Records());
  for (const HANDLE stop : prober.stops) EXPECT_EQ(host.StopEvent(), stop);
}

TEST_F(WatchLoopTest, AHungHostThatIgnoresTheStopHasItsOwnProcessEndedAfterTheStopWait) {
  prober.answer = HangsAfterAMinute;
  host.obeys_stop = false;
  host.alive.insert(555);  // another process, never to be touched
  Run(3 * 60000);
  EXPECT_EQ(std::vector<std::string>{"Terminate 100"}, host.CallsStartingWith("Terminate"));
  EXPECT_EQ(std::vector<DWORD>{PROCESS_TERMINATE | SYNCHRONIZE}, processes.access);
  EXPECT_TRUE(host.alive.count(555));
  EXPECT_EQ(101u, host.pid) << "started again although still reported running";
  // The stop wait polls at its hint, 1 s: past 30 s at the 31st poll.
  EXPECT_EQ((Expected{{MSG_HOST_HUNG_ENDED, {L"KOVAWsCoreSvr", L"8080", L"3", L"100", L"31", L"1"}},
                      {MSG_HOST_ANSWERING_AGAIN, {L"KOVAWsCoreSvr", L"8080", L"1"}}}),
            Records());
}

TEST_F(WatchLoopTest, AHostThatRestartedByItselfAfterTheJudgementIsNotEnded) {
  const struct {
    const char* name;
    bool during_the_stop_wait;  // else between the judgement and the action
  } cases[] = {{"before the stop request", false}, {"during the stop wait", true}};
  for (const auto& c : cases) {
    HostModel model;
    HostProcesses procs(model);
    ScriptedProber probe(model);
    model.obeys_stop = false;
    model.alive.insert(555);
    probe.answer = HangsAfterAMinute;
    size_t failures = 0;
    probe.on_probe = [&] {
      if (model.now - model.started_at >= 60000 && model.pid == 100 && ++failures == 3 &&
          !c.during_the_stop_wait)
        model.pid = 555;  // the manager restarted it meanwhile
    };
    model.on_sleep = [&](DWORD) {
      if (c.during_the_stop_wait && model.state == SERVICE_STOP_PENDING) {
        model.state = SERVICE_RUNNING;
        model.pid = 555;
      }
    };
    kova_monitor::MonitorEvents().SetForTest(&sink, nullptr);  // each case's records anew
    {
      const ULONGLONG end = model.now + 3 * 60000;
      std::atomic<DWORD> state{SERVICE_RUNNING};
      const auto hook = model.on_sleep;
      model.on_sleep = [&](DWORD ms) {
        hook(ms);
        if (model.now >= end) state.store(SERVICE_STOPPED);
      };
      kova_monitor::WatchLoop loop(model, model, procs, &probe, settings);
      kova_monitor::run_watch_loop(loop, state, kova_monitor::MonitorEvents());
    }
    EXPECT_EQ(0u, model.Count("Terminate")) << c.name;
    EXPECT_TRUE(model.alive.count(555)) << c.name;
    EXPECT_EQ(c.during_the_stop_wait ? 1u : 0u, model.stop_requests.size()) << c.name;
    EXPECT_EQ(0u, model.Count("Start")) << c.name;
    EXPECT_TRUE(sink.Of(MSG_HOST_HUNG_ENDED).empty()) << c.name;
    EXPECT_EQ(0, procs.open_handles) << c.name;
    EXPECT_EQ(0u, model.OpenHandles()) << c.name;
  }
}

TEST_F(WatchLoopTest, HostsThatAnswerLateOrPartlyOrNotAtAllAreNeverEnded) {
  const struct {
    const char* name;
    std::function<ProbeVerdict(DWORD, ULONGLONG)> answer;
    bool no_port_record;
  } cases[] = {
      {"answers every probe", [](DWORD, ULONGLONG) { return ProbeVerdict::kAnswered; }, false},
      {"a port that is not WebSocket", [](DWORD, ULONGLONG) { return ProbeVerdict::kFailed; },
       true},
      {"never pongs", [](DWORD, ULONGLONG) { return ProbeVerdict::kHandshakeOnly; }, false},
      {"answers only after 25 s",
       [](DWORD, ULONGLONG since) {
         return since < 25000 ? ProbeVerdict::kFailed : ProbeVerdict::kAnswered;
       },
       true},
      {"fails two probes in three",
       [](DWORD, ULONGLONG since) {
         return (since / 10000) % 3 == 0 ? ProbeVerdict::kAnswered : ProbeVerdict::kFailed;
       },
       false},
  };
  for (const auto& c : cases) {
    HostModel model;
    HostProcesses procs(model);
    ScriptedProber probe(model);
    probe.answer = c.answer;
    const ULONGLONG end = model.now + 60 * 60000;
    std::atomic<DWORD> state{SERVICE_RUNNING};
    model.on_sleep = [&](DWORD) {
      if (model.now >= end) state.store(SERVICE_STOPPED);
    };
    sink.records.clear();
    kova_monitor::MonitorEvents().SetForTest(&sink, nullptr);  // each case's records anew
    kova_monitor::WatchLoop loop(model, model, procs, &probe, settings);
    kova_monitor::run_watch_loop(loop, state, kova_monitor::MonitorEvents());
    EXPECT_GE(probe.probes, 300u) << c.name;
    EXPECT_TRUE(model.stop_requests.empty()) << c.name;
    EXPECT_EQ(0u, model.Count("Terminate")) << c.name;
    EXPECT_EQ(100u, model.pid) << c.name;
    EXPECT_EQ(c.no_port_record ? 1u : 0u, sink.Of(MSG_NO_PORT_ANSWERED).size()) << c.name;
    // The loop kept its cadence: no pause longer than 5 s.
    for (DWORD pause : model.Sleeps()) ASSERT_LE(pause, 5000u) << c.name;
  }
}

TEST_F(WatchLoopTest, RestartsForAHangPauseAfterFiveWithinThirtyMinutes) {
  // Every process hangs 15 s after its start (it answers one probe first).
  prober.answer = [](DWORD, ULONGLONG since) {
    return since < 15000 ? ProbeVerdict::kAnswered : ProbeVerdict::kFailed;
  };
  Run(29 * 60000);
  EXPECT_EQ(5u, host.stop_requests.size());
  // Throttled as every repeating record: the first at once, the rest with their count.
  const auto hung = sink.Of(MSG_HOST_HUNG_STOPPED);
  ASSERT_FALSE(hung.empty());
  EXPECT_EQ(L"1", hung[0].inserts.back());

  ASSERT_EQ(1u, sink.Of(MSG_HANG_RESTARTS_PAUSED).size());
  EXPECT_EQ((Inserts{L"KOVAWsCoreSvr", L"5", L"30", L"1"}),
            sink.Of(MSG_HANG_RESTARTS_PAUSED)[0].inserts);
  // A cycle without back-off lasts 40 s (15 s answering, three failed probes 10 s apart, the
  // start); from the second restart on, the back-off adds 10, 20, 40 and 80 s.
  std::vector<ULONGLONG> gaps;
  for (size_t i = 1; i < host.stop_requests.size(); ++i)
    gaps.push_back(host.stop_requests[i] - host.stop_requests[i - 1]);
  EXPECT_EQ((std::vector<ULONGLONG>{50000, 60000, 80000, 120000}), gaps);
}

TEST_F(WatchLoopTest, TheProbeIsOffWithAPeriodOfZero) {
  prober.answer = HangsAfterAMinute;
  settings.values[static_cast<size_t>(Setting::kProbePeriodSeconds)] = 0;
  Run(5 * 60000);
  EXPECT_EQ(0u, prober.probes);
  EXPECT_EQ(0u, host.Count("Ports"));
  for (DWORD pause : host.Sleeps()) ASSERT_EQ(5000u, pause);
}

TEST_F(WatchLoopTest, AConfiguredPortReplacesTheDiscovery) {
  prober.answer = HangsAfterAMinute;
  settings.values[static_cast<size_t>(Setting::kProbePort)] = 9443;
  Run(60000);
  EXPECT_EQ(0u, host.Count("Ports"));
  EXPECT_FALSE(host.CallsStartingWith("Probe 9443").empty());
  EXPECT_TRUE(host.CallsStartingWith("Probe 8080").empty());
}

// A stop control (the handler sets the clock's stop event) in the middle of a probe: the probe
// is given that event and the loop ends without judging or acting.
TEST_F(WatchLoopTest, AStopEndsAProbeAtOnce) {
  HANDLE began = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, began);
  std::vector<DWORD> waited;
  prober.answer = [](DWORD, ULONGLONG) { return ProbeVerdict::kAnswered; };
  prober.on_probe = [&] {
    SetEvent(began);
    // Blocks until the stop: a probe that was not given the stop event would block forever
    // (the test's own time limit then fails it).
    waited.push_back(WaitForSingleObject(prober.stops.back(), INFINITE));
  };
  std::atomic<bool> ended{false};
  std::thread loop([&] {
    Run(60 * 60000);
    ended.store(true);
  });
  WaitForSingleObject(began, INFINITE);
  SetEvent(host.StopEvent());
  loop.join();
  CloseHandle(began);
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(std::vector<DWORD>{WAIT_OBJECT_0}, waited);
  EXPECT_EQ(1u, prober.probes);
  // Nothing after the probe: no further wait, attempt or probe.
  EXPECT_EQ("Probe 8080", host.calls.back());
}

// A stop control while the monitor waits for a hung host to stop: no process is ended, nothing
// is started, and the loop ends.
TEST_F(WatchLoopTest, AStopEndsTheWaitForAHungHostAtOnce) {
  prober.answer = HangsAfterAMinute;
  host.obeys_stop = false;
  size_t waits_in_stop = 0;
  const ULONGLONG end = host.now + 10 * 60000;
  std::atomic<DWORD> state{SERVICE_RUNNING};
  host.on_sleep = [&](DWORD) {
    if (host.state == SERVICE_STOP_PENDING && ++waits_in_stop == 3) SetEvent(host.StopEvent());
    if (host.now >= end) state.store(SERVICE_STOPPED);
  };
  kova_monitor::WatchLoop loop(host, host, processes, &prober, settings);
  kova_monitor::run_watch_loop(loop, state, kova_monitor::MonitorEvents());
  EXPECT_EQ(3u, waits_in_stop);
  EXPECT_EQ(1u, host.stop_requests.size());
  EXPECT_EQ(0u, host.Count("Terminate"));
  EXPECT_EQ(0u, host.Count("Start"));
  EXPECT_TRUE(sink.Of(MSG_HOST_HUNG_ENDED).empty());
}

// The process cannot be opened: nothing is ended, the record says why. The host then stays
// stop-pending (not running): it is not probed again, and its starts are refused.
TEST_F(WatchLoopTest, AHungHostWhoseProcessCannotBeOpenedIsRecordedAndNotEnded) {
  prober.answer = HangsAfterAMinute;
  host.obeys_stop = false;
  processes.refuse_open = true;
  Run(10 * 60000);
  EXPECT_EQ(0u, host.Count("Terminate"));
  EXPECT_EQ(100u, host.pid);
  const auto records = sink.Of(MSG_HOST_HUNG_NOT_ENDED);
  ASSERT_FALSE(records.empty());
  ASSERT_EQ(6u, records[0].inserts.size());
  EXPECT_EQ(0u, records[0].inserts[4].rfind(L"0x00000006 (", 0)) << "the error and its text";
  EXPECT_EQ(1u, host.stop_requests.size());
}

TEST_F(WatchLoopTest, TheHangActionRefusesBadInputsWithoutTouchingAnything) {
  const struct {
    const char* name;
    DWORD pid;
    kova_service::StopOutcome outcome;
    DWORD error;
  } cases[] = {
      {nullptr, 100, kova_service::StopOutcome::kOtherProcess, ERROR_INVALID_PARAMETER},
      {"", 100, kova_service::StopOutcome::kOtherProcess, ERROR_INVALID_PARAMETER},
      {kHost, 0, kova_service::StopOutcome::kOtherProcess, ERROR_INVALID_PARAMETER},
      {"NoSuchService", 100, kova_service::StopOutcome::kNotTaken, ERROR_SERVICE_DOES_NOT_EXIST},
      {kHost, 4242, kova_service::StopOutcome::kOtherProcess, ERROR_SUCCESS},  // not its process
  };
  for (const auto& c : cases) {
    const auto result =
        kova_monitor::restart_hung_host(host, host, processes, c.name, c.pid, 30000);
    const std::string what = std::string(c.name ? c.name : "(null)") + " " + std::to_string(c.pid);
    EXPECT_EQ(c.outcome, result.outcome) << what;
    EXPECT_EQ(c.error, result.error) << what;
  }
  EXPECT_TRUE(host.stop_requests.empty());
  EXPECT_EQ(0u, host.Count("OpenProcess"));
  EXPECT_EQ(0u, host.Count("Start"));
  EXPECT_TRUE(host.alive.count(100));
}

// A host that stops one second after every start. Each stop is found at the next attempt, 5 s
// after the start, so a start that follows at once is 5 s after the one before; a back-off
// wait adds to that. With RestartBackoff 1: the first three quick failures are started again at
// once, then the waits are 10, 20, 40 ... 300 s; with 0: every 5 s for ever. Both for an hour.
TEST_F(WatchLoopTest, AHostThatKeepsFailingIsRestartedWithBackoffUnlessSwitchedOff) {
  const struct {
    const char* name;
    DWORD restart_backoff;
    std::vector<ULONGLONG> first_gaps;  // seconds between starts ...
    ULONGLONG then;                     // ... and every one after those
    size_t starts;
  } cases[] = {
      {"back-off", 1, {5, 5, 5, 15, 25, 45, 85, 165, 305}, 305, 19},
      {"RestartBackoff 0", 0, {}, 5, 719},
  };
  for (const auto& c : cases) {
    HostModel model;
    HostProcesses procs(model);
    model.lifetime = [](size_t) { return 1000; };
    MonitorSettings s = settings;
    s.values[static_cast<size_t>(Setting::kProbePeriodSeconds)] = 0;
    s.values[static_cast<size_t>(Setting::kRestartBackoff)] = c.restart_backoff;
    sink.records.clear();
    kova_monitor::MonitorEvents().SetForTest(&sink, nullptr);  // each case's records anew
    const ULONGLONG end = model.now + 60 * 60000;
    std::atomic<DWORD> state{SERVICE_RUNNING};
    model.on_sleep = [&](DWORD) {
      if (model.now >= end) state.store(SERVICE_STOPPED);
    };
    kova_monitor::WatchLoop loop(model, model, procs, nullptr, s);
    kova_monitor::run_watch_loop(loop, state, kova_monitor::MonitorEvents());

    const std::vector<ULONGLONG> gaps = StartGaps(model);
    EXPECT_EQ(c.starts, model.start_times.size()) << c.name;
    ASSERT_GE(gaps.size(), c.first_gaps.size()) << c.name;
    EXPECT_EQ(c.first_gaps, std::vector<ULONGLONG>(gaps.begin(), gaps.begin() + c.first_gaps.size()))
        << c.name;
    for (size_t i = c.first_gaps.size(); i < gaps.size(); ++i)
      ASSERT_EQ(c.then, gaps[i]) << c.name << ", gap " << i;
    // The attempts keep their cadence during a wait.
    for (DWORD pause : model.Sleeps()) ASSERT_EQ(5000u, pause) << c.name;

    const auto backoff = sink.Of(MSG_HOST_RESTART_BACKED_OFF);
    if (!c.restart_backoff) {
      EXPECT_TRUE(backoff.empty()) << c.name;
      continue;
    }
    // Throttled like every repeating record: the 4th quick failure at once, with the exit code
    // the status query read and the wait; then one a 10 minutes with the count.
    ASSERT_FALSE(backoff.empty());
    EXPECT_EQ((Inserts{L"KOVAWsCoreSvr", L"4", L"1066", L"1", L"10", L"1"}), backoff[0].inserts);
    ASSERT_GE(backoff.size(), 2u);
    EXPECT_EQ(L"300", backoff[1].inserts[4]);
    EXPECT_TRUE(sink.Of(MSG_HOST_BACKOFF_ENDED).empty());
  }
}

// Six quick failures (waits up to 40 s), then a start that runs a long time, then quick failures
// again. Ten minutes of running ends the back-off (a record) and the next quick failures count
// from the first again; a shorter run is started again at once when it stops, but the failures
// before it still count.
TEST_F(WatchLoopTest, ALongRunIsRestartedAtOnceAndTenMinutesOfRunningEndTheBackoff) {
  const struct {
    const char* name;
    ULONGLONG long_run_ms;
    std::vector<ULONGLONG> gaps_from_the_long_run;  // seconds
    size_t ended_records;
  } cases[] = {
      {"runs 11 minutes", 11 * 60000, {660, 5, 5, 5, 15}, 1},
      {"runs 2 minutes", 2 * 60000, {120, 85}, 0},
  };
  for (const auto& c : cases) {
    HostModel model;
    HostProcesses procs(model);
    // Start 7 is the long run; every other process stops after a second.
    model.lifetime = [&](size_t start) { return start == 7 ? c.long_run_ms : 1000; };
    MonitorSettings s = settings;
    s.values[static_cast<size_t>(Setting::kProbePeriodSeconds)] = 0;
    sink.records.clear();
    kova_monitor::MonitorEvents().SetForTest(&sink, nullptr);
    std::atomic<DWORD> state{SERVICE_RUNNING};
    model.on_sleep = [&](DWORD) {
      if (model.start_times.size() >= 7 + c.gaps_from_the_long_run.size())
        state.store(SERVICE_STOPPED);
    };
    kova_monitor::WatchLoop loop(model, model, procs, nullptr, s);
    kova_monitor::run_watch_loop(loop, state, kova_monitor::MonitorEvents());

    const std::vector<ULONGLONG> gaps = StartGaps(model);
    ASSERT_EQ(6 + c.gaps_from_the_long_run.size(), gaps.size()) << c.name;
    EXPECT_EQ((std::vector<ULONGLONG>{5, 5, 5, 15, 25, 45}),
              std::vector<ULONGLONG>(gaps.begin(), gaps.begin() + 6))
        << c.name;
    EXPECT_EQ(c.gaps_from_the_long_run, std::vector<ULONGLONG>(gaps.begin() + 6, gaps.end()))
        << c.name;
    const auto ended = sink.Of(MSG_HOST_BACKOFF_ENDED);
    ASSERT_EQ(c.ended_records, ended.size()) << c.name;
    if (!ended.empty()) {
      EXPECT_EQ((Inserts{L"KOVAWsCoreSvr", L"6", L"1"}), ended[0].inserts) << c.name;
    }
  }
}

// A stop control (the handler sets the clock's stop event) while a start is held back: the pause
// it falls into ends, the loop with it, and nothing more is started.
TEST_F(WatchLoopTest, AStopEndsABackoffWaitAtOnce) {
  host.lifetime = [](size_t) { return 1000; };
  settings.values[static_cast<size_t>(Setting::kProbePeriodSeconds)] = 0;
  ULONGLONG stop_at = 0;
  const ULONGLONG end = host.now + 60 * 60000;
  std::atomic<DWORD> state{SERVICE_RUNNING};
  host.on_sleep = [&](DWORD) {
    if (!stop_at && !sink.Of(MSG_HOST_RESTART_BACKED_OFF).empty()) {
      stop_at = host.now;
      SetEvent(host.StopEvent());
    }
    if (host.now >= end) state.store(SERVICE_STOPPED);
  };
  kova_monitor::WatchLoop loop(host, host, processes, nullptr, settings);
  kova_monitor::run_watch_loop(loop, state, kova_monitor::MonitorEvents());
  ASSERT_NE(0u, stop_at) << "no back-off began";
  EXPECT_EQ(stop_at, host.now) << "the loop went on after the stop";
  EXPECT_EQ(4u, host.start_times.size());
  EXPECT_EQ("Sleep 5000", host.calls.back());
}

TEST(RestartWait, ThreeAtOnceThenTheBackoffFromTenSecondsToFiveMinutes) {
  const DWORD expected[] = {0, 0, 0, 0, 10000, 20000, 40000, 80000, 160000, 300000, 300000};
  for (DWORD n = 0; n < sizeof expected / sizeof expected[0]; ++n)
    EXPECT_EQ(expected[n], kova_monitor::RestartWait(n)) << n;
  EXPECT_EQ(300000u, kova_monitor::RestartWait(0xFFFFFFFFu));
}

}  // namespace
