// The watch loop of "KOVAWsCoreSvr": every kWatchPeriodMs one attempt (start_service_and_wait:
// re-enable a disabled host, start a stopped one), and in the pause after it the liveness probe
// when it is due. Each step returns what happened; the records are written from that
// (RecordWatchOutcome in monitor_records.h), so the loop itself writes nothing.
//
// Threading: the probe runs on the loop's own thread, inside the pause. A probe of a port is
// begun only while its whole timeout fits into what is left of the pause (ports that do not fit
// are probed in the next pause), so the pause is never longer than kWatchPeriodMs and the 5 s
// cadence of the attempts is kept. Only an action on a hung host (a stop, an end and a start)
// takes longer, and it is itself a restart of the host. The clock's stop event ends the pause,
// a probe and every wait at once.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "hang_judge.h"
#include "monitor_settings.h"
#include "probe/host_prober.h"
#include "process_api.h"
#include "service_ops.h"

namespace kova_monitor {

// Pause after each attempt of the watch loop.
constexpr DWORD kWatchPeriodMs = 5000;

struct WatchEvent {
  enum class Kind {
    kNotRegistered,     // the host is not registered (once until it is registered again)
    kReEnabled,         // found disabled and set back to automatic: start_type
    kStarted,           // found not running and started: seen_running, since_running_ms
    kStartFailed,       // a start request failed: error
    kNoPortAnswered,    // no port answered since the host started: pid (once per start)
    kHungStopped,       // hung (port, failures, pid) and stopped: seconds
    kHungEnded,         // hung (port, failures, pid), did not stop, its process ended: seconds
    kHungNotBroughtDown,// hung (port, failures, pid), but neither stopped nor ended: error
    kHangPaused,        // hung, restarts for a hang paused: restarts within window_minutes
    kAnsweringAgain,    // the host answers again on `port`
  };
  Kind kind;
  DWORD start_type = 0;
  DWORD error = ERROR_SUCCESS;
  bool seen_running = false;
  ULONGLONG since_running_ms = 0;
  uint16_t port = 0;
  DWORD failures = 0;
  DWORD pid = 0;
  DWORD seconds = 0;
  DWORD restarts = 0;
  DWORD window_minutes = 0;
};

struct WatchOutcome {
  std::vector<WatchEvent> events;
  ULONGLONG at_ms = 0;   // the clock when the step ended (the records' throttle time)
  bool stopped = false;  // the stop event ended the step
};

class WatchLoop {
 public:
  // `prober` nullptr, or ProbePeriodSeconds 0: no probe.
  WatchLoop(ScmApi& scm, Clock& clock, kova_service::ProcessApi& processes,
            kova_probe::HostProber* prober, const MonitorSettings& settings);

  // One start_service_and_wait of the host.
  WatchOutcome Attempt();
  // The kWatchPeriodMs pause, with the probe (and an action on a hung host) when due.
  WatchOutcome Pause();

 private:
  void Probe(ULONGLONG pause_end, WatchOutcome& outcome);
  void ActOn(const Judgement& judgement, WatchOutcome& outcome);

  ScmApi& m_scm;
  Clock& m_clock;
  kova_service::ProcessApi& m_processes;
  kova_probe::HostProber* m_prober;
  MonitorSettings m_settings;
  HangJudge m_judge;
  bool m_missing = false;
  bool m_seen_running = false;
  ULONGLONG m_last_running = 0;
  DWORD m_pid = 0;  // of the host as last found running (0: not running)
  ULONGLONG m_next_probe = 0;
  std::vector<uint16_t> m_round;  // ports of the round under way
  size_t m_next_port = 0;
  ULONGLONG m_round_began = 0;
};

}  // namespace kova_monitor
