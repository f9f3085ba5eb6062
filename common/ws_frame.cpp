// WebSocket framing for both ends of a connection (see ws_frame.h).
#include "ws_frame.h"

#include <algorithm>

namespace kova_ws {

namespace {

constexpr std::uint8_t kFinBit = 0x80;
// RSV1 to RSV3 in the first byte; Feed fails any frame with one of them set.
constexpr std::uint8_t kReservedBits = 0x70;
constexpr std::uint8_t kOpcodeBits = 0x0F;
// In the second byte, the mask bit shares the byte with the 7-bit length.
constexpr std::uint8_t kMaskBit = 0x80;
// Length values 126 and 127 announce a 16-bit or 64-bit extended length that follows.
constexpr std::uint8_t kLengthBits = 0x7F;
// The limit for control frames; it also caps a close reason at 123 bytes after the two code bytes.
constexpr std::size_t kMaxControlPayload = 125;

bool IsKnownOpcode(std::uint8_t op) {
  // The opcodes are continuation, text, binary, close, ping and pong; any other value fails the
  // frame.
  return op == 0x0 || op == 0x1 || op == 0x2 || op == 0x8 || op == 0x9 || op == 0xA;
}

// Close (0x8), ping (0x9) and pong (0xA) have bit 0x8 set; data opcodes do not.
bool IsControl(Opcode op) { return (static_cast<std::uint8_t>(op) & 0x8) != 0; }

// Codes a client may put in its close frame (1005, 1006 and 1015 are never sent on the wire).
bool IsValidCloseCode(std::uint16_t code) {
  // For example, 1004, 1005 and 2999 are rejected, while 1000 and 4000 pass.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

void PutBigEndian(std::string* out, std::uint64_t value, int bytes) {
  // Most significant byte first: the value 0x1234 with 2 bytes gives 0x12 then 0x34.
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

// Sets m_finished, so later Feed calls consume nothing, and drops any partly gathered message or
// control payload.
void FrameDecoder::Fail(std::uint16_t code, const char* why, WsEvent* event) {
  event->kind = WsEvent::kFail;
  event->code = code;
  event->why = why;
  event->payload.clear();
  m_finished = true;
  m_message.clear();
  m_control.clear();
}

// Runs once m_header holds the whole header; `at` ends at 2, 4 or 10, where the mask key starts
// when the frame is masked.
bool FrameDecoder::AcceptHeader(WsEvent* event) {
  const std::uint8_t b0 = m_header[0];
  const std::uint8_t b1 = m_header[1];
  const std::uint8_t len7 = b1 & kLengthBits;
  std::uint64_t length = len7;
  std::size_t at = 2;
  if (len7 == 126) {
    // The 16-bit length, big-endian: bytes 0x01 0x00 give 256.
    length = (std::uint64_t{m_header[2]} << 8) | m_header[3];
    at = 4;
  } else if (len7 == 127) {
    length = 0;
    for (int i = 0; i < 8; ++i) length = (length << 8) | m_header[2 + i];
    at = 10;
    // A 64-bit length must have its top bit clear; a frame with it set is refused rather than
    // read.
    if (length >> 63) {
      Fail(kCloseProtocolError, "frame length with the top bit set", event);
      return false;
    }
  }
  if (m_masked) std::copy(m_header + at, m_header + at + 4, m_mask);
  m_fin = (b0 & kFinBit) != 0;
  m_opcode = static_cast<Opcode>(b0 & kOpcodeBits);

  if (!IsControl(m_opcode)) {
    // The whole message must fit the limit: this frame plus the fragments before it.
    const std::uint64_t room = m_max_message - std::min(m_message.size(), m_max_message);
    if (length > room) {
      Fail(kCloseTooBig, "message too big", event);
      return false;
    }
    // Text or binary starts a new message; a continuation keeps appending to the buffer it left.
    if (m_opcode == Opcode::kText || m_opcode == Opcode::kBinary) {
      m_message.clear();
      m_in_message = true;
      m_message_opcode = m_opcode;
    }
  }
  m_payload_left = length;
  m_payload_index = 0;
  return true;
}

void FrameDecoder::FinishFrame(WsEvent* event) {
  if (!IsControl(m_opcode)) {
    if (m_fin) {
      // The kind comes from the message's first frame, because continuation frames carry opcode 0.
      event->kind = m_message_opcode == Opcode::kBinary ? WsEvent::kBinary : WsEvent::kText;
      event->payload = std::move(m_message);
      m_message.clear();
      m_in_message = false;
    }
    return;
  }
  std::string payload = std::move(m_control);
  m_control.clear();
  switch (m_opcode) {
    case Opcode::kPing:
      event->kind = WsEvent::kPing;
      event->payload = std::move(payload);
      return;
    case Opcode::kPong:
      event->kind = WsEvent::kPong;
      event->payload = std::move(payload);
      return;
    default:  // close
      break;
  }
  // An empty close payload is valid and reports code 0.
  if (payload.empty()) {
    event->kind = WsEvent::kClose;
    event->code = 0;
    event->why = "no status code";
    m_finished = true;
    return;
  }
  // A close payload must be empty or hold at least the two code bytes.
  if (payload.size() == 1) {
    Fail(kCloseProtocolError, "close frame with a one-byte payload", event);
    return;
  }
  // The code is big-endian: bytes 0x03 0xE8 give 1000.
  const std::uint16_t code = static_cast<std::uint16_t>(
      (static_cast<std::uint8_t>(payload[0]) << 8) | static_cast<std::uint8_t>(payload[1]));
  if (!IsValidCloseCode(code)) {
    Fail(kCloseProtocolError, "invalid close code", event);
    return;
  }
  event->kind = WsEvent::kClose;
  event->code = code;
  event->payload = payload.substr(2);
  event->why = CloseCodeText(code);
  m_finished = true;
}

// Bytes may arrive split anywhere, because the header bytes, the payload position and the mask
// index persist between calls. Feed returns after the first event, so the caller must feed the
// unused rest again; the event is reset first so kNone means "needs more bytes".
std::size_t FrameDecoder::Feed(const std::uint8_t* data, std::size_t length, WsEvent* event) {
  *event = WsEvent();
  std::size_t used = 0;
  while (!m_finished && used < length) {
    if (!m_in_payload) {
      while (m_header_have < m_header_need && used < length) {
        m_header[m_header_have++] = data[used++];
      }
      // The header is still incomplete: the collected bytes are kept for the next call.
      if (m_header_have < m_header_need) break;
      // The checks run only while exactly the first two bytes are known, so a longer header is not
      // checked again once its remaining bytes arrive.
      if (m_header_have == 2) {
        // The first two bytes decide whether the frame is acceptable at all and how long its
        // header is; refuse early, before any length or payload is read.
        const std::uint8_t b0 = m_header[0];
        const std::uint8_t b1 = m_header[1];
        const std::uint8_t op = b0 & kOpcodeBits;
        const std::uint8_t len7 = b1 & kLengthBits;
        if (b0 & kReservedBits) {
          Fail(kCloseProtocolError, "reserved bits set", event);
          return used;
        }
        if (!IsKnownOpcode(op)) {
          Fail(kCloseProtocolError, "unknown opcode", event);
          return used;
        }
        // A client masks every frame it sends, a server none.
        m_masked = (b1 & kMaskBit) != 0;
        if (m_role == Role::kServer && !m_masked) {
          Fail(kCloseProtocolError, "unmasked client frame", event);
          return used;
        }
        if (m_role == Role::kClient && m_masked) {
          Fail(kCloseProtocolError, "masked server frame", event);
          return used;
        }
        if (IsControl(static_cast<Opcode>(op))) {
          if (!(b0 & kFinBit)) {
            Fail(kCloseProtocolError, "fragmented control frame", event);
            return used;
          }
          if (len7 > kMaxControlPayload) {
            Fail(kCloseProtocolError, "control frame longer than 125 bytes", event);
            return used;
          }
        } else if (op == static_cast<std::uint8_t>(Opcode::kContinuation)) {
          if (!m_in_message) {
            Fail(kCloseProtocolError, "continuation without a message", event);
            return used;
          }
        } else if (m_in_message) {
          Fail(kCloseProtocolError, "new message inside a fragmented one", event);
          return used;
        } else if (op == static_cast<std::uint8_t>(Opcode::kBinary) && m_role == Role::kServer) {
          Fail(kCloseUnsupportedData, "binary frame", event);
          return used;
        }
        // For example, a masked frame with len7 126 needs 2 + 2 + 4 = 8 header bytes.
        m_header_need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + (m_masked ? 4 : 0);
        // An unmasked frame with a 7-bit length has no more header to read.
        if (m_header_need > m_header_have) continue;
      }
      if (!AcceptHeader(event)) return used;
      m_in_payload = true;
    }
    // Payload: unmask into the message or the control frame's buffer, as far as it came.
    std::string& target = IsControl(m_opcode) ? m_control : m_message;
    // The amount taken is bounded by both the payload still owed and the input left.
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(m_payload_left, length - used));
    if (m_masked) {
      for (std::size_t i = 0; i < take; ++i) {
        // m_payload_index runs across calls, so the mask stays aligned when a payload is split:
        // payload byte 5 always uses m_mask[1].
        target.push_back(static_cast<char>(data[used + i] ^ m_mask[m_payload_index++ & 3]));
      }
    } else {
      target.append(reinterpret_cast<const char*>(data + used), take);
    }
    used += take;
    m_payload_left -= take;
    // The header state is reset before FinishFrame, so the next frame starts cleanly whatever
    // event this one yields.
    if (m_payload_left == 0) {
      m_in_payload = false;
      m_header_have = 0;
      m_header_need = 2;
      FinishFrame(event);
      // At most one event per call; a non-final data frame yields none, and the loop goes on.
      if (event->kind != WsEvent::kNone) return used;
    }
  }
  return used;
}

namespace {

// The header and payload of one final frame; masked with *mask when it is given.
std::string Encode(Opcode opcode, const std::string& payload, const MaskKey* mask) {
  std::string frame;
  // 14 bytes is the largest header: 2 bytes, an 8-byte length and a 4-byte key.
  frame.reserve(payload.size() + 14);
  // Every frame is final; the encoder never fragments.
  frame.push_back(static_cast<char>(kFinBit | static_cast<std::uint8_t>(opcode)));
  const std::uint8_t mask_bit = mask ? kMaskBit : 0;
  const std::uint64_t n = payload.size();
  // For example, a 300-byte payload gets 126, then 0x01 0x2C.
  if (n < 126) {
    frame.push_back(static_cast<char>(mask_bit | n));
  } else if (n <= 0xFFFF) {
    frame.push_back(static_cast<char>(mask_bit | 126));
    PutBigEndian(&frame, n, 2);
  } else {
    frame.push_back(static_cast<char>(mask_bit | 127));
    PutBigEndian(&frame, n, 8);
  }
  if (!mask) return frame + payload;
  frame.append(reinterpret_cast<const char*>(mask->bytes), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // Each payload byte is XORed with the key byte at its index modulo 4, the same rule the
    // decoder uses to unmask.
    frame.push_back(static_cast<char>(payload[i] ^ mask->bytes[i & 3]));
  }
  return frame;
}

std::string ClosePayload(std::uint16_t code, const std::string& reason) {
  std::string payload;
  // Code 0 gives an empty payload, with neither code nor reason; otherwise the reason is cut to
  // 123 bytes so the payload fits the 125-byte control limit.
  if (code != 0) {
    PutBigEndian(&payload, code, 2);
    payload += reason.substr(0, kMaxControlPayload - 2);
  }
  return payload;
}

}  // namespace

std::string EncodeFrame(Opcode opcode, const std::string& payload) {
  return Encode(opcode, payload, nullptr);
}

// The masked forms are for frames a client sends, since the decoder requires clients to mask and
// servers not to.
std::string EncodeFrame(Opcode opcode, const std::string& payload, const MaskKey& mask) {
  return Encode(opcode, payload, &mask);
}

std::string EncodeClose(std::uint16_t code, const std::string& reason) {
  return Encode(Opcode::kClose, ClosePayload(code, reason), nullptr);
}

std::string EncodeClose(std::uint16_t code, const std::string& reason, const MaskKey& mask) {
  return Encode(Opcode::kClose, ClosePayload(code, reason), &mask);
}

// The texts are string literals and stay valid for the whole program; any code not listed gives
// "other".
const char* CloseCodeText(std::uint16_t code) {
  switch (code) {
    case 0:
      return "no status code";
    case kCloseNormal:
      return "normal closure";
    case kCloseGoingAway:
      return "going away";
    case kCloseProtocolError:
      return "protocol error";
    case kCloseUnsupportedData:
      return "unsupported data";
    case 1007:
      return "invalid payload data";
    case 1008:
      return "policy violation";
    case kCloseTooBig:
      return "message too big";
    case 1010:
      return "mandatory extension";
    case 1011:
      return "internal error";
    default:
      return "other";
  }
}

}  // namespace kova_ws
