// ws_win_client.exe: a Windows WebSocket client for the rehearsal. Unlike the browser (a Linux
// process), its connection appears in Wine's TCP table with this process as the owner, so the
// host can tell the plug-in who the client is. Sends one text message, prints its own process id
// and the answer, and closes.
//   ws_win_client.exe PORT TEXT
// Exit code 0 when an answer came back, 1 otherwise (with the reason).
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>
// After windows.h, whose types it uses.
#include <bcrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ws_frame.h"
#include "ws_handshake.h"

namespace {

constexpr DWORD kTimeoutMs = 30000;
// Largest answer this client takes.
constexpr std::size_t kMaxAnswer = 1024 * 1024;

int Fail(const char* what) {
  std::printf("error: %s (winsock error %d)\n", what, WSAGetLastError());
  return 1;
}

bool SendAll(SOCKET s, const std::string& data) {
  for (size_t sent = 0; sent < data.size();) {
    const int n = send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Strong random bytes for the key and the masks, as a client must use.
bool Random(std::uint8_t* bytes, ULONG length) {
  return BCryptGenRandom(/*hAlgorithm=*/nullptr, bytes, length, BCRYPT_USE_SYSTEM_PREFERRED_RNG) ==
         0;
}

bool RandomMask(kova_ws::MaskKey* mask) { return Random(mask->bytes, sizeof mask->bytes); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: ws_win_client.exe PORT TEXT\n");
    return 2;
  }
  const unsigned short port = static_cast<unsigned short>(std::atoi(argv[1]));
  std::printf("client pid %lu\n", GetCurrentProcessId());
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Fail("WSAStartup");
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return Fail("socket");
  const DWORD timeout = kTimeoutMs;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return Fail("connect");

  std::uint8_t nonce[16];
  kova_ws::MaskKey text_mask, close_mask;
  if (!Random(nonce, sizeof nonce) || !RandomMask(&text_mask) || !RandomMask(&close_mask)) {
    return Fail("no random bytes from the system");
  }
  const std::string key = kova_ws::ClientKey(nonce);
  if (!SendAll(s, kova_ws::OpeningRequest("127.0.0.1:" + std::to_string(port), "/", key))) {
    return Fail("sending the handshake");
  }
  // The answer's head, and whatever came after it in the same reads.
  std::string received;
  std::size_t head_end = 0;
  char buffer[4096];
  while ((head_end = kova_ws::FindHeadEnd(received)) == 0) {
    if (received.size() > kova_ws::kMaxResponseHead) return Fail("handshake answer too long");
    const int n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) return Fail("reading the handshake answer");
    received.append(buffer, static_cast<std::size_t>(n));
  }
  const kova_ws::UpgradeAnswer upgrade =
      kova_ws::CheckUpgradeAnswer(received.substr(0, head_end), key);
  if (!upgrade.ok) {
    std::printf("error: handshake refused: %s\n", upgrade.why.c_str());
    return 1;
  }

  if (!SendAll(s, kova_ws::EncodeFrame(kova_ws::Opcode::kText, argv[2], text_mask))) {
    return Fail("sending the message");
  }
  // The first text message that comes back is the answer; pings and pongs are passed over.
  kova_ws::FrameDecoder decoder(kMaxAnswer, kova_ws::Role::kClient);
  std::string pending = received.substr(head_end);
  std::string answer;
  bool have_answer = false;
  while (!have_answer) {
    std::size_t at = 0;
    while (!have_answer && at < pending.size()) {
      kova_ws::WsEvent event;
      at += decoder.Feed(reinterpret_cast<const std::uint8_t*>(pending.data()) + at,
                         pending.size() - at, &event);
      if (event.kind == kova_ws::WsEvent::kText) {
        answer = event.payload;
        have_answer = true;
      } else if (event.kind == kova_ws::WsEvent::kBinary) {
        return Fail("the answer is not a text message");
      } else if (event.kind == kova_ws::WsEvent::kClose || event.kind == kova_ws::WsEvent::kFail) {
        std::printf("error: the connection closed before an answer (%s)\n", event.why);
        return 1;
      }
    }
    if (have_answer) break;
    const int n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) return Fail("reading the answer");
    pending.assign(buffer, static_cast<std::size_t>(n));
  }
  std::printf("answer %s\n", answer.c_str());
  SendAll(s, kova_ws::EncodeClose(kova_ws::kCloseNormal, "", close_mask));
  shutdown(s, SD_SEND);
  while (recv(s, buffer, sizeof buffer, 0) > 0) {
  }
  closesocket(s);
  WSACleanup();
  return 0;
}
