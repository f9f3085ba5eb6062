// The system's prober over real loopback sockets under Wine: against the stand-in host's
// WebSocket server it answers; against a port that is not WebSocket, a listener that says
// nothing and a closed port it fails; a stop ends a probe that waits for an answer; and the
// stand-in host that was made to hang answers no probe any more. The system's TCP tables list a
// listener's port.
#include <gtest/gtest.h>
#include <iphlpapi.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "host_prober.h"
#include "listening_ports.h"
#include "ws_server.h"

namespace {

// Longest wait for anything a test expects; reaching it fails the test instead of hanging it.
constexpr DWORD kWatchdogMs = 30000;

// --- A plug-in that answers nothing and keeps nothing: the probe never sends a message.
server* WINAPI OnConnect(server* srv) { return srv; }
int WINAPI OnMessage(void*, server*, void*, void*, const char*, unsigned int) { return 0; }
void WINAPI OnDisconnect(void*, server*) {}
void WINAPI OnDestroy(void*) {}
const wbs_callback_table_t kPlugin = {
    sizeof(wbs_callback_table_t), 0, OnDestroy, OnConnect, OnMessage, OnDisconnect};

// The stand-in host's server on a free port, run on a thread of its own.
class StandInHost {
 public:
  explicit StandInHost(const std::string& hang_file = std::string())
      : m_server(std::make_unique<demo_host::WsServer>(&kPlugin, 4096)) {
    m_stop = CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
    int error = 0;
    m_listening = m_server->Listen(0, 0, nullptr, &error);
    if (!hang_file.empty()) m_server->SetHangFile(hang_file);
    if (m_listening) m_thread = CreateThread(nullptr, 0, &Main, this, 0, nullptr);
  }
  ~StandInHost() {
    SetEvent(m_stop);
    if (m_thread && !m_server->hung()) {
      WaitForSingleObject(m_thread, kWatchdogMs);
    } else {
      // A hung server never returns from Run: it and its thread stay until the process ends.
      m_server.release();
    }
    if (m_thread) CloseHandle(m_thread);
  }
  bool running() const { return m_listening && m_thread; }
  std::uint16_t port() const { return static_cast<std::uint16_t>(m_server->port()); }
  demo_host::WsServer& server() { return *m_server; }

 private:
  static DWORD WINAPI Main(LPVOID param) {
    auto* self = static_cast<StandInHost*>(param);
    self->m_server->Run(self->m_stop, 1000);
    return 0;
  }
  std::unique_ptr<demo_host::WsServer> m_server;
  HANDLE m_stop = nullptr;
  HANDLE m_thread = nullptr;
  bool m_listening = false;
};

// A plain TCP listener on a free loopback port that is not WebSocket: it accepts one connection
// and either answers garbage and closes, or says nothing until it goes.
class PlainListener {
 public:
  enum Kind { kGarbage, kSilent };
  // family: AF_INET listens on 127.0.0.1, AF_INET6 on ::1 alone.
  explicit PlainListener(Kind kind, int family = AF_INET) : m_kind(kind) {
    m_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_request_seen = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_listen = socket(family, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_storage address = {};
    int length = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    }
    if (m_listen != INVALID_SOCKET &&
        bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        listen(m_listen, 4) == 0 &&
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      m_port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
      m_thread = CreateThread(nullptr, 0, &Main, this, 0, nullptr);
    }
  }
  ~PlainListener() {
    SetEvent(m_done);
    if (m_thread) {
      WaitForSingleObject(m_thread, kWatchdogMs);
      CloseHandle(m_thread);
    }
    closesocket(m_listen);
    CloseHandle(m_done);
    CloseHandle(m_request_seen);
  }
  std::uint16_t port() const { return m_port; }
  // Set once the accepted connection's first bytes (the probe's request) arrived.
  HANDLE request_seen() const { return m_request_seen; }

 private:
  static DWORD WINAPI Main(LPVOID param) {
    auto* self = static_cast<PlainListener*>(param);
    const SOCKET s = accept(self->m_listen, nullptr, nullptr);
    if (s == INVALID_SOCKET) return 0;
    char buffer[512];
    if (recv(s, buffer, sizeof buffer, 0) > 0) SetEvent(self->m_request_seen);
    if (self->m_kind == kGarbage) {
      const char garbage[] = "SSH-2.0-OpenSSH_9.2\r\nProtocol mismatch.\r\n";
      send(s, garbage, sizeof garbage - 1, 0);
      // An orderly end: the probe's bytes are read to their end, so that no reset replaces it.
      shutdown(s, SD_SEND);
      while (recv(s, buffer, sizeof buffer, 0) > 0) {
      }
    } else {
      WaitForSingleObject(self->m_done, kWatchdogMs);
    }
    closesocket(s);
    return 0;
  }
  Kind m_kind;
  SOCKET m_listen = INVALID_SOCKET;
  std::uint16_t m_port = 0;
  HANDLE m_thread = nullptr;
  HANDLE m_done = nullptr;
  HANDLE m_request_seen = nullptr;
};

class ProbeSocket : public testing::Test {
 protected:
  void SetUp() override {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    m_prober = kova_probe::MakeSystemProber();
    ASSERT_NE(m_prober, nullptr);
  }
  // Winsock stays started: a connection thread of a hung server still holds its socket.
  std::unique_ptr<kova_probe::HostProber> m_prober;
};

TEST_F(ProbeSocket, TheStandInHostAnswers) {
  StandInHost host;
  ASSERT_TRUE(host.running());
  // Several probes in a row: each one a whole connection of its own.
  for (int i = 0; i < 3; ++i) {
    const kova_probe::ProbeOutcome o = m_prober->Probe(host.port(), kWatchdogMs, nullptr);
    EXPECT_EQ(o.verdict, kova_probe::ProbeVerdict::kAnswered) << o.detail;
    EXPECT_EQ(o.detail, "");
  }
}

TEST_F(ProbeSocket, APortThatIsNotWebSocketFails) {
  PlainListener garbage(PlainListener::kGarbage);
  ASSERT_NE(garbage.port(), 0);
  const kova_probe::ProbeOutcome o = m_prober->Probe(garbage.port(), kWatchdogMs, nullptr);
  EXPECT_EQ(o.verdict, kova_probe::ProbeVerdict::kFailed);
  EXPECT_NE(o.detail.find("during the handshake"), std::string::npos) << o.detail;
}

// Rows whose owner is 0 in a table of `Table`'s layout are given `pid` as their owner.
template <typename Table, typename Row>
void OwnUnknownRows(void* buffer, DWORD size, DWORD pid) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  DWORD count = 0;
  std::memcpy(&count, bytes, sizeof count);
  const std::size_t header = offsetof(Table, table);
  for (DWORD i = 0; i < count && header + (i + 1) * sizeof(Row) <= size; ++i) {
    Row row;
    std::memcpy(&row, bytes + header + i * sizeof(Row), sizeof row);
    if (row.dwOwningPid == 0) row.dwOwningPid = pid;
    std::memcpy(bytes + header + i * sizeof(Row), &row, sizeof row);
  }
}

// The system's tables, read through IPHLPAPI from the system folder, list the port of this
// process's listener. Wine reports owner 0 for every row, so the reader's rows are passed on
// with owner 0 taken as this process (on Windows the rows name it already); the port must then
// be found, in host byte order.
TEST_F(ProbeSocket, TheSystemTablesListAListenersPort) {
  PlainListener listener(PlainListener::kSilent);
  ASSERT_NE(listener.port(), 0);
  const DWORD pid = GetCurrentProcessId();
  const kova_probe::ListenerTableReader system = kova_probe::SystemListenerTableReader();
  int reads_ok = 0;
  const kova_probe::ListenerTableReader owned = [&](void* buffer, DWORD* size, ULONG family) {
    const DWORD given = *size;
    const DWORD result = system(buffer, size, family);
    if (result == NO_ERROR) {
      ++reads_ok;
      if (family == AF_INET) {
        OwnUnknownRows<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(buffer, given, pid);
      } else {
        OwnUnknownRows<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(buffer, given, pid);
      }
    }
    return result;
  };
  const std::vector<std::uint16_t> ports = kova_probe::ListeningPortsOf(pid, owned);
  EXPECT_GE(reads_ok, 1) << "no table could be read";
  EXPECT_NE(std::find(ports.begin(), ports.end(), listener.port()), ports.end())
      << "port " << listener.port() << " not among " << ports.size() << " ports";
}

// A port on ::1 alone is reached too: nothing listens on 127.0.0.1, so the probe tries ::1, where
// the listener answers garbage (not "connection refused").
TEST_F(ProbeSocket, APortOnTheIPv6LoopbackAloneIsReached) {
  // The same port on 127.0.0.1 is held by a socket that is bound but does not listen, so that
  // no other program can listen there meanwhile: a connect to it is refused.
  std::unique_ptr<PlainListener> garbage;
  SOCKET v4_holder = INVALID_SOCKET;
  for (int attempt = 0; attempt < 5 && v4_holder == INVALID_SOCKET; ++attempt) {
    garbage = std::make_unique<PlainListener>(PlainListener::kGarbage, AF_INET6);
    ASSERT_NE(garbage->port(), 0) << "no listener on ::1 (error " << WSAGetLastError() << ")";
    v4_holder = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(garbage->port());
    if (bind(v4_holder, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      closesocket(v4_holder);
      v4_holder = INVALID_SOCKET;
    }
  }
  ASSERT_NE(v4_holder, INVALID_SOCKET) << "no port free on both loopback addresses";
  const kova_probe::ProbeOutcome o = m_prober->Probe(garbage->port(), kWatchdogMs, nullptr);
  EXPECT_EQ(o.verdict, kova_probe::ProbeVerdict::kFailed);
  EXPECT_NE(o.detail.find("during the handshake"), std::string::npos) << o.detail;
  EXPECT_EQ(WaitForSingleObject(garbage->request_seen(), 0), WAIT_OBJECT_0)
      << "the request never reached the listener on ::1";
  closesocket(v4_holder);
}

// A listener that accepts and says nothing: the probe's budget ends it.
TEST_F(ProbeSocket, AListenerThatSaysNothingFailsWithinTheBudget) {
  PlainListener silent(PlainListener::kSilent);
  ASSERT_NE(silent.port(), 0);
  const kova_probe::ProbeOutcome o = m_prober->Probe(silent.port(), 1500, nullptr);
  EXPECT_EQ(o.verdict, kova_probe::ProbeVerdict::kFailed);
  EXPECT_EQ(o.detail.rfind("no answer within 1500 ms", 0), 0u) << o.detail;
}

TEST_F(ProbeSocket, AClosedPortIsRefused) {
  // A port bound on both loopback addresses by sockets that do not listen: nothing can listen
  // there meanwhile, and a connect is refused. A port taken on ::1 is given up for another; on a
  // machine without IPv6 the refusal from 127.0.0.1 decides alone.
  SOCKET v4 = INVALID_SOCKET, v6 = INVALID_SOCKET;
  sockaddr_in address = {};
  for (int attempt = 0; attempt < 5; ++attempt) {
    v4 = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ASSERT_EQ(bind(v4, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(v4, reinterpret_cast<sockaddr*>(&address), &length), 0);
    v6 = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (v6 == INVALID_SOCKET) break;
    sockaddr_in6 address6 = {};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    address6.sin6_port = address.sin_port;
    if (bind(v6, reinterpret_cast<sockaddr*>(&address6), sizeof address6) == 0) break;
    const int error = WSAGetLastError();
    closesocket(v6);
    v6 = INVALID_SOCKET;
    if (error != WSAEADDRINUSE) break;
    closesocket(v4);
    v4 = INVALID_SOCKET;
  }
  ASSERT_NE(v4, INVALID_SOCKET) << "no port free on both loopback addresses";
  const kova_probe::ProbeOutcome o = m_prober->Probe(ntohs(address.sin_port), kWatchdogMs, nullptr);
  EXPECT_EQ(o.verdict, kova_probe::ProbeVerdict::kFailed);
  EXPECT_EQ(o.detail, "connection refused (10061)");
  closesocket(v4);
  if (v6 != INVALID_SOCKET) closesocket(v6);
}

struct StopperArgs {
  HANDLE request_seen;
  HANDLE stop;
};

// Sets the stop once the listener has the probe's request: the probe then waits for the head.
DWORD WINAPI StopOnceRequestSeen(LPVOID param) {
  const auto* a = static_cast<const StopperArgs*>(param);
  if (WaitForSingleObject(a->request_seen, kWatchdogMs) == WAIT_OBJECT_0) SetEvent(a->stop);
  return 0;
}

// The stop event ends a probe that waits for an answer: with a budget far beyond the test's
// watchdog, only the stop can end it, and the detail says which ended it.
TEST_F(ProbeSocket, AStopEndsAProbeThatWaits) {
  PlainListener silent(PlainListener::kSilent);
  ASSERT_NE(silent.port(), 0);
  const HANDLE stop =
      CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
  StopperArgs args = {silent.request_seen(), stop};
  const HANDLE stopper = CreateThread(nullptr, 0, &StopOnceRequestSeen, &args, 0, nullptr);
  ASSERT_NE(stopper, nullptr);
  const kova_probe::ProbeOutcome o = m_prober->Probe(silent.port(), 10 * 60 * 1000, stop);
  EXPECT_EQ(o.verdict, kova_probe::ProbeVerdict::kFailed);
  EXPECT_EQ(o.detail, "stopped");
  WaitForSingleObject(stopper, kWatchdogMs);
  CloseHandle(stopper);
  CloseHandle(stop);
}

// The stand-in host's hang file: once it appears the server answers no probe (the connect
// still succeeds, as with a stuck accept loop, so the probe's budget ends it).
TEST_F(ProbeSocket, TheStandInHostMadeToHangAnswersNoProbe) {
  char temp[MAX_PATH] = {};
  ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
  const std::string hang_file = std::string(temp) + "kova-probe-hang-" +
                                std::to_string(GetCurrentProcessId()) + "-" +
                                std::to_string(GetTickCount64());
  DeleteFileA(hang_file.c_str());
  StandInHost host(hang_file);
  ASSERT_TRUE(host.running());
  ASSERT_EQ(m_prober->Probe(host.port(), kWatchdogMs, nullptr).verdict,
            kova_probe::ProbeVerdict::kAnswered);
  EXPECT_FALSE(host.server().hung());

  const HANDLE file = CreateFileA(hang_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  ASSERT_EQ(WaitForSingleObject(host.server().hung_event(), kWatchdogMs), WAIT_OBJECT_0)
      << "the server did not see its hang file";
  DeleteFileA(hang_file.c_str());

  const kova_probe::ProbeOutcome o = m_prober->Probe(host.port(), 1500, nullptr);
  EXPECT_EQ(o.verdict, kova_probe::ProbeVerdict::kFailed);
  EXPECT_EQ(o.detail.rfind("no answer within 1500 ms", 0), 0u) << o.detail;
}

}  // namespace
