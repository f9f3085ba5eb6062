// The liveness probe's judgement of the host, driven by the probes' verdicts and the time they
// are given (no clock of its own, no system call): which ports count, when the host is hung,
// and whether a restart for a hang may act now, must wait (back-off), or is paused.
//
// A port counts only after it passed a probe since the host's latest start (a new process id,
// or a start the monitor saw). A port that ever answered the Ping is judged by the full probe;
// one that only ever passed the handshake, by the handshake alone. The host is hung when every
// counted port has failed `failure_threshold` probes in a row; with no counted port nothing is
// judged (said once per start).
//
// Restarts for a hang back off (kHangBackoff by their count in a row, which 10 minutes of
// answering or 10 minutes without one resets) and pause after kHangPauseRestarts within
// kHangPauseWindowMs, until the host answered or kHangPauseWindowMs passed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "backoff.h"
#include "probe/host_prober.h"

namespace kova_monitor {

constexpr DWORD kHangResetMs = 10 * 60 * 1000;
constexpr DWORD kHangPauseRestarts = 5;
constexpr DWORD kHangPauseWindowMs = 30 * 60 * 1000;

// What a finished round of probes (one probe of each port) leads to.
struct Judgement {
  enum class Kind {
    kNoPortYet,       // no port has passed a probe since the host started
    kNoPortAnswered,  // the same, said once per start (a record)
    kAnswering,       // some counted port passed, or has not failed often enough
    kAnsweringAgain,  // answering after a hang was judged or acted upon (a record)
    kBackingOff,      // hung, but the back-off has not passed yet
    kHung,            // hung: act now
    kPaused,          // hung, but restarts for a hang are paused: said once per pause (a record)
    kStillPaused,     // hung while paused
  };
  Kind kind = Kind::kNoPortYet;
  uint16_t port = 0;     // kHung...: the port that failed longest; kAnsweringAgain: one that passed
  DWORD failures = 0;    // its failures in a row
  DWORD restarts = 0;    // kPaused: restarts for a hang within the window
  DWORD wait_ms = 0;     // kBackingOff: how long the back-off still lasts
};

class HangJudge {
 public:
  explicit HangJudge(DWORD failure_threshold) : m_threshold(failure_threshold ? failure_threshold : 1) {}

  // The host runs as `pid` (from its status). A process id other than the last one is a new
  // start: no port counts any more.
  void HostRunning(DWORD pid);
  // The host was started (by the loop or after a hang): a new start, whatever its process id.
  void HostStarted();
  // The ports to probe in the next round: those listed for the host, and every counted one
  // (a hung host may have stopped listening), ascending, each once.
  std::vector<uint16_t> PortsToProbe(const std::vector<uint16_t>& listed) const;
  // One probe's verdict.
  void Probed(uint16_t port, kova_probe::ProbeVerdict verdict);
  // After a round of probes, at `now_ms`.
  Judgement Judge(ULONGLONG now_ms);
  // The host was restarted for a hang at `now_ms` (stopped, or its process ended).
  void RestartedForHang(ULONGLONG now_ms);

  DWORD pid() const { return m_pid; }

 private:
  struct Port {
    bool ponged = false;  // ever answered the Ping since the start
    bool passed = false;  // passed a probe since the start: it counts
    DWORD failures = 0;   // in a row
    bool passed_this_round = false;
  };
  void NewStart();

  DWORD m_threshold;
  DWORD m_pid = 0;
  std::map<uint16_t, Port> m_ports;
  bool m_no_port_said = false;
  bool m_hang_seen = false;            // a hang was judged since the host last answered
  bool m_answering = false;            // the last round answered
  ULONGLONG m_answering_since = 0;
  DWORD m_in_a_row = 0;                // restarts for a hang in the current run
  ULONGLONG m_last_restart = 0;
  std::deque<ULONGLONG> m_restarts;    // times of restarts for a hang within the window
  bool m_paused = false;
  ULONGLONG m_paused_since = 0;
  bool m_waiting = false;              // a back-off is running
  ULONGLONG m_act_at = 0;
};

}  // namespace kova_monitor
