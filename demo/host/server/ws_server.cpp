// The WebSocket server of the stand-in host (see ws_server.h).
#include "ws_server.h"

#include <ws2tcpip.h>

#include <atomic>
#include <set>
#include <vector>

#include "client_info.h"
#include "host_log.h"
#include "unique_resource.h"
#include "ws_connection.h"
#include "ws_handshake.h"

namespace demo_host {

// What the server and its connection threads share; it goes with the last of them.
struct ServerShared {
  ServerShared() { InitializeCriticalSection(&lock); }
  ~ServerShared() { DeleteCriticalSection(&lock); }
  ServerShared(const ServerShared&) = delete;
  ServerShared& operator=(const ServerShared&) = delete;

  // Takes a connection into the live set; false when kMaxConnections are live already.
  bool Add(const std::shared_ptr<Connection>& connection) {
    EnterCriticalSection(&lock);
    const bool full = static_cast<long>(live.size()) >= kMaxConnections;
    if (!full) {
      live.insert(connection);
      ResetEvent(none_live.get());
    }
    LeaveCriticalSection(&lock);
    return !full;
  }

  void Forget(const std::shared_ptr<Connection>& connection) {
    EnterCriticalSection(&lock);
    live.erase(connection);
    if (live.empty()) SetEvent(none_live.get());
    LeaveCriticalSection(&lock);
  }

  std::vector<std::shared_ptr<Connection>> Snapshot() {
    EnterCriticalSection(&lock);
    std::vector<std::shared_ptr<Connection>> copy(live.begin(), live.end());
    LeaveCriticalSection(&lock);
    return copy;
  }

  std::size_t LiveCount() {
    EnterCriticalSection(&lock);
    const std::size_t n = live.size();
    LeaveCriticalSection(&lock);
    return n;
  }

  // Guards `live` only: nothing that may wait for a client (a send) runs while it is held.
  CRITICAL_SECTION lock;
  std::set<std::shared_ptr<Connection>> live;  // connections whose thread has not ended
  // Set while `live` is empty (manual reset).
  kova::UniqueHandle none_live{CreateEventA(/*lpEventAttributes=*/nullptr, /*bManualReset=*/TRUE,
                                            /*bInitialState=*/TRUE, /*lpName=*/nullptr)};
  TcpOwnerTable tcp_table;  // shared by the connections' client lookups
  // The server hangs (see ws_server.h): read by every connection thread.
  std::atomic<bool> hung{false};
  // Set (manual reset) once the server hangs.
  kova::UniqueHandle hung_event{CreateEventA(/*lpEventAttributes=*/nullptr, /*bManualReset=*/TRUE,
                                             /*bInitialState=*/FALSE, /*lpName=*/nullptr)};
};

namespace {

// What a connection thread holds: its connection, and what it shares with the server.
struct ThreadArgs {
  std::shared_ptr<Connection> connection;
  std::shared_ptr<ServerShared> shared;
};

DWORD WINAPI ConnectionThread(LPVOID param) {
  const std::unique_ptr<ThreadArgs> args(static_cast<ThreadArgs*>(param));
  try {
    args->connection->Serve();
  } catch (...) {
    HostLog("connection #%u: exception in the connection thread; connection dropped",
            args->connection->id());
  }
  args->shared->Forget(args->connection);
  return 0;
}

}  // namespace

WsServer::WsServer(const wbs_callback_table_t* table, std::size_t max_message)
    : m_table(table), m_max_message(max_message), m_shared(std::make_shared<ServerShared>()) {}

WsServer::~WsServer() = default;

bool WsServer::Listen(unsigned port, DWORD retry_ms, void (*progress)(), int* error) {
  m_port = port;
  const DWORD start = GetTickCount();
  for (;;) {
    if (progress) progress();
    m_listen.reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!m_listen) {
      *error = WSAGetLastError();
      return false;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_listen.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(m_listen.get(), SOMAXCONN) == 0) {
      int length = sizeof address;
      if (port == 0 &&
          getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        m_port = ntohs(address.sin_port);
      }
      return true;
    }
    *error = WSAGetLastError();
    m_listen.reset();
    if (*error != WSAEADDRINUSE || GetTickCount() - start >= retry_ms) return false;
    HostLog("port %u still in use (error=%d), trying again", port, *error);
    Sleep(500);
  }
}

void WsServer::AcceptOne() {
  sockaddr_in peer = {};
  int length = sizeof peer;
  const SOCKET s = accept(m_listen.get(), reinterpret_cast<sockaddr*>(&peer), &length);
  if (s == INVALID_SOCKET) {
    HostLog("accept failed, error=%d", WSAGetLastError());
    return;
  }
  ClientEndpoint client;
  client.address = peer.sin_addr.s_addr;
  client.port = ntohs(peer.sin_port);
  client.server_port = static_cast<unsigned short>(m_port);
  client.accepted_tick = GetTickCount64();
  client.tcp_table = &m_shared->tcp_table;
  auto c =
      std::make_shared<Connection>(s, ++m_next_id, m_table, m_max_message, client, &m_shared->hung);
  char address[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
  HostLog("connect #%u from %s:%u", c->id(), address, ntohs(peer.sin_port));

  if (!m_shared->Add(c)) {
    c->Refuse(kova_ws::PlainResponse("503 Service Unavailable", "too many connections"));
    HostLog("connect #%u refused: %ld connections open -> HTTP 503", c->id(), kMaxConnections);
    return;
  }
  // The thread owns its arguments once it runs.
  auto args = std::make_unique<ThreadArgs>(ThreadArgs{c, m_shared});
  const kova::UniqueHandle thread(CreateThread(/*lpThreadAttributes=*/nullptr, 0, &ConnectionThread,
                                               args.get(), 0,
                                               /*lpThreadId=*/nullptr));
  if (!thread) {
    const DWORD error = GetLastError();
    HostLog("connect #%u dropped: CreateThread error=%lu", c->id(),
            static_cast<unsigned long>(error));
    m_shared->Forget(c);
    return;
  }
  args.release();
}

HANDLE WsServer::hung_event() const { return m_shared->hung_event.get(); }

bool WsServer::hung() const { return m_shared->hung.load(); }

bool WsServer::Run(HANDLE stop_event, DWORD wait_ms) {
  while (WaitForSingleObject(stop_event, 0) == WAIT_TIMEOUT) {
    if (!m_hang_file.empty() &&
        GetFileAttributesA(m_hang_file.c_str()) != INVALID_FILE_ATTRIBUTES) {
      HostLog(
          "hang file %s found: hanging now (accepting nothing, answering nothing, ignoring "
          "stop; only ending the process ends it)",
          m_hang_file.c_str());
      m_shared->hung = true;
      SetEvent(m_shared->hung_event.get());
      // The listening socket stays open: a client's connect still succeeds and then waits.
      for (;;) Sleep(INFINITE);
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_listen.get(), &readable);
    timeval poll = {0, 200 * 1000};
    const int n = select(0, &readable, nullptr, nullptr, &poll);
    if (n == SOCKET_ERROR) {
      HostLog("select failed, error=%d", WSAGetLastError());
      Sleep(200);
      continue;
    }
    if (n > 0) AcceptOne();
  }
  m_listen.reset();
  HostLog("no longer listening");

  // Tell every client that the server goes away; their threads then end by themselves. The
  // connections are taken out of the lock first: a client that reads nothing must not hold up
  // the others, nor a connection thread that ends meanwhile.
  const std::vector<std::shared_ptr<Connection>> open = m_shared->Snapshot();
  for (const std::shared_ptr<Connection>& c : open) c->GoAway();
  if (!open.empty()) {
    HostLog("closing %u connection(s) (code=1001)", static_cast<unsigned>(open.size()));
  }

  WaitForSingleObject(m_shared->none_live.get(), wait_ms);
  const std::size_t left = m_shared->LiveCount();
  if (left) HostLog("%u connection thread(s) still running", static_cast<unsigned>(left));
  return left == 0;
}

}  // namespace demo_host
