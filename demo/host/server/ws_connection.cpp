// The socket side of one WebSocket connection (see ws_connection.h).
#include "ws_connection.h"

#include <cstdint>

#include "host_log.h"
#include "ws_handshake.h"

namespace demo_host {

namespace {

// Time given to the client to finish its side after our close frame, and how much of what it
// still sends is read and dropped meanwhile (so that the close frame is not lost to a reset).
constexpr DWORD kDrainMs = 2000;
constexpr std::size_t kDrainBytes = 16 * 1024 * 1024;
constexpr DWORD kHandshakeTimeoutMs = 10000;

void SetReceiveTimeout(SOCKET s, DWORD ms) {
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// True when the socket takes more bytes now: a short frame then goes out without waiting.
bool HasRoom(SOCKET s) {
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(s, &writable);
  timeval now = {0, 0};
  return select(0, nullptr, &writable, nullptr, &now) == 1;
}

}  // namespace

Connection::Connection(SOCKET sock, unsigned id, const wbs_callback_table_t* table,
                       std::size_t max_message, const ClientEndpoint& client,
                       const std::atomic<bool>* hung)
    : m_socket(sock),
      m_hung(hung),
      m_id(id),
      m_max_message(max_message),
      m_session(table, id, client, this) {
  InitializeCriticalSection(&m_send_lock);
}

Connection::~Connection() { DeleteCriticalSection(&m_send_lock); }

void Connection::HangIfTheServerHangs() const {
  if (!m_hung || !m_hung->load()) return;
  HostLog("connection #%u: the server hangs, nothing more is answered", m_id);
  for (;;) Sleep(INFINITE);
}

bool Connection::SendText(const std::string& text) {
  return Send(kova_ws::EncodeFrame(kova_ws::Opcode::kText, text));
}

bool Connection::Send(const std::string& bytes, bool is_close) {
  EnterCriticalSection(&m_send_lock);
  const bool ok = SendLocked(bytes, is_close);
  LeaveCriticalSection(&m_send_lock);
  // A stop that found this send under way left its close frame to this thread.
  if (m_going_away.load()) {
    EnterCriticalSection(&m_send_lock);
    GoAwayLocked(/*may_block=*/true);
    LeaveCriticalSection(&m_send_lock);
  }
  return ok;
}

bool Connection::SendLocked(const std::string& bytes, bool is_close) {
  if (m_close_sent) return false;
  if (is_close) m_close_sent = true;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t chunk = bytes.size() - done < 65536 ? bytes.size() - done : 65536;
    const int n = send(m_socket.get(), bytes.data() + done, static_cast<int>(chunk), 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void Connection::GoAway() {
  // Set before the lock is tried: whoever holds the lock now sees it when it lets go.
  m_going_away.store(true);
  if (!TryEnterCriticalSection(&m_send_lock)) {
    HostLog("close #%u: a send is under way; the connection closes after it (code=1001)", m_id);
    return;
  }
  GoAwayLocked(/*may_block=*/false);
  LeaveCriticalSection(&m_send_lock);
}

void Connection::GoAwayLocked(bool may_block) {
  if (m_gone_away) return;
  m_gone_away = true;
  if (!m_close_sent) {
    if (may_block || HasRoom(m_socket.get())) {
      SendLocked(kova_ws::EncodeClose(kova_ws::kCloseGoingAway, "server stopping"),
                 /*is_close=*/true);
    } else {
      HostLog("close #%u: the client reads nothing; shut down without a close frame (code=1001)",
              m_id);
    }
  }
  shutdown(m_socket.get(), SD_BOTH);
}

// After our close frame: half-close, read and drop what the client still sends until it closes
// its side, for a bounded time and amount, so that the close frame reaches it before the socket
// is closed.
void Connection::Drain() {
  shutdown(m_socket.get(), SD_SEND);
  SetReceiveTimeout(m_socket.get(), 250);
  const DWORD start = GetTickCount();
  std::size_t dropped = 0;
  char buffer[16384];
  while (GetTickCount() - start < kDrainMs && dropped < kDrainBytes) {
    const int n = recv(m_socket.get(), buffer, sizeof buffer, 0);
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
bool Connection::Handshake(std::string* rest) {
  SetReceiveTimeout(m_socket.get(), kHandshakeTimeoutMs);
  std::string received;
  std::size_t head_end = 0;
  char buffer[2048];
  while ((head_end = kova_ws::FindHeadEnd(received)) == 0) {
    if (received.size() > kova_ws::kMaxRequestHead) {
      Send(kova_ws::PlainResponse("400 Bad Request", "request head too long"));
      HostLog("handshake #%u refused: request head longer than %u bytes -> HTTP 400", m_id,
              static_cast<unsigned>(kova_ws::kMaxRequestHead));
      return false;
    }
    const int n = recv(m_socket.get(), buffer, sizeof buffer, 0);
    if (n <= 0) {
      HostLog("handshake #%u: connection ended before a complete request (recv=%d error=%d)", m_id,
              n, n < 0 ? WSAGetLastError() : 0);
      return false;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  HangIfTheServerHangs();
  const kova_ws::UpgradeRequest request =
      kova_ws::ParseUpgradeRequest(received.substr(0, head_end));
  if (!request.ok) {
    Send(kova_ws::PlainResponse("400 Bad Request", "not a WebSocket request: " + request.why));
    HostLog("handshake #%u refused: %s -> HTTP 400", m_id, request.why.c_str());
    return false;
  }
  const std::string accept = kova_ws::AcceptKey(request.key);
  if (accept.empty()) {
    Send(kova_ws::PlainResponse("500 Internal Server Error", "SHA-1 not available"));
    HostLog("handshake #%u failed: SHA-1 from BCrypt not available -> HTTP 500", m_id);
    return false;
  }
  if (!Send(kova_ws::UpgradeResponse(accept))) {
    HostLog("handshake #%u: sending the upgrade answer failed (error=%d)", m_id, WSAGetLastError());
    return false;
  }
  HostLog("handshake #%u ok: GET %s", m_id, request.path.c_str());
  *rest = received.substr(head_end);
  SetReceiveTimeout(m_socket.get(), 0);
  return true;
}

bool Connection::HandleEvent(kova_ws::WsEvent& event) {
  switch (event.kind) {
    case kova_ws::WsEvent::kNone:
      return true;
    case kova_ws::WsEvent::kText:
      m_session.Message(event.payload);
      return true;
    case kova_ws::WsEvent::kBinary:  // the server's decoder refuses binary frames
      return false;
    case kova_ws::WsEvent::kPing: {
      const bool ok = Send(kova_ws::EncodeFrame(kova_ws::Opcode::kPong, event.payload));
      HostLog("ping #%u: %u bytes, pong %s", m_id, static_cast<unsigned>(event.payload.size()),
              ok ? "sent" : "not sent");
      return true;
    }
    case kova_ws::WsEvent::kPong:
      HostLog("pong #%u: %u bytes", m_id, static_cast<unsigned>(event.payload.size()));
      return true;
    case kova_ws::WsEvent::kClose: {
      const bool ok = Send(kova_ws::EncodeClose(event.code), /*is_close=*/true);
      HostLog("close #%u code=%u (%s) from the client, %s", m_id, event.code,
              kova_ws::CloseCodeText(event.code), ok ? "echoed" : "not echoed");
      return false;
    }
    case kova_ws::WsEvent::kFail: {
      const bool ok = Send(kova_ws::EncodeClose(event.code, event.why), /*is_close=*/true);
      HostLog("close #%u code=%u (%s): %s, %s", m_id, event.code,
              kova_ws::CloseCodeText(event.code), event.why, ok ? "sent" : "not sent");
      return false;
    }
  }
  return false;
}

void Connection::Serve() {
  std::string rest;
  if (!Handshake(&rest)) {
    Drain();
    return;
  }
  m_session.Connect();

  kova_ws::FrameDecoder decoder(m_max_message);
  kova_ws::WsEvent event;
  bool open = true;
  // Bytes that came with the handshake first, then whatever the socket delivers.
  std::string pending = rest;
  char buffer[16384];
  while (open) {
    std::size_t at = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pending.data());
    while (open && at < pending.size()) {
      at += decoder.Feed(bytes + at, pending.size() - at, &event);
      if (event.kind != kova_ws::WsEvent::kNone) HangIfTheServerHangs();
      open = HandleEvent(event);
      if (decoder.finished()) open = false;
    }
    if (!open) break;
    const int n = recv(m_socket.get(), buffer, sizeof buffer, 0);
    if (n <= 0) {
      EnterCriticalSection(&m_send_lock);
      const bool we_closed = m_close_sent;
      LeaveCriticalSection(&m_send_lock);
      if (we_closed) {
        HostLog("connection #%u: ended after the server's close frame", m_id);
      } else if (n == 0) {
        HostLog("connection #%u: the client closed the socket without a close frame", m_id);
      } else {
        HostLog("connection #%u: receive ended, error=%d", m_id, WSAGetLastError());
      }
      break;
    }
    pending.assign(buffer, static_cast<std::size_t>(n));
  }
  m_session.Disconnect();
  Drain();
  HostLog("disconnect #%u", m_id);
}

}  // namespace demo_host
