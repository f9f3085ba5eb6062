// The probe's judgement (see hang_judge.h).
#include "hang_judge.h"

#include <algorithm>

namespace kova_monitor {

using kova_probe::ProbeVerdict;

void HangJudge::NewStart() {
  m_ports.clear();
  m_no_port_said = false;
  m_waiting = false;
}

void HangJudge::HostRunning(DWORD pid) {
  if (pid != m_pid) {
    m_pid = pid;
    NewStart();
  }
}

void HangJudge::HostStarted() {
  m_pid = 0;  // the next process id seen is this start's
  NewStart();
}

std::vector<uint16_t> HangJudge::PortsToProbe(const std::vector<uint16_t>& listed) const {
  std::vector<uint16_t> ports(listed);
  for (const auto& entry : m_ports) {
    if (entry.second.passed) ports.push_back(entry.first);
  }
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  ports.erase(std::remove(ports.begin(), ports.end(), uint16_t{0}), ports.end());
  return ports;
}

void HangJudge::Probed(uint16_t port, ProbeVerdict verdict) {
  Port& p = m_ports[port];
  if (verdict == ProbeVerdict::kAnswered) p.ponged = true;
  // A port that ever answered the Ping is held to it; one that never did, to the handshake.
  const bool pass = verdict == ProbeVerdict::kAnswered ||
                    (verdict == ProbeVerdict::kHandshakeOnly && !p.ponged);
  if (pass) {
    p.passed = true;
    p.failures = 0;
    p.passed_this_round = true;
  } else if (p.passed) {
    ++p.failures;
  }
}

Judgement HangJudge::Judge(ULONGLONG now_ms) {
  Judgement j;
  // Restarts older than the window no longer count towards the pause.
  while (!m_restarts.empty() && now_ms - m_restarts.front() >= kHangPauseWindowMs)
    m_restarts.pop_front();

  const Port* worst = nullptr;
  uint16_t worst_port = 0;
  bool any_counted = false;
  bool all_failed = true;
  uint16_t passed_port = 0;
  for (auto& entry : m_ports) {
    Port& p = entry.second;
    if (p.passed_this_round && !passed_port) passed_port = entry.first;
    p.passed_this_round = false;
    if (!p.passed) continue;
    any_counted = true;
    if (p.failures < m_threshold) all_failed = false;
    if (!worst || p.failures > worst->failures) {
      worst = &p;
      worst_port = entry.first;
    }
  }

  if (!any_counted) {
    m_answering = false;
    j.kind = m_no_port_said ? Judgement::Kind::kNoPortYet : Judgement::Kind::kNoPortAnswered;
    m_no_port_said = true;
    return j;
  }
  if (!all_failed) {
    if (!m_answering) m_answering_since = now_ms;
    m_answering = true;
    m_waiting = false;
    // Ten minutes of answering end a run of restarts.
    if (now_ms - m_answering_since >= kHangResetMs) m_in_a_row = 0;
    const bool again = m_hang_seen && passed_port != 0;
    if (again) {
      m_hang_seen = false;
      // A host that answers again may be acted upon again.
      if (m_paused) {
        m_paused = false;
        m_restarts.clear();
      }
      j.kind = Judgement::Kind::kAnsweringAgain;
      j.port = passed_port;
    } else {
      j.kind = Judgement::Kind::kAnswering;
    }
    return j;
  }

  // Hung.
  m_answering = false;
  m_hang_seen = true;
  j.port = worst_port;
  j.failures = worst->failures;
  if (m_paused && now_ms - m_paused_since >= kHangPauseWindowMs) {
    m_paused = false;  // the pause has lasted its window
    m_restarts.clear();
  }
  if (m_paused) {
    j.kind = Judgement::Kind::kStillPaused;
    return j;
  }
  if (m_restarts.size() >= kHangPauseRestarts) {
    m_paused = true;
    m_paused_since = now_ms;
    m_waiting = false;
    j.kind = Judgement::Kind::kPaused;
    j.restarts = static_cast<DWORD>(m_restarts.size());
    return j;
  }
  if (!m_waiting) {
    // A hang more than the reset time after the last restart starts a new run.
    if (m_in_a_row && now_ms - m_last_restart >= kHangResetMs) m_in_a_row = 0;
    m_waiting = true;
    m_act_at = now_ms + BackoffWait(kHangBackoff, m_in_a_row + 1);
  }
  if (now_ms < m_act_at) {
    j.kind = Judgement::Kind::kBackingOff;
    j.wait_ms = static_cast<DWORD>(m_act_at - now_ms);
    return j;
  }
  j.kind = Judgement::Kind::kHung;
  return j;
}

void HangJudge::RestartedForHang(ULONGLONG now_ms) {
  ++m_in_a_row;
  m_last_restart = now_ms;
  m_restarts.push_back(now_ms);
  m_waiting = false;
  HostStarted();
}

}  // namespace kova_monitor
