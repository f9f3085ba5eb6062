// The stand-in host's WebSocket server with a scripted plug-in and real loopback clients: a
// client that reads nothing does not hold up the stop of the others, and the server may go while
// that client's connection thread still runs, which then ends on its own.
#include "ws_server.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

// Longest wait for anything a test expects; reaching it fails the test instead of hanging it.
constexpr DWORD kWatchdogMs = 30000;

// --- The scripted plug-in: echoes each message, except "flood", which it answers with more
// bytes than the sockets between server and client hold. Each disconnect is counted.

HANDLE g_disconnected = nullptr;  // semaphore, one count per wbs_on_disconnect
volatile LONG g_disconnects = 0;

const std::string& FloodAnswer() {
  static const std::string answer(64 * 1024 * 1024, 'x');
  return answer;
}

server* WINAPI OnConnect(server* srv) { return srv; }

int WINAPI OnMessage(void*, server* srv, void*, void* send_context, const char* message,
                     unsigned int length) {
  if (std::string(message, length) == "flood") {
    return srv->send(srv, send_context, FloodAnswer().data(),
                     static_cast<unsigned int>(FloodAnswer().size()));
  }
  return srv->send(srv, send_context, message, length);
}

void WINAPI OnDisconnect(void*, server*) {
  InterlockedIncrement(&g_disconnects);
  ReleaseSemaphore(g_disconnected, 1, nullptr);
}

void WINAPI OnDestroy(void*) {}

const wbs_callback_table_t kPlugin = {
    sizeof(wbs_callback_table_t), 0, OnDestroy, OnConnect, OnMessage, OnDisconnect};

// --- A WebSocket client on a plain socket; every read gives up after kWatchdogMs.

class TestClient {
 public:
  explicit TestClient(unsigned port) {
    m_sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const DWORD timeout = kWatchdogMs;
    setsockopt(m_sock, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof timeout);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = connect(m_sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TestClient() { Close(); }

  // Closes the socket with a reset, so that a send of the server's to it fails at once.
  void Close() {
    if (m_sock == INVALID_SOCKET) return;
    const linger abort = {1, 0};
    setsockopt(m_sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
    closesocket(m_sock);
    m_sock = INVALID_SOCKET;
  }

  // Sends the upgrade request and reads the answer's head (byte by byte: nothing after it).
  std::string Handshake() {
    const std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!m_connected || !SendAll(request)) return "(not sent)";
    std::string head;
    char c = 0;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
      if (recv(m_sock, &c, 1, 0) != 1) return head + "(ended)";
      head.push_back(c);
    }
    return head;
  }

  // One masked frame.
  bool SendFrame(std::uint8_t opcode, const std::string& payload) {
    std::string f(1, static_cast<char>(0x80 | opcode));
    f.push_back(static_cast<char>(0x80 | payload.size()));  // short payloads only
    const char key[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(key, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(payload[i] ^ key[i % 4]);
    return SendAll(f);
  }

  // Reads one frame of the server's (unmasked); false when the socket ended or timed out.
  bool ReadFrame(std::uint8_t* opcode, std::string* payload) {
    std::string h;
    if (!ReadExactly(2, &h)) return false;
    *opcode = static_cast<std::uint8_t>(h[0]) & 0x0F;
    std::uint64_t length = static_cast<std::uint8_t>(h[1]) & 0x7F;
    if (length >= 126) {
      std::string ext;
      if (!ReadExactly(length == 126 ? 2 : 8, &ext)) return false;
      length = 0;
      for (char b : ext) length = (length << 8) | static_cast<std::uint8_t>(b);
    }
    return ReadExactly(static_cast<std::size_t>(length), payload);
  }

  // Bytes that arrived and were not read yet.
  unsigned long Unread() {
    u_long n = 0;
    ioctlsocket(m_sock, FIONREAD, &n);
    return n;
  }

 private:
  bool SendAll(const std::string& bytes) {
    return send(m_sock, bytes.data(), static_cast<int>(bytes.size()), 0) ==
           static_cast<int>(bytes.size());
  }
  bool ReadExactly(std::size_t n, std::string* out) {
    out->assign(n, '\0');
    std::size_t have = 0;
    while (have < n) {
      const int got = recv(m_sock, &(*out)[have], static_cast<int>(n - have), 0);
      if (got <= 0) return false;
      have += static_cast<std::size_t>(got);
    }
    return true;
  }

  SOCKET m_sock = INVALID_SOCKET;
  bool m_connected = false;
};

// Runs WsServer::Run on a thread of its own.
struct RunThread {
  demo_host::WsServer* server;
  HANDLE stop;
  DWORD wait_ms;
  bool result = false;
  HANDLE thread = nullptr;

  static DWORD WINAPI Main(LPVOID param) {
    auto* self = static_cast<RunThread*>(param);
    self->result = self->server->Run(self->stop, self->wait_ms);
    return 0;
  }
  void Start() { thread = CreateThread(nullptr, 0, &Main, this, 0, nullptr); }
};

class WsServerStop : public testing::Test {
 protected:
  void SetUp() override {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    g_disconnected = CreateSemaphoreA(nullptr, 0, 1000, nullptr);
    g_disconnects = 0;
    m_stop = CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
  }
  // Winsock stays started: a connection thread of the server may still be draining its socket
  // when a test ends.
  void TearDown() override { CloseHandle(m_stop); }

  // Waits for the next wbs_on_disconnect.
  static bool NextDisconnect() {
    return WaitForSingleObject(g_disconnected, kWatchdogMs) == WAIT_OBJECT_0;
  }

  HANDLE m_stop = nullptr;
};

TEST_F(WsServerStop, AClientThatReadsNothingHoldsUpNoOtherAndOutlivesTheServer) {
  auto ws = std::make_unique<demo_host::WsServer>(&kPlugin, 1024 * 1024);
  int error = 0;
  ASSERT_TRUE(ws->Listen(0, 0, nullptr, &error)) << "error " << error;
  ASSERT_NE(ws->port(), 0u);
  RunThread run{ws.get(), m_stop, /*wait_ms=*/1000};
  run.Start();
  ASSERT_NE(run.thread, nullptr);

  // Client A asks for the flood and reads none of it: once its first bytes have arrived, A's
  // connection thread is inside a send that cannot end while A reads nothing.
  TestClient stalled(ws->port());
  ASSERT_EQ(stalled.Handshake().rfind("HTTP/1.1 101 ", 0), 0u);
  ASSERT_TRUE(stalled.SendFrame(0x1, "flood"));
  for (DWORD waited = 0; stalled.Unread() == 0; waited += 10) {
    ASSERT_LT(waited, kWatchdogMs) << "no byte of the flood arrived";
    Sleep(10);
  }

  // Client B is served meanwhile.
  TestClient other(ws->port());
  ASSERT_EQ(other.Handshake().rfind("HTTP/1.1 101 ", 0), 0u);
  ASSERT_TRUE(other.SendFrame(0x1, "hello"));
  std::uint8_t opcode = 0;
  std::string payload;
  ASSERT_TRUE(other.ReadFrame(&opcode, &payload));
  EXPECT_EQ(opcode, 0x1);
  EXPECT_EQ(payload, "hello");

  // The stop: B gets its close frame 1001 and its connection ends, and Run returns, all while
  // A still reads nothing.
  SetEvent(m_stop);
  ASSERT_TRUE(other.ReadFrame(&opcode, &payload)) << "no close frame for the other client";
  EXPECT_EQ(opcode, 0x8);
  ASSERT_GE(payload.size(), 2u);
  EXPECT_EQ((static_cast<std::uint8_t>(payload[0]) << 8) | static_cast<std::uint8_t>(payload[1]),
            1001);
  // B answers as a WebSocket client does: close frame, then its socket closed.
  other.SendFrame(0x8, std::string("\x03\xe9", 2));
  other.Close();
  ASSERT_TRUE(NextDisconnect()) << "the other client's connection did not end";
  ASSERT_EQ(WaitForSingleObject(run.thread, kWatchdogMs), WAIT_OBJECT_0)
      << "Run did not return while one client read nothing";
  CloseHandle(run.thread);
  EXPECT_FALSE(run.result) << "Run reported every connection ended, A's has not";
  EXPECT_EQ(g_disconnects, 1);

  // The server goes first; A's connection thread ends on its own once A goes away.
  ws.reset();
  stalled.Close();
  ASSERT_TRUE(NextDisconnect()) << "the stalled client's connection did not end";
  EXPECT_EQ(g_disconnects, 2);
}

}  // namespace
