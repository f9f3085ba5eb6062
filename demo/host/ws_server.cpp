// The WebSocket server of the stand-in host (see ws_server.h).
#include "ws_server.h"

#include <ws2tcpip.h>

#include <cstdint>

#include "client_info.h"
#include "host_log.h"
#include "ws_frame.h"
#include "ws_handshake.h"

namespace demo_host {

namespace {

// The server object the plug-in receives: the words come first, so that the object's address
// is the address of its words, and the callbacks find their connection behind them.
struct ConnServer {
  server words;
  Connection* owner;
};

int WINAPI SendThunk(server* self, void* send_context, const char* data, unsigned int length);
int WINAPI GetClientInfoThunk(server* self, int* pid, const char** path);

// Time given to the client to finish its side after our close frame, and how much of what it
// still sends is read and dropped meanwhile (so that the close frame is not lost to a reset).
constexpr DWORD kDrainMs = 2000;
constexpr std::size_t kDrainBytes = 16 * 1024 * 1024;
constexpr DWORD kHandshakeTimeoutMs = 10000;

}  // namespace

struct Connection {
  WsServer* owner_server = nullptr;
  const wbs_callback_table_t* table = nullptr;
  std::size_t max_message = 0;
  unsigned id = 0;
  SOCKET sock = INVALID_SOCKET;
  sockaddr_in peer = {};
  unsigned short server_port = 0;
  ConnServer srv = {};
  CRITICAL_SECTION send_lock;
  bool close_sent = false;  // under send_lock: nothing is sent after a close frame
  TcpOwnerTable* tcp_table = nullptr;
  ULONGLONG accepted_tick = 0;
  // The client's identity, looked up once its socket's row was found (the owner of a
  // connection's socket does not change), then answered from here. Touched only by the
  // connection's own thread, on which the plug-in's callbacks run.
  bool client_known = false;
  DWORD client_pid = 0;
  bool client_has_path = false;
  char image[MAX_PATH * 2] = {};  // the client's image path, handed to get_client_info

  Connection() {
    InitializeCriticalSection(&send_lock);
    srv.words.send = &SendThunk;
    srv.words.get_client_info = &GetClientInfoThunk;
    srv.owner = this;
  }
  ~Connection() {
    if (sock != INVALID_SOCKET) closesocket(sock);
    DeleteCriticalSection(&send_lock);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends all bytes of one frame or HTTP answer, one sender at a time. A close frame is sent
  // once; after it nothing more goes out. False when the socket failed or a close was sent.
  bool Send(const std::string& bytes, bool is_close = false) {
    EnterCriticalSection(&send_lock);
    bool ok = !close_sent;
    if (ok && is_close) close_sent = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      const std::size_t chunk = bytes.size() - done < 65536 ? bytes.size() - done : 65536;
      const int n = send(sock, bytes.data() + done, static_cast<int>(chunk), 0);
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    LeaveCriticalSection(&send_lock);
    return ok;
  }
};

namespace {

Connection* OwnerOf(server* self) { return reinterpret_cast<ConnServer*>(self)->owner; }

int WINAPI SendThunk(server* self, void* send_context, const char* data, unsigned int length) {
  try {
    if (!self) {
      HostLog("send: called with a null server object; result=-1");
      return -1;
    }
    Connection* c = OwnerOf(self);
    if (!data && length != 0) {
      HostLog("send #%u: null data with length %u; result=-1", c->id, length);
      return -1;
    }
    if (send_context != c) {
      HostLog("send #%u: send_context %p is not the one this connection passed (%p)", c->id,
              send_context, static_cast<void*>(c));
    }
    const std::string text(data ? data : "", length);
    const bool ok = c->Send(demo_ws::EncodeFrame(demo_ws::Opcode::kText, text));
    const int result = ok ? static_cast<int>(length) : -1;
    HostLog("send #%u: %u bytes result=%d %s", c->id, length, result,
            demo_host::LogPreview(text.data(), text.size()).c_str());
    return result;
  } catch (...) {
    HostLog("send: exception while sending; result=-1");
    return -1;
  }
}

// Looks the client up in the TCP table (once its row is found, the answer is kept for the
// connection) and logs what it answers.
int WINAPI GetClientInfoThunk(server* self, int* pid, const char** path) {
  try {
    if (!self || !pid || !path) {
      HostLog("get_client_info: null argument (server=%p pid=%p path=%p); nothing written",
              static_cast<void*>(self), static_cast<void*>(pid), static_cast<void*>(path));
      return 0;
    }
    Connection* c = OwnerOf(self);
    if (!c->client_known) {
      const ULONGLONG start = GetTickCount64();
      const TcpOwnerTable::Answer a = c->tcp_table->FindClient(
          c->peer.sin_addr.s_addr, ntohs(c->peer.sin_port), c->server_port, c->accepted_tick);
      const unsigned long ms = static_cast<unsigned long>(GetTickCount64() - start);
      if (a.error) {
        HostLog(
            "client #%u: pid=0 path=(unknown): TCP table not read, GetExtendedTcpTable "
            "error=%lu (%lu ms); nothing written",
            c->id, static_cast<unsigned long>(a.error), ms);
        return 0;
      }
      if (!a.row_found) {
        HostLog(
            "client #%u: pid=0 path=(unknown): no row for its socket in the TCP table "
            "(%lu ms); nothing written",
            c->id, ms);
        return 0;
      }
      c->client_known = true;
      c->client_pid = a.pid;
      if (a.pid != 0) {
        DWORD error = 0;
        c->client_has_path = ProcessImagePath(a.pid, c->image, sizeof c->image, &error);
        if (!c->client_has_path) {
          HostLog("client #%u: image path of pid %lu not read, error=%lu", c->id,
                  static_cast<unsigned long>(a.pid), static_cast<unsigned long>(error));
        }
      }
      const char* how = a.fresh ? "TCP table read for it" : "TCP table read for an earlier lookup";
      HostLog("client #%u: TCP table row found, owner pid %lu (%lu ms, %s)", c->id,
              static_cast<unsigned long>(a.pid), ms, how);
    }
    if (c->client_pid == 0) {
      HostLog("client #%u: pid=0 path=(unknown): the TCP table names no owner; nothing written",
              c->id);
      return 0;
    }
    *pid = static_cast<int>(c->client_pid);
    if (c->client_has_path) *path = c->image;
    HostLog("client #%u: pid=%lu path=%s", c->id, static_cast<unsigned long>(c->client_pid),
            c->client_has_path ? c->image : "(unknown)");
    return 1;
  } catch (...) {
    HostLog("get_client_info: exception; nothing written");
    return 0;
  }
}

void SetReceiveTimeout(SOCKET s, DWORD ms) {
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// After our close frame: half-close, read and drop what the client still sends until it closes
// its side, for a bounded time and amount, so that the close frame reaches it before the socket
// is closed.
void Drain(SOCKET s) {
  shutdown(s, SD_SEND);
  SetReceiveTimeout(s, 250);
  const DWORD start = GetTickCount();
  std::size_t dropped = 0;
  char buffer[16384];
  while (GetTickCount() - start < kDrainMs && dropped < kDrainBytes) {
    const int n = recv(s, buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) {
      if (WSAGetLastError() == WSAETIMEDOUT) continue;
      break;
    }
    dropped += static_cast<std::size_t>(n);
  }
}

// Reads the HTTP request head; answers the handshake. True when the connection is a WebSocket
// now; *rest holds the bytes that followed the head.
bool Handshake(Connection* c, std::string* rest) {
  SetReceiveTimeout(c->sock, kHandshakeTimeoutMs);
  std::string received;
  std::size_t head_end = 0;
  char buffer[2048];
  while ((head_end = demo_ws::FindHeadEnd(received)) == 0) {
    if (received.size() > demo_ws::kMaxRequestHead) {
      c->Send(demo_ws::PlainResponse("400 Bad Request", "request head too long"));
      HostLog("handshake #%u refused: request head longer than %u bytes -> HTTP 400", c->id,
              static_cast<unsigned>(demo_ws::kMaxRequestHead));
      return false;
    }
    const int n = recv(c->sock, buffer, sizeof buffer, 0);
    if (n <= 0) {
      HostLog("handshake #%u: connection ended before a complete request (recv=%d error=%d)", c->id,
              n, n < 0 ? WSAGetLastError() : 0);
      return false;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  const demo_ws::UpgradeRequest request =
      demo_ws::ParseUpgradeRequest(received.substr(0, head_end));
  if (!request.ok) {
    c->Send(demo_ws::PlainResponse("400 Bad Request", "not a WebSocket request: " + request.why));
    HostLog("handshake #%u refused: %s -> HTTP 400", c->id, request.why.c_str());
    return false;
  }
  const std::string accept = demo_ws::AcceptKey(request.key);
  if (accept.empty()) {
    c->Send(demo_ws::PlainResponse("500 Internal Server Error", "SHA-1 not available"));
    HostLog("handshake #%u failed: SHA-1 from BCrypt not available -> HTTP 500", c->id);
    return false;
  }
  if (!c->Send(demo_ws::UpgradeResponse(accept))) {
    HostLog("handshake #%u: sending the upgrade answer failed (error=%d)", c->id,
            WSAGetLastError());
    return false;
  }
  HostLog("handshake #%u ok: GET %s", c->id, request.path.c_str());
  *rest = received.substr(head_end);
  SetReceiveTimeout(c->sock, 0);
  return true;
}

// One event of the decoder. False when the connection is over.
bool HandleEvent(Connection* c, demo_ws::WsEvent& event) {
  switch (event.kind) {
    case demo_ws::WsEvent::kNone:
      return true;
    case demo_ws::WsEvent::kText: {
      HostLog("message #%u: %u bytes %s", c->id, static_cast<unsigned>(event.payload.size()),
              LogPreview(event.payload.data(), event.payload.size()).c_str());
      const int result =
          c->table->on_message(/*ignored1=*/nullptr, &c->srv.words, /*ignored2=*/nullptr,
                               /*send_context=*/c, event.payload.data(),
                               static_cast<unsigned int>(event.payload.size()));
      HostLog("wbs_on_message #%u returned %d", c->id, result);
      return true;
    }
    case demo_ws::WsEvent::kPing: {
      const bool ok = c->Send(demo_ws::EncodeFrame(demo_ws::Opcode::kPong, event.payload));
      HostLog("ping #%u: %u bytes, pong %s", c->id, static_cast<unsigned>(event.payload.size()),
              ok ? "sent" : "not sent");
      return true;
    }
    case demo_ws::WsEvent::kPong:
      HostLog("pong #%u: %u bytes", c->id, static_cast<unsigned>(event.payload.size()));
      return true;
    case demo_ws::WsEvent::kClose: {
      const bool ok = c->Send(demo_ws::EncodeClose(event.code), /*is_close=*/true);
      HostLog("close #%u code=%u (%s) from the client, %s", c->id, event.code,
              demo_ws::CloseCodeText(event.code), ok ? "echoed" : "not echoed");
      return false;
    }
    case demo_ws::WsEvent::kFail: {
      const bool ok = c->Send(demo_ws::EncodeClose(event.code, event.why), /*is_close=*/true);
      HostLog("close #%u code=%u (%s): %s, %s", c->id, event.code,
              demo_ws::CloseCodeText(event.code), event.why, ok ? "sent" : "not sent");
      return false;
    }
  }
  return false;
}

void Serve(Connection* c) {
  std::string rest;
  if (!Handshake(c, &rest)) {
    Drain(c->sock);
    return;
  }
  server* returned = c->table->on_connect(&c->srv.words);
  HostLog("wbs_on_connect #%u returned %p (%s)", c->id, static_cast<void*>(returned),
          returned == &c->srv.words ? "its server object" : "NOT its server object");

  demo_ws::FrameDecoder decoder(c->max_message);
  demo_ws::WsEvent event;
  bool open = true;
  // Bytes that came with the handshake first, then whatever the socket delivers.
  std::string pending = rest;
  char buffer[16384];
  while (open) {
    std::size_t at = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pending.data());
    while (open && at < pending.size()) {
      at += decoder.Feed(bytes + at, pending.size() - at, &event);
      open = HandleEvent(c, event);
      if (decoder.finished()) open = false;
    }
    if (!open) break;
    const int n = recv(c->sock, buffer, sizeof buffer, 0);
    if (n <= 0) {
      EnterCriticalSection(&c->send_lock);
      const bool we_closed = c->close_sent;
      LeaveCriticalSection(&c->send_lock);
      if (we_closed) {
        HostLog("connection #%u: ended after the server's close frame", c->id);
      } else if (n == 0) {
        HostLog("connection #%u: the client closed the socket without a close frame", c->id);
      } else {
        HostLog("connection #%u: receive ended, error=%d", c->id, WSAGetLastError());
      }
      break;
    }
    pending.assign(buffer, static_cast<std::size_t>(n));
  }
  c->table->on_disconnect(/*ignored=*/nullptr, &c->srv.words);
  HostLog("wbs_on_disconnect #%u returned", c->id);
  Drain(c->sock);
  HostLog("disconnect #%u", c->id);
}

}  // namespace

WsServer::WsServer(const wbs_callback_table_t* table, std::size_t max_message)
    : m_table(table), m_max_message(max_message) {
  InitializeCriticalSection(&m_lock);
}

WsServer::~WsServer() {
  if (m_listen != INVALID_SOCKET) closesocket(m_listen);
  // A connection thread that outlived Run still uses the lock: leave it then.
  if (LiveCount() == 0) DeleteCriticalSection(&m_lock);
}

std::size_t WsServer::LiveCount() {
  EnterCriticalSection(&m_lock);
  const std::size_t n = m_live.size();
  LeaveCriticalSection(&m_lock);
  return n;
}

bool WsServer::Listen(unsigned port, DWORD retry_ms, void (*progress)(), int* error) {
  m_port = port;
  const DWORD start = GetTickCount();
  for (;;) {
    if (progress) progress();
    m_listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_listen == INVALID_SOCKET) {
      *error = WSAGetLastError();
      return false;
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(m_listen, SOMAXCONN) == 0) {
      return true;
    }
    *error = WSAGetLastError();
    closesocket(m_listen);
    m_listen = INVALID_SOCKET;
    if (*error != WSAEADDRINUSE || GetTickCount() - start >= retry_ms) return false;
    HostLog("port %u still in use (error=%d), trying again", port, *error);
    Sleep(500);
  }
}

void WsServer::AcceptOne() {
  sockaddr_in peer = {};
  int length = sizeof peer;
  const SOCKET s = accept(m_listen, reinterpret_cast<sockaddr*>(&peer), &length);
  if (s == INVALID_SOCKET) {
    HostLog("accept failed, error=%d", WSAGetLastError());
    return;
  }
  auto* c = new Connection();
  c->owner_server = this;
  c->table = m_table;
  c->max_message = m_max_message;
  c->id = ++m_next_id;
  c->sock = s;
  c->peer = peer;
  c->server_port = static_cast<unsigned short>(m_port);
  c->tcp_table = &m_tcp_table;
  c->accepted_tick = GetTickCount64();
  char address[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
  HostLog("connect #%u from %s:%u", c->id, address, ntohs(peer.sin_port));

  EnterCriticalSection(&m_lock);
  const bool full = static_cast<long>(m_live.size()) >= kMaxConnections;
  if (!full) m_live.insert(c);
  LeaveCriticalSection(&m_lock);
  if (full) {
    c->Send(demo_ws::PlainResponse("503 Service Unavailable", "too many connections"));
    HostLog("connect #%u refused: %ld connections open -> HTTP 503", c->id, kMaxConnections);
    delete c;
    return;
  }
  HANDLE thread = CreateThread(/*lpThreadAttributes=*/nullptr, 0, &WsServer::ConnectionThread, c, 0,
                               /*lpThreadId=*/nullptr);
  if (!thread) {
    const DWORD error = GetLastError();
    HostLog("connect #%u dropped: CreateThread error=%lu", c->id,
            static_cast<unsigned long>(error));
    Forget(c);
    return;
  }
  CloseHandle(thread);
}

void WsServer::Forget(Connection* connection) {
  EnterCriticalSection(&m_lock);
  m_live.erase(connection);
  LeaveCriticalSection(&m_lock);
  delete connection;
}

DWORD WINAPI WsServer::ConnectionThread(LPVOID param) {
  auto* c = static_cast<Connection*>(param);
  try {
    Serve(c);
  } catch (...) {
    HostLog("connection #%u: exception in the connection thread; connection dropped", c->id);
  }
  c->owner_server->Forget(c);
  return 0;
}

bool WsServer::Run(HANDLE stop_event, DWORD wait_ms) {
  while (WaitForSingleObject(stop_event, 0) == WAIT_TIMEOUT) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_listen, &readable);
    timeval poll = {0, 200 * 1000};
    const int n = select(0, &readable, nullptr, nullptr, &poll);
    if (n == SOCKET_ERROR) {
      HostLog("select failed, error=%d", WSAGetLastError());
      Sleep(200);
      continue;
    }
    if (n > 0) AcceptOne();
  }
  closesocket(m_listen);
  m_listen = INVALID_SOCKET;
  HostLog("no longer listening");

  // Tell every client that the server goes away; their threads then end by themselves.
  EnterCriticalSection(&m_lock);
  for (Connection* c : m_live) {
    c->Send(demo_ws::EncodeClose(demo_ws::kCloseGoingAway, "server stopping"), /*is_close=*/true);
    shutdown(c->sock, SD_BOTH);
  }
  const std::size_t open = m_live.size();
  LeaveCriticalSection(&m_lock);
  if (open) HostLog("closing %u connection(s) (code=1001)", static_cast<unsigned>(open));

  const DWORD start = GetTickCount();
  while (LiveCount() != 0 && GetTickCount() - start < wait_ms) Sleep(50);
  const std::size_t left = LiveCount();
  if (left) HostLog("%u connection thread(s) still running", static_cast<unsigned>(left));
  return left == 0;
}

}  // namespace demo_host
