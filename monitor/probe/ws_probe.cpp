// One WebSocket liveness probe of one port (see ws_probe.h).
#include "ws_probe.h"

#include <cstring>
#include <string>

#include "ws_frame.h"
#include "ws_handshake.h"

namespace kova_probe {

namespace {

// "3 s" for whole seconds, "2500 ms" otherwise.
std::string Budget(DWORD timeout_ms) {
  if (timeout_ms % 1000 == 0) return std::to_string(timeout_ms / 1000) + " s";
  return std::to_string(timeout_ms) + " ms";
}

// What a failed step means, for the record: `during` names the step ("the handshake").
std::string Describe(const IoResult& r, const char* during, DWORD timeout_ms) {
  switch (r.status) {
    case IoStatus::kRefused:
      return "connection refused (" + std::to_string(r.error) + ")";
    case IoStatus::kClosed:
      return std::string("connection closed during ") + during;
    case IoStatus::kReset:
      return std::string("connection reset during ") + during + " (" + std::to_string(r.error) +
             ")";
    case IoStatus::kTimedOut:
      return std::string("no answer within ") + Budget(timeout_ms) + " (" + during + ")";
    case IoStatus::kStopped:
      return "stopped";
    case IoStatus::kOk:
    case IoStatus::kError:
      break;
  }
  return std::string("socket error ") + std::to_string(r.error) + " during " + during;
}

ProbeOutcome Outcome(ProbeVerdict verdict, std::string detail) {
  ProbeOutcome o;
  o.verdict = verdict;
  o.detail = std::move(detail);
  return o;
}

// The random bytes of one probe: the key's nonce, the Ping's payload and two masking keys.
struct ProbeRandom {
  std::uint8_t nonce[16];
  std::uint8_t ping[kPingPayloadBytes];
  kova_ws::MaskKey ping_mask;
  kova_ws::MaskKey close_mask;
};

}  // namespace

ProbeOutcome RunProbe(ProbeTransport& transport, RandomSource& random, std::uint16_t port,
                      DWORD timeout_ms, HANDLE stop) {
  ProbeRandom r;
  std::uint8_t bytes[sizeof r.nonce + sizeof r.ping + 8];
  if (!random.Fill(bytes, sizeof bytes)) {
    return Outcome(ProbeVerdict::kFailed, "no random bytes from the system");
  }
  std::memcpy(r.nonce, bytes, sizeof r.nonce);
  std::memcpy(r.ping, bytes + 16, sizeof r.ping);
  std::memcpy(r.ping_mask.bytes, bytes + 16 + sizeof r.ping, 4);
  std::memcpy(r.close_mask.bytes, bytes + 20 + sizeof r.ping, 4);

  std::unique_ptr<ProbeConnection> connection;
  IoResult io = transport.Connect(port, timeout_ms, stop, &connection);
  if (io.status != IoStatus::kOk || !connection) {
    return Outcome(ProbeVerdict::kFailed, Describe(io, "the connect", timeout_ms));
  }

  // The handshake: our request, then the answer's head, at most kMaxResponseHead bytes.
  const std::string key = kova_ws::ClientKey(r.nonce);
  io = connection->Send(kova_ws::OpeningRequest("127.0.0.1:" + std::to_string(port), "/", key));
  if (io.status != IoStatus::kOk) {
    return Outcome(ProbeVerdict::kFailed, Describe(io, "the handshake", timeout_ms));
  }
  std::string received;
  std::size_t head_end = 0;
  while ((head_end = kova_ws::FindHeadEnd(received)) == 0) {
    if (received.size() > kova_ws::kMaxResponseHead) {
      return Outcome(
          ProbeVerdict::kFailed,
          "handshake answer longer than " + std::to_string(kova_ws::kMaxResponseHead) + " bytes");
    }
    io = connection->Receive(&received);
    if (io.status != IoStatus::kOk) {
      return Outcome(ProbeVerdict::kFailed, Describe(io, "the handshake", timeout_ms));
    }
  }
  if (head_end > kova_ws::kMaxResponseHead) {
    return Outcome(ProbeVerdict::kFailed, "handshake answer longer than " +
                                              std::to_string(kova_ws::kMaxResponseHead) + " bytes");
  }
  const kova_ws::UpgradeAnswer answer =
      kova_ws::CheckUpgradeAnswer(received.substr(0, head_end), key);
  if (!answer.ok) return Outcome(ProbeVerdict::kFailed, "handshake: " + answer.why);

  // From here on the port speaks WebSocket: what is missing now is the Pong only.
  const std::string ping(reinterpret_cast<const char*>(r.ping), sizeof r.ping);
  io = connection->Send(kova_ws::EncodeFrame(kova_ws::Opcode::kPing, ping, r.ping_mask));
  if (io.status != IoStatus::kOk) {
    return Outcome(ProbeVerdict::kHandshakeOnly, Describe(io, "the ping", timeout_ms));
  }
  kova_ws::FrameDecoder decoder(kMaxSkippedMessage, kova_ws::Role::kClient);
  std::string pending = received.substr(head_end);
  for (;;) {
    std::size_t at = 0;
    while (at < pending.size()) {
      kova_ws::WsEvent event;
      at += decoder.Feed(reinterpret_cast<const std::uint8_t*>(pending.data()) + at,
                         pending.size() - at, &event);
      switch (event.kind) {
        case kova_ws::WsEvent::kPong:
          // A Pong to some other Ping (or an unasked one) does not count.
          if (event.payload != ping) break;
          // Done: say goodbye and let the connection go; the server's answering Close is not
          // waited for.
          connection->Send(
              kova_ws::EncodeClose(kova_ws::kCloseNormal, std::string(), r.close_mask));
          return Outcome(ProbeVerdict::kAnswered, std::string());
        case kova_ws::WsEvent::kClose:
          return Outcome(ProbeVerdict::kHandshakeOnly, "closed by the server before the pong");
        case kova_ws::WsEvent::kFail:
          return Outcome(ProbeVerdict::kHandshakeOnly,
                         std::string("bad frame from the server: ") + event.why);
        default:  // text, binary, the server's own Ping: not what the probe waits for
          break;
      }
    }
    pending.clear();
    io = connection->Receive(&pending);
    if (io.status != IoStatus::kOk) {
      return Outcome(ProbeVerdict::kHandshakeOnly, Describe(io, "the ping", timeout_ms));
    }
  }
}

}  // namespace kova_probe
