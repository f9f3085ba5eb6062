// One probe of one port against scripted servers (a transport that plays bytes and endings, a
// random source with known bytes): what each kind of bad answer gives, that the good path sends
// exactly the handshake, a masked Ping and a masked Close, and that a stop ends the probe at its
// step.
#include "ws_probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scripted_transport.h"
#include "ws_frame.h"
#include "ws_handshake.h"

namespace {

using kova_probe::IoStatus;
using kova_probe::ProbeOutcome;
using kova_probe::ProbeVerdict;
using probe_test::Deliver;
using probe_test::End;
using probe_test::Record;
using probe_test::Script;
using probe_test::ScriptedTransport;
using probe_test::ScriptStep;

// Bytes 1, 2, 3, ... in the order asked for: the key's nonce, the Ping's payload, the masks.
class CountingRandom final : public kova_probe::RandomSource {
 public:
  bool Fill(std::uint8_t* bytes, std::size_t length) override {
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(++m_next);
    return true;
  }

 private:
  unsigned m_next = 0;
};

class BrokenRandom final : public kova_probe::RandomSource {
 public:
  bool Fill(std::uint8_t*, std::size_t) override { return false; }
};

// What CountingRandom makes of one probe.
std::string Key() {
  std::uint8_t nonce[16];
  for (int i = 0; i < 16; ++i) nonce[i] = static_cast<std::uint8_t>(i + 1);
  return kova_ws::ClientKey(nonce);
}

std::string PingPayload() {
  std::string p;
  for (std::size_t i = 0; i < kova_probe::kPingPayloadBytes; ++i)
    p.push_back(static_cast<char>(17 + i));
  return p;
}

kova_ws::MaskKey Mask(std::uint8_t first) {
  return {{first, static_cast<std::uint8_t>(first + 1), static_cast<std::uint8_t>(first + 2),
           static_cast<std::uint8_t>(first + 3)}};
}

const std::string kRightHead = kova_ws::UpgradeResponse(kova_ws::AcceptKey(Key()));
const std::string kPong = kova_ws::EncodeFrame(kova_ws::Opcode::kPong, PingPayload());

constexpr std::uint16_t kPort = 18765;
constexpr DWORD kBudgetMs = 3000;

ProbeOutcome RunScript(const Script& script, Record* record, HANDLE stop = nullptr) {
  ScriptedTransport transport(script, record);
  CountingRandom random;
  return kova_probe::RunProbe(transport, random, kPort, kBudgetMs, stop);
}

Script Answers(std::vector<ScriptStep> steps) {
  Script s;
  s.steps = std::move(steps);
  return s;
}

Script ConnectEnds(IoStatus status, int error) {
  Script s;
  s.connect = End(status, error);
  return s;
}

// A server's answer head of `lines` with the rest of the right answer.
std::string Head(const std::string& status_line, const std::string& accept) {
  return status_line +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept +
         "\r\n\r\n";
}

TEST(WsProbe, BadAnswersTable) {
  struct Row {
    const char* name;
    Script script;
    ProbeVerdict verdict;
    const char* detail_contains;
  };
  const std::string endless_line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  std::vector<ScriptStep> endless = {Deliver("HTTP/1.1 101 Switching Protocols\r\n")};
  for (int i = 0; i < 40; ++i) endless.push_back(Deliver(endless_line));
  const std::string other_pong = kova_ws::EncodeFrame(kova_ws::Opcode::kPong, "not ours");

  const std::vector<Row> rows = {
      // Nothing there, or nothing that speaks WebSocket.
      {"refused", ConnectEnds(IoStatus::kRefused, 10061), ProbeVerdict::kFailed,
       "connection refused (10061)"},
      {"connect timed out", ConnectEnds(IoStatus::kTimedOut, 0), ProbeVerdict::kFailed,
       "no answer within 3 s"},
      {"connect failed otherwise", ConnectEnds(IoStatus::kError, 10050), ProbeVerdict::kFailed,
       "socket error 10050"},
      {"silence after the request", Answers({}), ProbeVerdict::kFailed, "no answer within 3 s"},
      {"reset during the handshake", Answers({End(IoStatus::kReset, 10054)}), ProbeVerdict::kFailed,
       "connection reset during the handshake (10054)"},
      {"closed in the middle of the head",
       Answers({Deliver("HTTP/1.1 101 Switching Proto"), End(IoStatus::kClosed)}),
       ProbeVerdict::kFailed, "connection closed during the handshake"},
      {"wrong accept",
       Answers({Deliver(Head("HTTP/1.1 101 Switching Protocols",
                             kova_ws::AcceptKey("dGhlIHNhbXBsZSBub25jZQ==")))}),
       ProbeVerdict::kFailed, "wrong Sec-WebSocket-Accept"},
      {"no 101", Answers({Deliver(kova_ws::PlainResponse("400 Bad Request", "no"))}),
       ProbeVerdict::kFailed, "no 101"},
      {"not HTTP", Answers({Deliver("\x16\x03\x01\x02\x02 TLS\r\n\r\n")}), ProbeVerdict::kFailed,
       "not an HTTP answer"},
      {"an endless head", Answers(endless), ProbeVerdict::kFailed, "longer than 8192 bytes"},
      {"one huge head in one read",
       Answers({Deliver("HTTP/1.1 101 X\r\nX: " + std::string(9000, 'h') + "\r\n\r\n")}),
       ProbeVerdict::kFailed, "longer than 8192 bytes"},
      // The handshake was good; the Pong is what is missing.
      {"no pong", Answers({Deliver(kRightHead)}), ProbeVerdict::kHandshakeOnly,
       "no answer within 3 s (the ping)"},
      {"a partial frame then silence", Answers({Deliver(kRightHead), Deliver(kPong.substr(0, 5))}),
       ProbeVerdict::kHandshakeOnly, "no answer within 3 s"},
      {"a pong with another payload", Answers({Deliver(kRightHead), Deliver(other_pong)}),
       ProbeVerdict::kHandshakeOnly, "no answer within 3 s"},
      {"closed in the middle of the ping",
       Answers({Deliver(kRightHead), Deliver(kPong.substr(0, 3)), End(IoStatus::kClosed)}),
       ProbeVerdict::kHandshakeOnly, "connection closed during the ping"},
      {"reset during the ping", Answers({Deliver(kRightHead), End(IoStatus::kReset, 10054)}),
       ProbeVerdict::kHandshakeOnly, "connection reset during the ping (10054)"},
      {"a close frame instead of the pong",
       Answers({Deliver(kRightHead), Deliver(kova_ws::EncodeClose(1001, "bye"))}),
       ProbeVerdict::kHandshakeOnly, "closed by the server before the pong"},
      {"a masked frame from the server",
       Answers({Deliver(kRightHead),
                Deliver(kova_ws::EncodeFrame(kova_ws::Opcode::kPong, PingPayload(), Mask(9)))}),
       ProbeVerdict::kHandshakeOnly, "bad frame from the server: masked server frame"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Record record;
    const ProbeOutcome o = RunScript(row.script, &record);
    EXPECT_EQ(o.verdict, row.verdict);
    EXPECT_NE(o.detail.find(row.detail_contains), std::string::npos) << o.detail;
    EXPECT_EQ(record.port, kPort);
    EXPECT_EQ(record.timeout_ms, kBudgetMs);
    // Nothing is said after a failure: no Close frame (that goes only to a port that answered).
    for (const std::string& sent : record.sent) {
      ASSERT_FALSE(sent.empty());
      EXPECT_NE(static_cast<std::uint8_t>(sent[0]), 0x88u) << "a Close frame after a failure";
    }
  }
}

// An endless head is given up after the cap, not read for ever.
TEST(WsProbe, AnEndlessHeadIsNotReadPastTheCap) {
  std::vector<ScriptStep> steps;
  for (int i = 0; i < 1000; ++i) steps.push_back(Deliver(std::string(100, 'a') + "\r\n"));
  Record record;
  const ProbeOutcome o = RunScript(Answers(steps), &record);
  EXPECT_EQ(o.verdict, ProbeVerdict::kFailed);
  EXPECT_LE(record.receives, 8192 / 102 + 2);
}

TEST(WsProbe, GoodAnswersTable) {
  struct Row {
    const char* name;
    std::vector<ScriptStep> steps;
  };
  std::vector<ScriptStep> byte_by_byte = {Deliver(kRightHead)};
  for (char c : kPong) byte_by_byte.push_back(Deliver(std::string(1, c)));
  const std::vector<Row> rows = {
      {"head, then the pong", {Deliver(kRightHead), Deliver(kPong)}},
      {"head and pong in one read", {Deliver(kRightHead + kPong)}},
      {"the head in pieces",
       {Deliver(kRightHead.substr(0, 20)), Deliver(kRightHead.substr(20)), Deliver(kPong)}},
      {"the pong byte by byte", byte_by_byte},
      {"other frames and another pong first",
       {Deliver(kRightHead),
        Deliver(kova_ws::EncodeFrame(kova_ws::Opcode::kText, "welcome") +
                kova_ws::EncodeFrame(kova_ws::Opcode::kPing, "server's") +
                kova_ws::EncodeFrame(kova_ws::Opcode::kPong, "stale") +
                kova_ws::EncodeFrame(kova_ws::Opcode::kBinary, std::string(3, '\0'))),
        Deliver(kPong)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Record record;
    const ProbeOutcome o = RunScript(Answers(row.steps), &record);
    EXPECT_EQ(o.verdict, ProbeVerdict::kAnswered) << o.detail;
    EXPECT_EQ(o.detail, "");
    // Exactly: the opening request with the key, the masked Ping, the masked Close 1000.
    ASSERT_EQ(record.sent.size(), 3u);
    EXPECT_EQ(record.sent[0], kova_ws::OpeningRequest("127.0.0.1:18765", "/", Key()));
    EXPECT_EQ(record.sent[1],
              kova_ws::EncodeFrame(kova_ws::Opcode::kPing, PingPayload(), Mask(29)));
    EXPECT_EQ(record.sent[2], kova_ws::EncodeClose(1000, "", Mask(33)));
  }
}

// What the server end reads of the probe's frames: a Ping with the probe's payload, masked (a
// server refuses an unmasked client frame), then a Close 1000.
TEST(WsProbe, TheServerEndReadsAMaskedPingAndClose) {
  Record record;
  ASSERT_EQ(RunScript(Answers({Deliver(kRightHead + kPong)}), &record).verdict,
            ProbeVerdict::kAnswered);
  ASSERT_EQ(record.sent.size(), 3u);
  const kova_ws::UpgradeRequest request = kova_ws::ParseUpgradeRequest(record.sent[0]);
  ASSERT_TRUE(request.ok) << request.why;
  kova_ws::FrameDecoder server(1024, kova_ws::Role::kServer);
  const std::string frames = record.sent[1] + record.sent[2];
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(frames.data());
  kova_ws::WsEvent e;
  std::size_t at = server.Feed(bytes, frames.size(), &e);
  EXPECT_EQ(e.kind, kova_ws::WsEvent::kPing);
  EXPECT_EQ(e.payload, PingPayload());
  server.Feed(bytes + at, frames.size() - at, &e);
  EXPECT_EQ(e.kind, kova_ws::WsEvent::kClose);
  EXPECT_EQ(e.code, 1000);
}

// Two probes never use the same key or Ping payload: both come from the random source.
TEST(WsProbe, KeyAndPingComeFromTheRandomSource) {
  Record a, b;
  CountingRandom random;  // one source, two probes: different bytes
  ScriptedTransport ta(Answers({Deliver(kRightHead)}), &a);
  ScriptedTransport tb(Answers({Deliver(kRightHead)}), &b);
  kova_probe::RunProbe(ta, random, kPort, kBudgetMs, nullptr);
  kova_probe::RunProbe(tb, random, kPort, kBudgetMs, nullptr);
  ASSERT_GE(a.sent.size(), 1u);
  ASSERT_GE(b.sent.size(), 1u);
  EXPECT_NE(a.sent[0], b.sent[0]);
}

TEST(WsProbe, NoRandomBytesNoProbe) {
  Record record;
  ScriptedTransport transport(Answers({Deliver(kRightHead + kPong)}), &record);
  BrokenRandom random;
  const ProbeOutcome o = kova_probe::RunProbe(transport, random, kPort, kBudgetMs, nullptr);
  EXPECT_EQ(o.verdict, ProbeVerdict::kFailed);
  EXPECT_EQ(o.detail, "no random bytes from the system");
  EXPECT_EQ(record.connects, 0);
}

// A send that fails: before the handshake it is a failure, after it the Pong is what is missing.
TEST(WsProbe, FailedSends) {
  struct Row {
    int send_number;
    ProbeVerdict verdict;
    const char* detail;
  };
  for (const Row& row :
       {Row{1, ProbeVerdict::kFailed, "connection reset during the handshake"},
        Row{2, ProbeVerdict::kHandshakeOnly, "connection reset during the ping"}}) {
    SCOPED_TRACE(row.send_number);
    Script script = Answers({Deliver(kRightHead), Deliver(kPong)});
    script.fail_send_number = row.send_number;
    script.fail_send = End(IoStatus::kReset, 10054);
    Record record;
    const ProbeOutcome o = RunScript(script, &record);
    EXPECT_EQ(o.verdict, row.verdict);
    EXPECT_NE(o.detail.find(row.detail), std::string::npos) << o.detail;
  }
}

// The stop event goes to the transport, and a step that the stop ended ends the probe there:
// nothing more is received or sent.
TEST(WsProbe, AStopEndsTheProbeAtItsStep) {
  const HANDLE stop =
      CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
  ASSERT_NE(stop, nullptr);
  struct Row {
    const char* name;
    Script script;
    ProbeVerdict verdict;
    int receives;
    std::size_t sends;
  };
  const std::vector<Row> rows = {
      {"while connecting", ConnectEnds(IoStatus::kStopped, 0), ProbeVerdict::kFailed, 0, 0},
      {"during the handshake",
       Answers({Deliver("HTTP/1.1 101"), End(IoStatus::kStopped), Deliver(kRightHead)}),
       ProbeVerdict::kFailed, 2, 1},
      {"waiting for the pong",
       Answers({Deliver(kRightHead), End(IoStatus::kStopped), Deliver(kPong)}),
       ProbeVerdict::kHandshakeOnly, 2, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Record record;
    const ProbeOutcome o = RunScript(row.script, &record, stop);
    EXPECT_EQ(record.stop, stop);
    EXPECT_EQ(o.verdict, row.verdict);
    EXPECT_EQ(o.detail, "stopped");
    EXPECT_EQ(record.receives, row.receives);
    EXPECT_EQ(record.sent.size(), row.sends);
  }
  CloseHandle(stop);
}

}  // namespace
