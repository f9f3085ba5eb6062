// The substitute host service as the host that the liveness probe watches, run as a real
// service of Wine's manager: on its WebSocket port it answers the system's prober (only the
// handshake with --no-pong), refuses a request that is no upgrade, closes a connection that says
// nothing; once its hang file appears it answers no probe and no open connection, ignores a stop
// control, and ends only when its process is ended.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "host_prober.h"
#include "wine_fixture.h"
#include "wine_services.h"
#include "ws_frame.h"
#include "ws_handshake.h"

namespace kova_monitor_test {
namespace {

// The system prober's budget for one probe, as the monitor's default.
constexpr DWORD kProbeMs = 3000;
// Longest wait for something the double does by itself (start, listen, notice its hang file).
constexpr DWORD kDoubleMs = 5000;
// Longest wait for the double to close a connection; well above its idle time.
constexpr DWORD kCloseMs = 4 * 5000;

// A client on a plain socket, for what the prober does not do: bad requests, silence, and a
// connection held open across the hang. Every receive waits at most the given time.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    m_connected = m_socket != INVALID_SOCKET &&
                  connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() {
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return m_connected; }
  bool Send(const std::string& bytes) {
    return send(m_socket, bytes.data(), static_cast<int>(bytes.size()), 0) ==
           static_cast<int>(bytes.size());
  }
  // One receive into *into: its result (0 when the double closed, -1 on an error such as the
  // wait running out, then *error is the Winsock error).
  int Receive(DWORD timeout_ms, std::string* into, int* error) {
    setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
               sizeof timeout_ms);
    char buffer[4096];
    const int n = recv(m_socket, buffer, sizeof buffer, 0);
    *error = n < 0 ? WSAGetLastError() : 0;
    if (n > 0) into->append(buffer, static_cast<std::size_t>(n));
    return n;
  }
  // Everything until the double closes the connection; false when it did not close it within
  // `timeout_ms` for each receive.
  bool ReceiveUntilClosed(DWORD timeout_ms, std::string* into) {
    int error = 0;
    for (;;) {
      const int n = Receive(timeout_ms, into, &error);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }
  // The opening handshake; true when the double answered 101 with the right accept.
  bool Handshake(std::uint16_t port) {
    const std::uint8_t nonce[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::string key = kova_ws::ClientKey(nonce);
    if (!Send(kova_ws::OpeningRequest("127.0.0.1:" + std::to_string(port), "/", key))) {
      return false;
    }
    std::string head;
    int error = 0;
    while (kova_ws::FindHeadEnd(head) == 0) {
      if (Receive(kDoubleMs, &head, &error) <= 0) return false;
    }
    return kova_ws::CheckUpgradeAnswer(head.substr(0, kova_ws::FindHeadEnd(head)), key).ok;
  }
  // Sends a masked Ping and reads the double's answer as frames; the Pong's payload, or "" with
  // *error set when no frame came within `timeout_ms`.
  std::string PingForPong(const std::string& payload, DWORD timeout_ms, int* error) {
    *error = 0;
    if (!Send(kova_ws::EncodeFrame(kova_ws::Opcode::kPing, payload, kova_ws::MaskKey{{9, 8, 7, 6}}))) {
      *error = WSAGetLastError();
      return "";
    }
    kova_ws::FrameDecoder decoder(4096, kova_ws::Role::kClient);
    std::string pending;
    for (;;) {
      if (Receive(timeout_ms, &pending, error) <= 0) return "";
      std::size_t at = 0;
      while (at < pending.size()) {
        kova_ws::WsEvent event;
        at += decoder.Feed(reinterpret_cast<const std::uint8_t*>(pending.data()) + at,
                           pending.size() - at, &event);
        if (event.kind == kova_ws::WsEvent::kPong) return event.payload;
      }
      pending.clear();
    }
  }

 private:
  SOCKET m_socket = INVALID_SOCKET;
  bool m_connected = false;
};

class ProbeDouble : public WineServicesTest {
 protected:
  void SetUp() override {
    WineServicesTest::SetUp();
    if (HasFatalFailure()) return;
    WSADATA wsa;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &wsa));
    m_port = FreeLoopbackPort();
    ASSERT_NE(0, m_port) << "no free loopback port";
  }
  void TearDown() override {
    WineServicesTest::TearDown();
    WSACleanup();
  }

  // Registers and starts the double on this test's port, and waits until it listens.
  void StartDouble(const std::string& arguments) {
    ASSERT_TRUE(RegisterCore("--ws-port " + std::to_string(m_port) + " " + arguments));
    ASSERT_EQ(0u, StartByName(kCore));
    ASSERT_TRUE(WaitForServiceState(kCore, SERVICE_RUNNING, kDoubleMs))
        << "the double did not report running; events:\n"
        << kova_test::ReadFileBytes(Events());
    ASSERT_TRUE(WaitForEvent(Events(), "listening " + std::to_string(m_port), kDoubleMs))
        << "the double did not listen on " << m_port << "; events:\n"
        << kova_test::ReadFileBytes(Events());
  }

  kova_probe::ProbeOutcome Probe() {
    return kova_probe::MakeSystemProber()->Probe(m_port, kProbeMs, /*stop=*/nullptr);
  }

  std::uint16_t m_port = 0;
};

// --- What the prober finds on a double that answers, with and without Pings.

struct AnswerCase {
  const char* name;
  const char* arguments;
  kova_probe::ProbeVerdict verdict;
  const char* detail;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class ProbeDoubleAnswers : public ProbeDouble, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ProbeDoubleAnswers, EveryProbeGetsTheVerdictOfItsKindOfHost) {
  const AnswerCase& c = GetParam();
  StartDouble(c.arguments);
  if (HasFatalFailure()) return;
  // More than one probe: the listener keeps accepting after a connection has come and gone.
  for (int round = 0; round < 2; ++round) {
    const kova_probe::ProbeOutcome outcome = Probe();
    EXPECT_EQ(c.verdict, outcome.verdict) << "round " << round << ": " << outcome.detail;
    EXPECT_EQ(c.detail, outcome.detail) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, ProbeDoubleAnswers,
    ::testing::Values(
        AnswerCase{"PingAndPong", "", kova_probe::ProbeVerdict::kAnswered, ""},
        AnswerCase{"NoPong", "--no-pong", kova_probe::ProbeVerdict::kHandshakeOnly,
                   "no answer within 3 s (the ping)"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

// --- Requests that are no WebSocket upgrade get 400 and the connection is closed.

struct BadRequestCase {
  const char* name;
  const char* request;
};
void PrintTo(const BadRequestCase& c, std::ostream* os) { *os << c.name; }

class ProbeDoubleRefuses : public ProbeDouble,
                           public ::testing::WithParamInterface<BadRequestCase> {};

TEST_P(ProbeDoubleRefuses, RequestThatIsNoUpgradeGets400AndTheConnectionCloses) {
  StartDouble("");
  if (HasFatalFailure()) return;
  RawClient client(m_port);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(GetParam().request));
  std::string answer;
  ASSERT_TRUE(client.ReceiveUntilClosed(kCloseMs, &answer))
      << "the double did not close the connection; it sent: " << answer;
  EXPECT_EQ(0u, answer.rfind("HTTP/1.1 400 ", 0)) << answer;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ProbeDoubleRefuses,
    ::testing::Values(
        BadRequestCase{"PlainGet", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        BadRequestCase{"WrongVersion",
                       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: AQIDBAUGBwgJCgsMDQ4PEA==\r\n"
                       "Sec-WebSocket-Version: 8\r\n\r\n"},
        BadRequestCase{"ShortKey",
                       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: AQID\r\n"
                       "Sec-WebSocket-Version: 13\r\n\r\n"}),
    [](const ::testing::TestParamInfo<BadRequestCase>& info) { return info.param.name; });

// A client that says nothing does not hold its connection for ever.
TEST_F(ProbeDouble, ConnectionThatSaysNothingIsClosed) {
  StartDouble("");
  if (HasFatalFailure()) return;
  RawClient client(m_port);
  ASSERT_TRUE(client.connected());
  std::string answer;
  ASSERT_TRUE(client.ReceiveUntilClosed(kCloseMs, &answer))
      << "the double kept a silent connection open";
  EXPECT_EQ("", answer);
}

// --- The hang: nothing answered, a stop ignored, the process ended only from outside.

TEST_F(ProbeDouble, OnceItsHangFileAppearsItAnswersNothingIgnoresStopAndEndsOnlyWhenEnded) {
  const std::string hang_file = dir_ / "hang";
  StartDouble("--hang-file \"" + hang_file + "\"");
  if (HasFatalFailure()) return;
  ASSERT_EQ(kova_probe::ProbeVerdict::kAnswered, Probe().verdict) << "before the hang";
  // A connection that was answered before the hang.
  RawClient open(m_port);
  ASSERT_TRUE(open.connected());
  ASSERT_TRUE(open.Handshake(m_port));
  int error = 0;
  ASSERT_EQ("before", open.PingForPong("before", kDoubleMs, &error)) << "error " << error;

  HANDLE file = CreateFileA(hang_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file) << "cannot create " << hang_file;
  CloseHandle(file);
  ASSERT_TRUE(WaitForEvent(Events(), "hung", kDoubleMs))
      << "the double did not notice its hang file; events:\n"
      << kova_test::ReadFileBytes(Events());

  // A new connection is still taken (the listener stays open) but gets no answer.
  const kova_probe::ProbeOutcome outcome = Probe();
  EXPECT_EQ(kova_probe::ProbeVerdict::kFailed, outcome.verdict) << outcome.detail;
  EXPECT_EQ("no answer within 3 s (the handshake)", outcome.detail);
  // The connection that was answered before gets nothing now.
  EXPECT_EQ("", open.PingForPong("after", 1000, &error));
  EXPECT_EQ(WSAETIMEDOUT, error) << "the open connection was answered or closed";

  DWORD pid = 0;
  ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState(kCore, &pid));
  EXPECT_EQ(0u, SendStop(kCore));
  ASSERT_TRUE(WaitForEvent(Events(), "stop-ignored", kDoubleMs))
      << "the stop control did not reach the double; events:\n"
      << kova_test::ReadFileBytes(Events());
  DWORD pid_now = 0;
  EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), ServiceState(kCore, &pid_now));
  EXPECT_EQ(pid, pid_now);

  // Only ending its process ends it; it never reported a stop.
  ASSERT_TRUE(RemoveServiceForTest(kCore));
  EXPECT_TRUE(WaitForProcessExit(pid, kDoubleMs)) << "the double's process still runs";
  EXPECT_EQ(0, CountEvents(Events(), "stop-pending"));
  EXPECT_EQ(0, CountEvents(Events(), "stopped"));
}

}  // namespace
}  // namespace kova_monitor_test
