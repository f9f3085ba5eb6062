// A probe transport that plays a script instead of a server: what Connect returns, and for each
// Receive either some bytes or how the connection ended. It records every call: the port, the
// budget and the stop event Connect was given, and the bytes of every Send.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "probe_transport.h"

namespace probe_test {

struct ScriptStep {
  kova_probe::IoStatus status = kova_probe::IoStatus::kOk;  // kOk: deliver `bytes`
  std::string bytes;
  int error = 0;
};

inline ScriptStep Deliver(std::string bytes) {
  ScriptStep s;
  s.bytes = std::move(bytes);
  return s;
}

inline ScriptStep End(kova_probe::IoStatus status, int error = 0) {
  ScriptStep s;
  s.status = status;
  s.error = error;
  return s;
}

struct Script {
  ScriptStep connect;             // kOk: connected
  std::vector<ScriptStep> steps;  // one per Receive; past the end: kTimedOut (silence)
  int fail_send_number = 0;       // 1-based Send that fails with fail_send; 0: none
  ScriptStep fail_send;
};

// What the probe did with the transport.
struct Record {
  int connects = 0;
  std::uint16_t port = 0;
  DWORD timeout_ms = 0;
  HANDLE stop = nullptr;
  std::vector<std::string> sent;
  int receives = 0;
};

class ScriptedTransport final : public kova_probe::ProbeTransport {
 public:
  ScriptedTransport(Script script, Record* record)
      : m_script(std::move(script)), m_record(record) {}

  kova_probe::IoResult Connect(std::uint16_t port, DWORD timeout_ms, HANDLE stop,
                               std::unique_ptr<kova_probe::ProbeConnection>* connection) override {
    ++m_record->connects;
    m_record->port = port;
    m_record->timeout_ms = timeout_ms;
    m_record->stop = stop;
    if (m_script.connect.status != kova_probe::IoStatus::kOk) {
      return Result(m_script.connect);
    }
    *connection = std::make_unique<Connection>(&m_script, m_record);
    return Result(m_script.connect);
  }

 private:
  static kova_probe::IoResult Result(const ScriptStep& step) {
    kova_probe::IoResult r;
    r.status = step.status;
    r.error = step.error;
    return r;
  }

  class Connection final : public kova_probe::ProbeConnection {
   public:
    Connection(Script* script, Record* record)
        : m_script(script), m_record(record), m_steps(script->steps.begin(), script->steps.end()) {}
    kova_probe::IoResult Send(const std::string& bytes) override {
      m_record->sent.push_back(bytes);
      if (static_cast<int>(m_record->sent.size()) == m_script->fail_send_number) {
        return Result(m_script->fail_send);
      }
      return Result(ScriptStep());
    }
    kova_probe::IoResult Receive(std::string* received) override {
      ++m_record->receives;
      if (m_steps.empty()) return Result(End(kova_probe::IoStatus::kTimedOut));
      const ScriptStep step = m_steps.front();
      m_steps.pop_front();
      if (step.status == kova_probe::IoStatus::kOk) received->append(step.bytes);
      return Result(step);
    }

   private:
    Script* m_script;
    Record* m_record;
    std::deque<ScriptStep> m_steps;
  };

  Script m_script;
  Record* m_record;
};

}  // namespace probe_test
