// One WebSocket liveness probe of one port, as a client would make it: the opening handshake
// (checked 101 and Sec-WebSocket-Accept), a masked Ping with a random payload, the Pong with
// the same payload, and a masked Close.
#pragma once

#include <windows.h>

#include <cstdint>

#include "host_prober.h"
#include "probe_transport.h"
#include "random_source.h"

namespace kova_probe {

// Bytes of the Ping's random payload.
constexpr std::size_t kPingPayloadBytes = 12;
// Largest data message of the server's that the probe reads past while it waits for the Pong.
constexpr std::size_t kMaxSkippedMessage = 64 * 1024;

// Runs one probe of `port` through `transport` within `timeout_ms` (connect to Close), ended at
// once when `stop` is set. kAnswered: the Pong came back; kHandshakeOnly: the handshake was good
// but no matching Pong came (in time, or before the server closed); kFailed otherwise. The
// detail is a fixed English text with numbers only: nothing the server sent reaches it.
ProbeOutcome RunProbe(ProbeTransport& transport, RandomSource& random, std::uint16_t port,
                      DWORD timeout_ms, HANDLE stop);

}  // namespace kova_probe
