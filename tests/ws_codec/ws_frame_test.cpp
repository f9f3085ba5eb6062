// The frame decoder and encoder of both ends: tables of byte streams and the events they must
// give, fed at once and byte by byte, for a server (the stand-in host reading a client's masked
// frames) and for a client (the probe reading a server's unmasked ones); refused headers stop
// before their payload; masked client frames as RFC 6455 shows them.
#include "ws_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kova_ws::FrameDecoder;
using kova_ws::WsEvent;

enum LengthForm { kShortest, k16, k64 };
constexpr std::uint64_t kNoClaim = ~std::uint64_t{0};

// A client frame: first byte as given (FIN, RSV, opcode), masked with a fixed key unless
// `masked` is false; `claim` replaces the length written in the header (the payload follows
// as given).
std::string ClientFrame(std::uint8_t first, const std::string& payload, bool masked = true,
                        LengthForm form = kShortest, std::uint64_t claim = kNoClaim) {
  const std::uint64_t n = claim != kNoClaim ? claim : payload.size();
  std::string f(1, static_cast<char>(first));
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  if (form == kShortest && n < 126) {
    f.push_back(static_cast<char>(mask_bit | static_cast<char>(n)));
  } else if (form != k64 && n <= 0xFFFF) {
    f.push_back(static_cast<char>(mask_bit | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xFF));
  } else {
    f.push_back(static_cast<char>(mask_bit | 127));
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  }
  const std::uint8_t key[4] = {0x37, 0xFA, 0x21, 0x3D};
  if (masked) f.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    f.push_back(static_cast<char>(payload[i] ^ (masked ? key[i % 4] : 0)));
  }
  return f;
}

constexpr std::uint8_t kFin = 0x80;
constexpr std::uint8_t kText = 0x1, kCont = 0x0, kBinary = 0x2, kClose = 0x8, kPing = 0x9,
                       kPong = 0xA;

std::string CloseBody(std::uint16_t code, const std::string& reason = "") {
  std::string b;
  b.push_back(static_cast<char>(code >> 8));
  b.push_back(static_cast<char>(code & 0xFF));
  return b + reason;
}

struct Expected {
  WsEvent::Kind kind;
  std::string payload;
  std::uint16_t code;
};

struct Case {
  const char* name;
  std::string stream;
  std::size_t max_message;
  std::vector<Expected> events;
};

std::vector<Expected> Decode(const std::string& stream, std::size_t max, std::size_t chunk,
                             kova_ws::Role role = kova_ws::Role::kServer) {
  FrameDecoder decoder(max, role);
  std::vector<Expected> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t at = 0;
  while (at < stream.size() && !decoder.finished()) {
    const std::size_t end = std::min(stream.size(), at + chunk);
    while (at < end && !decoder.finished()) {
      WsEvent e;
      const std::size_t used = decoder.Feed(bytes + at, end - at, &e);
      at += used;
      if (e.kind != WsEvent::kNone) {
        out.push_back({e.kind, e.payload, e.code});
      } else if (used == 0) {
        ADD_FAILURE() << "Feed took nothing and reported nothing";
        return out;
      }
    }
  }
  return out;
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"text, 7-bit length",
       ClientFrame(kFin | kText, "hello"),
       1024,
       {{WsEvent::kText, "hello", 0}}},
      {"empty text message", ClientFrame(kFin | kText, ""), 1024, {{WsEvent::kText, "", 0}}},
      {"text, 16-bit length",
       ClientFrame(kFin | kText, Repeat('a', 300)),
       1024,
       {{WsEvent::kText, Repeat('a', 300), 0}}},
      {"text, 64-bit length",
       ClientFrame(kFin | kText, Repeat('b', 70000)),
       100000,
       {{WsEvent::kText, Repeat('b', 70000), 0}}},
      {"text exactly at the limit",
       ClientFrame(kFin | kText, Repeat('c', 16)),
       16,
       {{WsEvent::kText, Repeat('c', 16), 0}}},
      {"UTF-8 passes through as bytes",
       ClientFrame(kFin | kText, "\xE4\xB8\xAD\xFF"),
       1024,
       {{WsEvent::kText, "\xE4\xB8\xAD\xFF", 0}}},
      {"fragmented text joined",
       ClientFrame(kText, "Hel") + ClientFrame(kCont, "lo ") + ClientFrame(kFin | kCont, "world"),
       1024,
       {{WsEvent::kText, "Hello world", 0}}},
      {"ping between fragments answered first",
       ClientFrame(kText, "ab") + ClientFrame(kFin | kPing, "p") + ClientFrame(kFin | kCont, "cd"),
       1024,
       {{WsEvent::kPing, "p", 0}, {WsEvent::kText, "abcd", 0}}},
      {"two messages in one read",
       ClientFrame(kFin | kText, "one") + ClientFrame(kFin | kText, "two"),
       1024,
       {{WsEvent::kText, "one", 0}, {WsEvent::kText, "two", 0}}},
      {"ping",
       ClientFrame(kFin | kPing, "are you there"),
       1024,
       {{WsEvent::kPing, "are you there", 0}}},
      {"pong", ClientFrame(kFin | kPong, "x"), 1024, {{WsEvent::kPong, "x", 0}}},
      {"close with code and reason",
       ClientFrame(kFin | kClose, CloseBody(1000, "bye")),
       1024,
       {{WsEvent::kClose, "bye", 1000}}},
      {"close without status", ClientFrame(kFin | kClose, ""), 1024, {{WsEvent::kClose, "", 0}}},
      {"nothing read after close",
       ClientFrame(kFin | kClose, CloseBody(1001)) + ClientFrame(kFin | kText, "late"),
       1024,
       {{WsEvent::kClose, "", 1001}}},
      {"close with a one-byte payload",
       ClientFrame(kFin | kClose, "x"),
       1024,
       {{WsEvent::kFail, "", 1002}}},
      {"close with a reserved code",
       ClientFrame(kFin | kClose, CloseBody(1005)),
       1024,
       {{WsEvent::kFail, "", 1002}}},
      {"unmasked text",
       ClientFrame(kFin | kText, "hello", /*masked=*/false),
       1024,
       {{WsEvent::kFail, "", 1002}}},
      {"binary", ClientFrame(kFin | kBinary, "\x01\x02"), 1024, {{WsEvent::kFail, "", 1003}}},
      {"text over the limit",
       ClientFrame(kFin | kText, Repeat('d', 17)),
       16,
       {{WsEvent::kFail, "", 1009}}},
      {"fragments together over the limit",
       ClientFrame(kText, Repeat('e', 10)) + ClientFrame(kFin | kCont, Repeat('f', 7)),
       16,
       {{WsEvent::kFail, "", 1009}}},
      {"64-bit length with the top bit set",
       ClientFrame(kFin | kText, "", true, k64, std::uint64_t{1} << 63),
       1024,
       {{WsEvent::kFail, "", 1002}}},
      {"reserved bit set",
       ClientFrame(kFin | 0x40 | kText, "x"),
       1024,
       {{WsEvent::kFail, "", 1002}}},
      {"unknown opcode", ClientFrame(kFin | 0x3, "x"), 1024, {{WsEvent::kFail, "", 1002}}},
      {"continuation without a message",
       ClientFrame(kFin | kCont, "x"),
       1024,
       {{WsEvent::kFail, "", 1002}}},
      {"new text inside a fragmented one",
       ClientFrame(kText, "a") + ClientFrame(kFin | kText, "b"),
       1024,
       {{WsEvent::kFail, "", 1002}}},
      {"binary inside a fragmented text",
       ClientFrame(kText, "a") + ClientFrame(kFin | kBinary, "b"),
       1024,
       {{WsEvent::kFail, "", 1002}}},
      {"fragmented ping", ClientFrame(kPing, "x"), 1024, {{WsEvent::kFail, "", 1002}}},
      {"ping longer than 125 bytes",
       ClientFrame(kFin | kPing, Repeat('g', 126)),
       1024,
       {{WsEvent::kFail, "", 1002}}},
  };
  return cases;
}

void ExpectTable(const std::vector<Case>& cases, kova_ws::Role role) {
  for (const Case& c : cases) {
    for (std::size_t chunk : {c.stream.size(), std::size_t{1}, std::size_t{5}}) {
      SCOPED_TRACE(std::string(c.name) + ", fed in pieces of " + std::to_string(chunk));
      const std::vector<Expected> got = Decode(c.stream, c.max_message, chunk, role);
      ASSERT_EQ(got.size(), c.events.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, c.events[i].kind) << "event " << i;
        EXPECT_EQ(got[i].code, c.events[i].code) << "event " << i;
        if (got[i].kind != WsEvent::kFail) {
          EXPECT_EQ(got[i].payload, c.events[i].payload) << "event " << i;
        }
      }
    }
  }
}

TEST(WsFrameDecoder, TableAtOnceAndByteByByte) { ExpectTable(Cases(), kova_ws::Role::kServer); }

// A server's frames, as the client end reads them: unmasked, binary allowed; a masked frame
// breaks the protocol. The control-frame rules are the same as for a client's frames.
std::string ServerFrame(std::uint8_t first, const std::string& payload,
                        LengthForm form = kShortest) {
  return ClientFrame(first, payload, /*masked=*/false, form);
}

TEST(WsFrameDecoderClientRole, TableAtOnceAndByteByByte) {
  const std::vector<Case> cases = {
      {"pong", ServerFrame(kFin | kPong, "probe-1"), 1024, {{WsEvent::kPong, "probe-1", 0}}},
      {"empty pong", ServerFrame(kFin | kPong, ""), 1024, {{WsEvent::kPong, "", 0}}},
      {"text then pong",
       ServerFrame(kFin | kText, "hello") + ServerFrame(kFin | kPong, "p"),
       1024,
       {{WsEvent::kText, "hello", 0}, {WsEvent::kPong, "p", 0}}},
      {"text, 16-bit length",
       ServerFrame(kFin | kText, Repeat('a', 300), k16),
       1024,
       {{WsEvent::kText, Repeat('a', 300), 0}}},
      {"binary message, two fragments",
       ServerFrame(kBinary, "") + ServerFrame(kFin | kCont, ""),
       1024,
       {{WsEvent::kBinary, "", 0}}},
      {"ping from the server", ServerFrame(kFin | kPing, "s"), 1024, {{WsEvent::kPing, "s", 0}}},
      {"close with a code",
       ServerFrame(kFin | kClose, CloseBody(1001, "bye")),
       1024,
       {{WsEvent::kClose, "bye", 1001}}},
      {"masked server frame", ClientFrame(kFin | kPong, "p"), 1024, {{WsEvent::kFail, "", 1002}}},
      {"binary too big",
       ServerFrame(kFin | kBinary, Repeat('b', 200)),
       100,
       {{WsEvent::kFail, "", 1009}}},
      {"fragmented pong", ServerFrame(kPong, "x"), 1024, {{WsEvent::kFail, "", 1002}}},
      {"reserved bits", ServerFrame(kFin | 0x40 | kText, "x"), 1024, {{WsEvent::kFail, "", 1002}}},
      {"unknown opcode", ServerFrame(kFin | 0x3, "x"), 1024, {{WsEvent::kFail, "", 1002}}},
  };
  ExpectTable(cases, kova_ws::Role::kClient);
}

// A frame one end encodes is what the other end decodes: masked client frames through a
// server's decoder, unmasked server frames through a client's, at each length form.
TEST(WsFrameCodec, EachEndDecodesWhatTheOtherEncodes) {
  const kova_ws::MaskKey mask = {{0xA1, 0x00, 0x7F, 0xFE}};
  for (std::size_t size :
       {std::size_t{0}, std::size_t{5}, std::size_t{125}, std::size_t{126}, std::size_t{70000}}) {
    SCOPED_TRACE(size);
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    const std::vector<Expected> at_server =
        Decode(kova_ws::EncodeFrame(kova_ws::Opcode::kText, text, mask), 100000, 7,
               kova_ws::Role::kServer);
    ASSERT_EQ(at_server.size(), 1u);
    EXPECT_EQ(at_server[0].kind, WsEvent::kText);
    EXPECT_EQ(at_server[0].payload, text);
    const std::vector<Expected> at_client = Decode(
        kova_ws::EncodeFrame(kova_ws::Opcode::kText, text), 100000, 7, kova_ws::Role::kClient);
    ASSERT_EQ(at_client.size(), 1u);
    EXPECT_EQ(at_client[0].kind, WsEvent::kText);
    EXPECT_EQ(at_client[0].payload, text);
  }
  const std::vector<Expected> close = Decode(kova_ws::EncodeClose(1000, "done", mask), 1024, 1);
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0].kind, WsEvent::kClose);
  EXPECT_EQ(close[0].code, 1000);
  EXPECT_EQ(close[0].payload, "done");
}

// A header that claims more than the limit is refused as soon as its length is read: the
// decoder takes exactly the header and nothing of what follows, and takes nothing afterwards.
TEST(WsFrameDecoder, OversizedClaimStopsAtTheHeader) {
  struct Claim {
    std::uint64_t length;
    LengthForm form;
    std::size_t header_bytes;
  };
  for (const Claim& claim :
       {Claim{std::uint64_t{1} << 40, k64, 14}, Claim{70000, k64, 14}, Claim{2000, k16, 8}}) {
    SCOPED_TRACE("claimed length " + std::to_string(claim.length));
    const std::string stream =
        ClientFrame(kFin | kText, "", true, claim.form, claim.length) + Repeat('z', 100);
    FrameDecoder decoder(1024);
    WsEvent e;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    EXPECT_EQ(decoder.Feed(bytes, stream.size(), &e), claim.header_bytes);
    EXPECT_EQ(e.kind, WsEvent::kFail);
    EXPECT_EQ(e.code, kova_ws::kCloseTooBig);
    EXPECT_TRUE(decoder.finished());
    EXPECT_EQ(decoder.Feed(bytes + claim.header_bytes, 10, &e), 0u);
    EXPECT_EQ(e.kind, WsEvent::kNone);
  }
}

// Refusals decided by the first two bytes (binary, unmasked, bad opcode) read nothing further.
TEST(WsFrameDecoder, EarlyRefusalsTakeOnlyTwoBytes) {
  for (const std::string& stream :
       {ClientFrame(kFin | kBinary, Repeat('b', 300)), ClientFrame(kFin | kText, "abc", false),
        ClientFrame(kFin | 0xB, "abc")}) {
    FrameDecoder decoder(1024);
    WsEvent e;
    EXPECT_EQ(decoder.Feed(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size(), &e),
              2u);
    EXPECT_EQ(e.kind, WsEvent::kFail);
  }
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

TEST(WsFrameEncoder, LengthFormsAtTheirBoundaries) {
  struct Row {
    std::size_t size;
    const char* header_hex;
  };
  for (const Row& row : {Row{0, "8100"}, Row{125, "817d"}, Row{126, "817e007e"},
                         Row{65535, "817effff"}, Row{65536, "817f0000000000010000"}}) {
    const std::string frame =
        kova_ws::EncodeFrame(kova_ws::Opcode::kText, std::string(row.size, 'q'));
    const std::size_t header = std::string(row.header_hex).size() / 2;
    ASSERT_EQ(frame.size(), header + row.size) << row.size;
    EXPECT_EQ(Hex(frame.substr(0, header)), row.header_hex) << row.size;
    EXPECT_EQ(frame.substr(header), std::string(row.size, 'q'));
  }
}

// RFC 6455 section 5.7: "Hello" as a masked text frame and a masked Ping.
TEST(WsFrameEncoder, MaskedFramesOfTheProtocolSamples) {
  const kova_ws::MaskKey mask = {{0x37, 0xFA, 0x21, 0x3D}};
  EXPECT_EQ(Hex(kova_ws::EncodeFrame(kova_ws::Opcode::kText, "Hello", mask)),
            "818537fa213d7f9f4d5158");
  EXPECT_EQ(Hex(kova_ws::EncodeFrame(kova_ws::Opcode::kPing, "Hello", mask)),
            "898537fa213d7f9f4d5158");
  // 126 bytes take the 16-bit length, with the mask bit in the same byte.
  EXPECT_EQ(
      Hex(kova_ws::EncodeFrame(kova_ws::Opcode::kPing, std::string(126, '\0'), mask).substr(0, 8)),
      "89fe007e37fa213d");
  EXPECT_EQ(Hex(kova_ws::EncodeClose(1000, "", mask)), "888237fa213d3412");
}

TEST(WsFrameEncoder, CloseFrames) {
  EXPECT_EQ(Hex(kova_ws::EncodeClose(1009, "x")), "880303f178");
  EXPECT_EQ(Hex(kova_ws::EncodeClose(0)), "8800");
  // A long reason is cut so that the payload stays within the 125 bytes of a control frame.
  const std::string frame = kova_ws::EncodeClose(1002, std::string(300, 'r'));
  ASSERT_EQ(frame.size(), 2u + 125u);
  EXPECT_EQ(static_cast<unsigned char>(frame[1]), 125u);
}

}  // namespace
