// The probe's loopback connections over Winsock (see probe_transport.h). The socket is
// non-blocking and tied to an event (WSAEventSelect); each step waits on that event and the stop
// event together, for no longer than what is left of the probe's budget.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "probe_transport.h"

namespace kova_probe {

namespace {

// The socket, closed when the owner goes; the event it is tied to, closed after it.
class SocketAndEvent {
 public:
  SocketAndEvent() = default;
  ~SocketAndEvent() { Close(); }
  SocketAndEvent(const SocketAndEvent&) = delete;
  SocketAndEvent& operator=(const SocketAndEvent&) = delete;

  bool Open(int family) {
    m_event = WSACreateEvent();
    if (m_event == WSA_INVALID_EVENT) return false;
    m_socket = socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (m_socket == INVALID_SOCKET) return false;
    // Also makes the socket non-blocking.
    return WSAEventSelect(m_socket, m_event, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) == 0;
  }
  void Close() {
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    m_socket = INVALID_SOCKET;
    if (m_event != WSA_INVALID_EVENT) WSACloseEvent(m_event);
    m_event = WSA_INVALID_EVENT;
  }
  SOCKET socket_handle() const { return m_socket; }
  WSAEVENT event() const { return m_event; }

 private:
  SOCKET m_socket = INVALID_SOCKET;
  WSAEVENT m_event = WSA_INVALID_EVENT;
};

IoResult Result(IoStatus status, int error = 0) {
  IoResult r;
  r.status = status;
  r.error = error;
  return r;
}

IoResult FromError(int error) {
  switch (error) {
    case WSAECONNREFUSED:
      return Result(IoStatus::kRefused, error);
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return Result(IoStatus::kReset, error);
    case WSAETIMEDOUT:
      return Result(IoStatus::kTimedOut, error);
    default:
      return Result(IoStatus::kError, error);
  }
}

class WinsockConnection final : public ProbeConnection {
 public:
  WinsockConnection(ULONGLONG deadline, HANDLE stop) : m_deadline(deadline), m_stop(stop) {}

  // Connects to the loopback address of `family` and returns how it went.
  IoResult Connect(int family, std::uint16_t port) {
    if (!m_socket.Open(family)) return FromError(WSAGetLastError());
    sockaddr_storage address = {};
    int length = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    }
    if (connect(m_socket.socket_handle(), reinterpret_cast<sockaddr*>(&address), length) == 0) {
      return Result(IoStatus::kOk);
    }
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return FromError(error);
    for (;;) {
      WSANETWORKEVENTS events = {};
      const IoResult waited = Wait(&events);
      if (waited.status != IoStatus::kOk) return waited;
      if (events.lNetworkEvents & FD_CONNECT) {
        const int e = events.iErrorCode[FD_CONNECT_BIT];
        return e == 0 ? Result(IoStatus::kOk) : FromError(e);
      }
    }
  }

  IoResult Send(const std::string& bytes) override {
    if (Stopped()) return Result(IoStatus::kStopped);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const int n = send(m_socket.socket_handle(), bytes.data() + sent,
                         static_cast<int>(bytes.size() - sent), 0);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) return FromError(error);
      WSANETWORKEVENTS events = {};
      const IoResult waited = Wait(&events);
      if (waited.status != IoStatus::kOk) return waited;
      if (events.lNetworkEvents & FD_CLOSE) {
        const int e = events.iErrorCode[FD_CLOSE_BIT];
        return e == 0 ? Result(IoStatus::kClosed) : FromError(e);
      }
    }
    return Result(IoStatus::kOk);
  }

  IoResult Receive(std::string* received) override {
    if (Stopped()) return Result(IoStatus::kStopped);
    char buffer[4096];
    for (;;) {
      const int n = recv(m_socket.socket_handle(), buffer, sizeof buffer, 0);
      if (n > 0) {
        received->append(buffer, static_cast<std::size_t>(n));
        return Result(IoStatus::kOk);
      }
      if (n == 0) return Result(IoStatus::kClosed);
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) return FromError(error);
      WSANETWORKEVENTS events = {};
      const IoResult waited = Wait(&events);
      if (waited.status != IoStatus::kOk) return waited;
      if ((events.lNetworkEvents & FD_CLOSE) && events.iErrorCode[FD_CLOSE_BIT] != 0) {
        return FromError(events.iErrorCode[FD_CLOSE_BIT]);
      }
      // FD_READ, or an orderly FD_CLOSE: the next recv says which.
    }
  }

 private:
  bool Stopped() const { return m_stop && WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0; }

  // Waits for the socket's next network events, the stop event or the deadline, whichever is
  // first; the stop event wins over events that came at the same time.
  IoResult Wait(WSANETWORKEVENTS* events) {
    const ULONGLONG now = GetTickCount64();
    if (Stopped()) return Result(IoStatus::kStopped);
    if (now >= m_deadline) return Result(IoStatus::kTimedOut);
    const ULONGLONG left = m_deadline - now;
    const DWORD wait_ms = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(left);
    HANDLE handles[2] = {m_stop, m_socket.event()};
    const DWORD count = m_stop ? 2 : 1;
    const DWORD first = m_stop ? 0 : 1;
    const DWORD got = WaitForMultipleObjects(count, handles + first, /*bWaitAll=*/FALSE, wait_ms);
    if (got == WAIT_TIMEOUT) return Result(IoStatus::kTimedOut);
    if (m_stop && got == WAIT_OBJECT_0) return Result(IoStatus::kStopped);
    if (got != WAIT_OBJECT_0 + count - 1) {
      return Result(IoStatus::kError, static_cast<int>(GetLastError()));
    }
    if (WSAEnumNetworkEvents(m_socket.socket_handle(), m_socket.event(), events) != 0) {
      return FromError(WSAGetLastError());
    }
    return Result(IoStatus::kOk);
  }

  SocketAndEvent m_socket;
  const ULONGLONG m_deadline;
  const HANDLE m_stop;
};

class WinsockTransport final : public ProbeTransport {
 public:
  IoResult Connect(std::uint16_t port, DWORD timeout_ms, HANDLE stop,
                   std::unique_ptr<ProbeConnection>* connection) override {
    if (stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return Result(IoStatus::kStopped);
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    auto v4 = std::make_unique<WinsockConnection>(deadline, stop);
    IoResult r = v4->Connect(AF_INET, port);
    if (r.status == IoStatus::kOk) {
      *connection = std::move(v4);
      return r;
    }
    if (r.status != IoStatus::kRefused) return r;
    // Nothing on 127.0.0.1: a host may listen on ::1 alone. Its refusal is the answer then too.
    auto v6 = std::make_unique<WinsockConnection>(deadline, stop);
    const IoResult r6 = v6->Connect(AF_INET6, port);
    if (r6.status == IoStatus::kOk) {
      *connection = std::move(v6);
      return r6;
    }
    // Report the IPv4 refusal unless the IPv6 attempt says something more telling.
    return r6.status == IoStatus::kRefused || r6.status == IoStatus::kError ? r : r6;
  }
};

}  // namespace

std::unique_ptr<ProbeTransport> MakeWinsockTransport() {
  return std::make_unique<WinsockTransport>();
}

}  // namespace kova_probe
