// The prober the monitor runs with (host_prober.h): the system's TCP tables for the ports,
// Winsock for the connection and the system's strong generator for the key and the masks.
#include <winsock2.h>

#include "host_prober.h"
#include "listening_ports.h"
#include "probe_transport.h"
#include "random_source.h"
#include "ws_probe.h"

namespace kova_probe {

namespace {

class SystemProber final : public HostProber {
 public:
  SystemProber()
      : m_tables(SystemListenerTableReader()),
        m_transport(MakeWinsockTransport()),
        m_random(MakeSystemRandom()) {
    WSADATA wsa;
    m_winsock = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
  }
  ~SystemProber() override {
    if (m_winsock) WSACleanup();
  }
  SystemProber(const SystemProber&) = delete;
  SystemProber& operator=(const SystemProber&) = delete;

  // Neither call lets an exception (an allocation that failed) out into the watch loop: no
  // ports, or a failed probe, instead.
  std::vector<uint16_t> ListeningPorts(DWORD process_id) override {
    try {
      return ListeningPortsOf(process_id, m_tables);
    } catch (...) {
      return {};
    }
  }

  ProbeOutcome Probe(uint16_t port, DWORD timeout_ms, HANDLE stop) override {
    if (!m_winsock) {
      ProbeOutcome o;
      o.detail = "Winsock not available";
      return o;
    }
    try {
      return RunProbe(*m_transport, *m_random, port, timeout_ms, stop);
    } catch (...) {
      ProbeOutcome o;
      o.detail = "internal error";
      return o;
    }
  }

 private:
  const ListenerTableReader m_tables;
  const std::unique_ptr<ProbeTransport> m_transport;
  const std::unique_ptr<RandomSource> m_random;
  bool m_winsock = false;
};

}  // namespace

std::unique_ptr<HostProber> MakeSystemProber() { return std::make_unique<SystemProber>(); }

}  // namespace kova_probe
