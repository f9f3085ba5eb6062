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
//
// Restart back-off (RestartBackoff 1, the default): a start the loop made is quick-failed when
// the loop finds the host stopped again within kQuickFailureMs of it, or when the host never
// reported running after it. The first kQuickFailuresAtFullPace quick failures in a row are
// started again at once, as every stop is; from the next one on the start waits
// BackoffWait(kRestartBackoff, ...): 10 s, 20 s, 40 s ... 300 s from the time the host was found
// stopped. The attempts keep their 5 s cadence meanwhile (re-enabling, the probe); only the start
// is held back, and a stop control ends the wait with the pause it falls into.
// kBackoffResetMs of running ends the back-off. A host that ran longer than kQuickFailureMs is
// started again at once, whatever came before. RestartBackoff 0: every stop is started again at
// the next attempt, for ever.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "backoff.h"
#include "hang_judge.h"
#include "monitor_settings.h"
#include "probe/host_prober.h"
#include "process_api.h"
#include "service_ops.h"

namespace kova_monitor {

// Pause after each attempt of the watch loop.
constexpr DWORD kWatchPeriodMs = 5000;

// A stop found within this time of a start the loop made is a quick failure.
constexpr ULONGLONG kQuickFailureMs = 60000;
// Quick failures in a row that are started again at once, as any stop.
constexpr DWORD kQuickFailuresAtFullPace = 3;
// The wait before the start after a further quick failure: 10 s, 20 s, 40 s ... 300 s.
constexpr Backoff kRestartBackoff{10000, 300000};
// Running this long ends the back-off and forgets the quick failures.
constexpr ULONGLONG kBackoffResetMs = 10 * 60000;

// The wait before the start that follows the `quick_failures`-th quick failure in a row: 0 for
// the first kQuickFailuresAtFullPace, then kRestartBackoff from its first wait.
DWORD RestartWait(DWORD quick_failures);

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
    kBackoffBegan,      // quick-failed `failures` times in a row (exit_code, service_exit_code):
                        // the next start waits `seconds`
    kBackoffEnded,      // ran kBackoffResetMs after `failures` quick failures: back-off over
  };
  Kind kind;
  DWORD start_type = 0;
  DWORD error = ERROR_SUCCESS;
  DWORD exit_code = 0;
  DWORD service_exit_code = 0;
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
  // The start gate of an attempt: judges a stop after the loop's own start, and holds the start
  // back while a back-off wait runs.
  bool MayStart(const StartReport& found, WatchOutcome& outcome);
  // Notes the host found running (the back-off's reset).
  void Running(ULONGLONG at, WatchOutcome& outcome);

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
  // Restart back-off.
  bool m_backoff;                      // RestartBackoff
  bool m_start_made = false;           // a start of the loop not yet followed by a stop
  ULONGLONG m_started_at = 0;          // ... made at this time ...
  bool m_reached_running = false;      // ... and the host reported running since
  bool m_was_running = false;          // running at the last attempt ...
  ULONGLONG m_running_since = 0;       // ... since this time
  DWORD m_quick_failures = 0;          // in a row
  bool m_backing_off = false;          // a start was held back since the last reset
  ULONGLONG m_hold_until = 0;          // no start before this time (0: none held)
};

}  // namespace kova_monitor
