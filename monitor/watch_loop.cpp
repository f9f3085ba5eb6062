// The watch loop's steps (see watch_loop.h).
#include "watch_loop.h"

#include "hang_action.h"

namespace kova_monitor {

using kova_probe::ProbeOutcome;
using kova_service::StopOutcome;

// The prober is dropped when ProbePeriodSeconds is 0, so Pause never probes. The back-off is on
// for any RestartBackoff other than 0.
WatchLoop::WatchLoop(ScmApi& scm, Clock& clock, kova_service::ProcessApi& processes,
                     kova_probe::HostProber* prober, const MonitorSettings& settings)
    : m_scm(scm),
      m_clock(clock),
      m_processes(processes),
      m_prober(settings.Get(Setting::kProbePeriodSeconds) ? prober : nullptr),
      m_settings(settings),
      m_judge(settings.Get(Setting::kProbeFailureThreshold)),
      m_backoff(settings.Get(Setting::kRestartBackoff) != 0) {}

// Example: 1 to 3 quick failures give 0, and the start follows at once. The 4th gives BackoffWait
// step 2, the first real back-off wait. The 5th gives step 3.
DWORD RestartWait(DWORD quick_failures) {
  if (quick_failures <= kQuickFailuresAtFullPace) return 0;
  // The first back-off wait is BackoffWait's second step (its first action waits nothing).
  return BackoffWait(kRestartBackoff, quick_failures - kQuickFailuresAtFullPace + 1);
}

bool WatchLoop::MayStart(const StartReport& found, WatchOutcome& outcome) {
  // With back-off off, or with a state other than stopped, the start is never held here.
  if (!m_backoff || found.state != SERVICE_STOPPED) return true;
  if (m_start_made) {
    // Stopped again since the loop's last start: quick when it came within kQuickFailureMs or
    // the host never reported running; a longer run is started again at once.
    m_start_made = false;
    // Example: a start at 100000 ms that is found stopped at 150000 ms is 50000 ms old. That is
    // within 60000 ms, so it is a quick failure.
    if (!m_reached_running || found.queried_at - m_started_at <= kQuickFailureMs) {
      ++m_quick_failures;
      const DWORD wait = RestartWait(m_quick_failures);
      if (wait) {
        // The hold is measured from the time the host was found stopped, not from now.
        m_hold_until = found.queried_at + wait;
        m_backing_off = true;
        WatchEvent e{WatchEvent::Kind::kBackoffBegan};
        e.failures = m_quick_failures;
        e.exit_code = found.exit_code;
        e.service_exit_code = found.service_exit_code;
        e.seconds = wait / 1000;
        outcome.events.push_back(e);
      }
    }
  }
  // m_start_made was cleared above, so the attempts made while the hold runs count no further
  // quick failures. The first attempt at or after m_hold_until clears the hold and lets the start
  // through.
  if (m_hold_until && found.queried_at < m_hold_until) return false;
  m_hold_until = 0;
  return true;
}

void WatchLoop::Running(ULONGLONG at, WatchOutcome& outcome) {
  m_reached_running = true;
  m_hold_until = 0;  // started by someone else meanwhile: nothing left to hold back
  // m_running_since is set only when running follows not-running. The reset below therefore needs
  // one unbroken stretch of kBackoffResetMs.
  if (!m_was_running) m_running_since = at;
  m_was_running = true;
  if (m_quick_failures && at - m_running_since >= kBackoffResetMs) {
    // kBackoffEnded is reported only if a start was actually held back. Quick failures that never
    // reached the hold are forgotten silently.
    if (m_backing_off) {
      WatchEvent e{WatchEvent::Kind::kBackoffEnded};
      e.failures = m_quick_failures;
      outcome.events.push_back(e);
    }
    m_quick_failures = 0;
    m_backing_off = false;
  }
}

WatchOutcome WatchLoop::Attempt() {
  WatchOutcome outcome;
  StartReport r;
  // The gate captures `outcome`, so a kBackoffBegan raised by MayStart lands in this attempt's
  // events.
  start_service_and_wait(m_scm, m_clock, kWatchedServiceName, &r, /*ended_pid=*/0,
                         [&](const StartReport& found) { return MayStart(found, outcome); });
  // Open errors other than these two leave m_missing as it was.
  if (r.open_error == ERROR_SERVICE_DOES_NOT_EXIST) {
    if (!m_missing) outcome.events.push_back({WatchEvent::Kind::kNotRegistered});
    m_missing = true;
  } else if (r.open_error == ERROR_SUCCESS) {
    m_missing = false;  // registered again: a later removal is reported again
  }
  if (r.reenabled) {
    WatchEvent e{WatchEvent::Kind::kReEnabled};
    e.start_type = r.start_type;
    outcome.events.push_back(e);
  }
  if (r.queried && r.state == SERVICE_RUNNING) {
    m_seen_running = true;
    m_last_running = r.queried_at;
    m_pid = r.pid;
    m_judge.HostRunning(r.pid);
    Running(r.queried_at, outcome);
  } else {
    // A pid of 0 keeps Pause from probing. Clearing m_was_running breaks the unbroken-running
    // stretch that the back-off reset needs.
    m_pid = 0;
    m_was_running = false;
  }
  if (r.start_requested) {
    if (r.start_error == ERROR_SUCCESS) {
      WatchEvent e{WatchEvent::Kind::kStarted};
      e.seen_running = m_seen_running;
      // If the host was never seen running, m_last_running is 0 and this is the raw clock value.
      // seen_running is false in that case.
      e.since_running_ms = r.started_at - m_last_running;
      outcome.events.push_back(e);
      m_judge.HostStarted();
      // These three fields arm the next MayStart, which judges this start when the host is found
      // stopped again.
      m_start_made = true;
      m_started_at = r.started_at;
      m_reached_running = false;
      if (r.reached_running) Running(r.started_at, outcome);
    } else if (r.start_error != ERROR_SERVICE_ALREADY_RUNNING) {  // start-pending: coming up
      WatchEvent e{WatchEvent::Kind::kStartFailed};
      e.error = r.start_error;
      outcome.events.push_back(e);
    }
  }
  // For a start, at_ms is the time of the start request rather than the end of the wait.
  outcome.at_ms = r.start_requested ? r.started_at : m_clock.Now();
  return outcome;
}

WatchOutcome WatchLoop::Pause() {
  WatchOutcome outcome;
  // The end is fixed before probing, so probe time counts against the period.
  const ULONGLONG end = m_clock.Now() + kWatchPeriodMs;
  if (m_prober && m_pid) Probe(end, outcome);
  outcome.at_ms = m_clock.Now();
  // The stop event is checked after the probe because the event may be what cut the probe short.
  if (kova_service::IsSet(m_clock.StopEvent())) {
    outcome.stopped = true;
    return outcome;
  }
  const ULONGLONG now = m_clock.Now();
  // A false return from Wait is taken as the stop.
  if (now < end && !m_clock.Wait(static_cast<DWORD>(end - now))) outcome.stopped = true;
  return outcome;
}

void WatchLoop::Probe(ULONGLONG pause_end, WatchOutcome& outcome) {
  ULONGLONG now = m_clock.Now();
  // A new round begins only when none is under way and m_next_probe has passed. It takes the fixed
  // port, or the ports the pid listens on, filtered by the judge.
  if (m_round.empty()) {
    if (now < m_next_probe) return;
    const DWORD fixed = m_settings.Get(Setting::kProbePort);
    const std::vector<uint16_t> listed =
        fixed ? std::vector<uint16_t>{static_cast<uint16_t>(fixed)} : m_prober->ListeningPorts(m_pid);
    m_round = m_judge.PortsToProbe(listed);
    m_next_port = 0;
    m_round_began = now;
  }
  const DWORD timeout_ms = m_settings.Get(Setting::kProbeTimeoutSeconds) * 1000;
  // Example: with 4000 ms left and a 3000 ms timeout, one probe runs. If 800 ms are left after it,
  // the rest waits for the next pause. The check pause_end > now keeps the unsigned subtraction
  // from wrapping.
  while (m_next_port < m_round.size() && pause_end > now && pause_end - now >= timeout_ms) {
    const ProbeOutcome probe = m_prober->Probe(m_round[m_next_port], timeout_ms, m_clock.StopEvent());
    // Returning here leaves m_next_port where it was, so the interrupted port is probed again
    // later.
    if (kova_service::IsSet(m_clock.StopEvent())) return;  // a stop's failure judges nothing
    m_judge.Probed(m_round[m_next_port], probe.verdict);
    ++m_next_port;
    now = m_clock.Now();
  }
  if (m_next_port < m_round.size()) return;  // the rest of the round in the next pause
  m_round.clear();
  // The period runs from the start of one round to the start of the next, not from its end.
  m_next_probe = m_round_began + m_settings.Get(Setting::kProbePeriodSeconds) * 1000ull;
  ActOn(m_judge.Judge(now), outcome);
}

void WatchLoop::ActOn(const Judgement& j, WatchOutcome& outcome) {
  // The event starts as kNoPortAnswered. The fields shared by every kind are filled once here.
  WatchEvent e{WatchEvent::Kind::kNoPortAnswered};
  e.port = j.port;
  e.failures = j.failures;
  e.pid = m_pid;
  switch (j.kind) {
    case Judgement::Kind::kNoPortAnswered:
      outcome.events.push_back(e);
      return;
    case Judgement::Kind::kAnsweringAgain:
      e.kind = WatchEvent::Kind::kAnsweringAgain;
      outcome.events.push_back(e);
      return;
    case Judgement::Kind::kPaused:
      e.kind = WatchEvent::Kind::kHangPaused;
      e.restarts = j.restarts;
      e.window_minutes = kHangPauseWindowMs / 60000;
      outcome.events.push_back(e);
      return;
    case Judgement::Kind::kHung:
      break;
    // Any other judgement raises no event.
    default:
      return;
  }
  const HangActionResult action =
      restart_hung_host(m_scm, m_clock, m_processes, kWatchedServiceName, m_pid,
                        m_settings.Get(Setting::kHangStopWaitSeconds) * 1000);
  if (action.outcome == StopOutcome::kOtherProcess || action.outcome == StopOutcome::kNotRunning ||
      action.outcome == StopOutcome::kCancelled) {
    // It restarted (or stopped) by itself since it was judged: the loop's next attempt sees it.
    m_judge.HostStarted();
    // The pid is cleared so that no probe runs until an attempt finds the host running again.
    m_pid = 0;
    return;
  }
  if (action.outcome == StopOutcome::kStopped || action.outcome == StopOutcome::kEnded) {
    e.kind = action.outcome == StopOutcome::kStopped ? WatchEvent::Kind::kHungStopped
                                                     : WatchEvent::Kind::kHungEnded;
    e.seconds = action.seconds;
    m_judge.RestartedForHang(m_clock.Now());
    m_pid = 0;
    // m_was_running is cleared as well, so the reset stretch starts anew after the restart.
    m_start_made = false;  // the loop stopped it: not a failure of the host
    m_was_running = false;
  } else {
    // Asked to stop, but neither stopped nor ended: counted like a restart, so that the
    // back-off and the pause hold for it too.
    e.kind = WatchEvent::Kind::kHungNotBroughtDown;
    e.error = action.error;
    m_judge.RestartedForHang(m_clock.Now());
  }
  outcome.events.push_back(e);
}

}  // namespace kova_monitor
