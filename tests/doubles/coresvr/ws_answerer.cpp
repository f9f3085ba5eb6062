// The substitute host's WebSocket listener and connections (see ws_answerer.h).
#include "ws_answerer.h"

#include <atomic>
#include <cstddef>
#include <string>

#include "ws_frame.h"
#include "ws_handshake.h"

namespace coresvr_double {

namespace {

// Largest text message taken in; the double ignores text anyway.
constexpr std::size_t kMaxMessage = 64 * 1024;
// How often the accepting thread looks whether it was stopped or made to hang.
constexpr long kAcceptSliceUs = 100 * 1000;

SOCKET g_listener = INVALID_SOCKET;
bool g_no_pong = false;
void (*g_answered)() = nullptr;
std::atomic<bool> g_stopped{false};
std::atomic<bool> g_hung{false};

// A hung host's thread stays where it is until its process is ended.
[[noreturn]] void HangForGood() {
  for (;;) Sleep(INFINITE);
}

bool SendAll(SOCKET s, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int n = send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends what the client sends next; false when it closed, failed, or said nothing for the
// idle time. Once the host hangs, nothing received is acted on.
bool ReceiveMore(SOCKET s, std::string* into) {
  char buffer[4096];
  const int n = recv(s, buffer, sizeof buffer, 0);
  if (g_hung.load()) HangForGood();
  if (n <= 0) return false;
  into->append(buffer, static_cast<std::size_t>(n));
  return true;
}

// One connection from its request head to its end.
void Serve(SOCKET s) {
  const DWORD idle_ms = kConnectionIdleMs;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&idle_ms), sizeof idle_ms);

  std::string received;
  std::size_t head_end = 0;
  while ((head_end = kova_ws::FindHeadEnd(received)) == 0) {
    if (received.size() > kova_ws::kMaxRequestHead) {
      SendAll(s, kova_ws::PlainResponse("400 Bad Request", "request head too long"));
      return;
    }
    if (!ReceiveMore(s, &received)) return;
  }
  const kova_ws::UpgradeRequest request =
      kova_ws::ParseUpgradeRequest(received.substr(0, head_end));
  if (!request.ok) {
    SendAll(s, kova_ws::PlainResponse("400 Bad Request", request.why));
    return;
  }
  const std::string accept = kova_ws::AcceptKey(request.key);
  if (accept.empty()) {
    SendAll(s, kova_ws::PlainResponse("500 Internal Server Error", "cannot hash the key"));
    return;
  }
  if (!SendAll(s, kova_ws::UpgradeResponse(accept))) return;
  if (g_answered) g_answered();

  kova_ws::FrameDecoder decoder(kMaxMessage, kova_ws::Role::kServer);
  std::string pending = received.substr(head_end);
  for (;;) {
    std::size_t at = 0;
    while (at < pending.size()) {
      kova_ws::WsEvent event;
      at += decoder.Feed(reinterpret_cast<const std::uint8_t*>(pending.data()) + at,
                         pending.size() - at, &event);
      switch (event.kind) {
        case kova_ws::WsEvent::kPing:
          if (!g_no_pong &&
              !SendAll(s, kova_ws::EncodeFrame(kova_ws::Opcode::kPong, event.payload))) {
            return;
          }
          break;
        case kova_ws::WsEvent::kClose:  // the client's code sent back (none when it gave none)
        case kova_ws::WsEvent::kFail:   // the code saying what the client broke
          SendAll(s, kova_ws::EncodeClose(event.code));
          return;
        default:  // text and pongs: ignored
          break;
      }
    }
    pending.clear();
    if (!ReceiveMore(s, &pending)) return;
  }
}

DWORD WINAPI ConnectionMain(LPVOID param) {
  const SOCKET s = reinterpret_cast<SOCKET>(param);
  Serve(s);
  shutdown(s, SD_SEND);
  closesocket(s);
  return 0;
}

DWORD WINAPI AcceptMain(LPVOID param) {
  const SOCKET listener = reinterpret_cast<SOCKET>(param);
  // A hung host accepts nothing more; its listener stays open, so connects still succeed.
  while (!g_stopped.load() && !g_hung.load()) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    timeval slice = {0, kAcceptSliceUs};
    const int ready = select(0, &readable, nullptr, nullptr, &slice);
    if (ready < 0) return 0;  // the listener was closed
    if (ready == 0 || g_stopped.load() || g_hung.load()) continue;
    const SOCKET s = accept(listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) continue;
    HANDLE thread = CreateThread(/*lpThreadAttributes=*/nullptr, /*dwStackSize=*/0,
                                 ConnectionMain, reinterpret_cast<LPVOID>(s), 0, nullptr);
    if (thread) {
      CloseHandle(thread);
    } else {
      closesocket(s);
    }
  }
  return 0;
}

}  // namespace

int StartListening(std::uint16_t port, bool no_pong, void (*answered)()) {
  g_no_pong = no_pong;
  g_answered = answered;
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return WSAGetLastError();
  const BOOL exclusive = TRUE;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive) != 0 ||
      bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(s, SOMAXCONN) != 0) {
    const int error = WSAGetLastError();
    closesocket(s);
    return error;
  }
  HANDLE thread = CreateThread(/*lpThreadAttributes=*/nullptr, /*dwStackSize=*/0, AcceptMain,
                               reinterpret_cast<LPVOID>(s), 0, nullptr);
  if (!thread) {
    const int error = static_cast<int>(GetLastError());
    closesocket(s);
    return error;
  }
  CloseHandle(thread);
  g_listener = s;
  return 0;
}

void StopListening() {
  g_stopped.store(true);
  if (g_listener != INVALID_SOCKET) closesocket(g_listener);
  g_listener = INVALID_SOCKET;
}

void Hang() { g_hung.store(true); }

}  // namespace coresvr_double
