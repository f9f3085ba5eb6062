// ws_win_client.exe: a Windows WebSocket client for the rehearsal. Unlike the browser (a Linux
// process), its connection appears in Wine's TCP table with this process as the owner, so the
// host can tell the plug-in who the client is. Sends one text message, prints its own process id
// and the answer, and closes.
//   ws_win_client.exe PORT TEXT
// Exit code 0 when an answer came back, 1 otherwise (with the reason).
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kTimeoutMs = 30000;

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

bool RecvAll(SOCKET s, char* buffer, size_t length) {
  for (size_t got = 0; got < length;) {
    const int n = recv(s, buffer + got, static_cast<int>(length - got), 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// One final, masked client frame.
std::string Frame(unsigned char opcode, const std::string& payload) {
  std::string frame(1, static_cast<char>(0x80 | opcode));
  const size_t n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>((n >> 8) & 0xFF);
    frame += static_cast<char>(n & 0xFF);
  }
  const unsigned char mask[4] = {0x4B, 0x4F, 0x56, 0x41};
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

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

  const std::string handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: S09WQSByZWhlYXJzYWwgIQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
  if (!SendAll(s, handshake)) return Fail("sending the handshake");
  std::string head;
  char c = 0;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 4096) {
    if (recv(s, &c, 1, 0) != 1) return Fail("reading the handshake answer");
    head += c;
  }
  if (head.compare(0, 12, "HTTP/1.1 101") != 0) return Fail("handshake refused");

  if (!SendAll(s, Frame(0x1, argv[2]))) return Fail("sending the message");
  unsigned char header[2];
  if (!RecvAll(s, reinterpret_cast<char*>(header), 2)) return Fail("reading the answer");
  size_t length = header[1] & 0x7F;
  if (length == 126) {
    unsigned char extended[2];
    if (!RecvAll(s, reinterpret_cast<char*>(extended), 2)) return Fail("reading the answer");
    length = (static_cast<size_t>(extended[0]) << 8) | extended[1];
  } else if (length == 127) {
    return Fail("answer longer than this client reads");
  }
  std::string answer(length, '\0');
  if (length > 0 && !RecvAll(s, &answer[0], length)) return Fail("reading the answer");
  if ((header[0] & 0x0F) != 0x1) return Fail("the answer is not a text message");
  std::printf("answer %s\n", answer.c_str());
  SendAll(s, Frame(0x8, std::string("\x03\xE8", 2)));  // close, 1000
  shutdown(s, SD_SEND);
  char rest[256];
  while (recv(s, rest, sizeof rest, 0) > 0) {
  }
  closesocket(s);
  WSACleanup();
  return 0;
}
