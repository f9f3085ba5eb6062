// What the watch loop asks of the liveness probe: the TCP ports on which the host's process
// listens, and one whole WebSocket probe of one of them on the loopback address.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kova_probe {

// What one probe of one port found.
enum class ProbeVerdict {
  kAnswered,       // 101 with the right Sec-WebSocket-Accept, and the Pong to our Ping
  kHandshakeOnly,  // 101 with the right Sec-WebSocket-Accept, but no matching Pong in time
  kFailed,         // refused, reset, a wrong answer, or no good handshake in time
};

struct ProbeOutcome {
  ProbeVerdict verdict = ProbeVerdict::kFailed;
  // A few English words for the records, e.g. "connection refused (10061)", "no answer
  // within 3 s", "wrong Sec-WebSocket-Accept"; empty when the port answered.
  std::string detail;
};

class HostProber {
 public:
  virtual ~HostProber() = default;
  // The TCP ports on which `process_id` listens (IPv4 and IPv6 tables with owner process),
  // ascending, each once. A row whose owner is unknown (0) is never listed.
  virtual std::vector<uint16_t> ListeningPorts(DWORD process_id) = 0;
  // One whole probe of `port` on the loopback address, ended after `timeout_ms`, or at once
  // when `stop` (a manual-reset event, or nullptr) is signalled.
  virtual ProbeOutcome Probe(uint16_t port, DWORD timeout_ms, HANDLE stop) = 0;
};

// The probe the monitor runs with: the system's TCP tables (IPHLPAPI from the system folder)
// and Winsock.
std::unique_ptr<HostProber> MakeSystemProber();

}  // namespace kova_probe
