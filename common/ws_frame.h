// WebSocket framing (RFC 6455) without sockets, for both ends of a connection: a decoder that
// turns the bytes the peer sent into whole messages and control frames, checking every header
// before its payload is read, and the encoder of this end's frames (a server's unmasked, a
// client's masked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kova_ws {

enum class Opcode : std::uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

// Which end of the connection the decoder or encoder works for. A server reads masked frames
// and sends unmasked ones; a client the other way round.
enum class Role { kServer, kClient };

// Close codes sent by either end.
constexpr std::uint16_t kCloseNormal = 1000;
constexpr std::uint16_t kCloseGoingAway = 1001;
constexpr std::uint16_t kCloseProtocolError = 1002;
constexpr std::uint16_t kCloseUnsupportedData = 1003;
constexpr std::uint16_t kCloseTooBig = 1009;

// What one call of FrameDecoder::Feed completed.
struct WsEvent {
  enum Kind {
    kNone,    // more bytes are needed
    kText,    // a whole text message (fragments joined) in payload
    kBinary,  // a whole binary message in payload (client role only: the server refuses them)
    kPing,    // payload is the ping's application data, to be sent back in a pong
    kPong,    // payload is the pong's data
    kClose,   // the peer closes: code (0 when it gave none) and reason in payload
    kFail,    // the peer broke the protocol: answer with a close frame carrying code
  };
  Kind kind = kNone;
  std::string payload;
  std::uint16_t code = 0;
  const char* why = "";  // kFail and kClose: a short text for the log
};

// Decodes the frames the peer of one connection sends. After a kClose or kFail event the
// connection is over and the decoder consumes nothing more.
//   Role::kServer  the peer is a client: every frame must be masked; binary messages are
//                  refused (1003), as the host hands only text to the plug-in.
//   Role::kClient  the peer is a server: a masked frame is refused; binary messages are
//                  delivered as kBinary.
class FrameDecoder {
 public:
  // max_message: the largest data message (all fragments together) accepted, in bytes.
  explicit FrameDecoder(std::size_t max_message, Role role = Role::kServer)
      : m_max_message(max_message), m_role(role) {}

  // Consumes bytes up to and including the end of the next event and returns how many it took;
  // *event is that event, or kNone when all `length` bytes were taken without completing one.
  // Call again with the rest. A frame whose header claims more than the limit fails as soon as
  // its length is known: its payload is neither awaited nor stored.
  std::size_t Feed(const std::uint8_t* data, std::size_t length, WsEvent* event);

  bool finished() const { return m_finished; }

 private:
  // Checks a complete header; fills *event and returns false when the frame is refused.
  bool AcceptHeader(WsEvent* event);
  // The current frame's payload is complete: produces its event, if any.
  void FinishFrame(WsEvent* event);
  void Fail(std::uint16_t code, const char* why, WsEvent* event);

  const std::size_t m_max_message;
  const Role m_role;
  bool m_finished = false;

  // Header of the frame being read.
  std::uint8_t m_header[14] = {};
  std::size_t m_header_have = 0;
  std::size_t m_header_need = 2;
  bool m_fin = false;
  Opcode m_opcode = Opcode::kContinuation;
  bool m_masked = false;
  std::uint8_t m_mask[4] = {};
  std::uint64_t m_payload_left = 0;
  std::uint64_t m_payload_index = 0;
  bool m_in_payload = false;

  std::string m_control;      // payload of the control frame being read
  std::string m_message;      // data message being assembled
  bool m_in_message = false;  // a data message was started and its final fragment not seen
  Opcode m_message_opcode = Opcode::kText;  // kText or kBinary: what the message's first frame said
};

// The masking key of one client frame: 4 bytes, from a strong random source for each frame.
struct MaskKey {
  std::uint8_t bytes[4];
};

// One final frame with the shortest length form: a server's (unmasked), or with `mask` a
// client's (the mask bit set, the key, the payload masked with it).
std::string EncodeFrame(Opcode opcode, const std::string& payload);
std::string EncodeFrame(Opcode opcode, const std::string& payload, const MaskKey& mask);
// A close frame; code 0 gives an empty payload (no status), otherwise the code and the reason
// (cut to fit the 125 bytes of a control frame). With `mask`: a client's.
std::string EncodeClose(std::uint16_t code, const std::string& reason = std::string());
std::string EncodeClose(std::uint16_t code, const std::string& reason, const MaskKey& mask);

// A text for a close code, for the log: "message too big" for 1009 and so on.
const char* CloseCodeText(std::uint16_t code);

}  // namespace kova_ws
