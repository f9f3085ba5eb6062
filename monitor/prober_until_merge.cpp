// Temporary stand-in for kova_probe::MakeSystemProber until the probe's own room is merged; delete this file then.
// It lists no port and fails every probe, so that the monitor judges nothing meanwhile.
#include "probe/host_prober.h"

namespace kova_probe {

namespace {

class NoProber final : public HostProber {
 public:
  std::vector<uint16_t> ListeningPorts(DWORD /*process_id*/) override { return {}; }
  ProbeOutcome Probe(uint16_t /*port*/, DWORD /*timeout_ms*/, HANDLE /*stop*/) override {
    return {ProbeVerdict::kFailed, "no probe in this build"};
  }
};

}  // namespace

std::unique_ptr<HostProber> MakeSystemProber() { return std::make_unique<NoProber>(); }

}  // namespace kova_probe
