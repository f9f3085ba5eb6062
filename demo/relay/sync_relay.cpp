// KOVASyncRelay.exe: a Windows process that holds the sync server's local port and forwards every
// TCP connection on it, byte for byte in both directions, to the rehearsal's sync endpoint (a
// Linux process, which the system's TCP table cannot name). The plug-in finds this process as
// the owner of the configured port, so the connect URL is chosen the way it is on a desktop.
//   KOVASyncRelay.exe --to PORT [--listen PORT] [--ready FILE]
// Listens on 127.0.0.1 (port 0 by default: the system picks one) and writes "port=P pid=N" to
// FILE once it listens.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

unsigned short g_targetPort = 0;

struct Pair {
  SOCKET from;
  SOCKET to;
};

// Copies one direction until the sender closes, then passes the end on.
DWORD WINAPI Pump(LPVOID param) {
  const Pair pair = *static_cast<Pair*>(param);
  char buffer[16384];
  for (;;) {
    const int got = recv(pair.from, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    for (int sent = 0; sent < got;) {
      const int n = send(pair.to, buffer + sent, got - sent, 0);
      if (n <= 0) {
        shutdown(pair.from, SD_BOTH);
        return 0;
      }
      sent += n;
    }
  }
  shutdown(pair.to, SD_SEND);
  return 0;
}

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

DWORD WINAPI Serve(LPVOID param) {
  const SOCKET client = static_cast<SOCKET>(reinterpret_cast<ULONG_PTR>(param));
  const SOCKET upstream = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in target = Loopback(g_targetPort);
  if (upstream == INVALID_SOCKET ||
      connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    std::printf("relay: cannot reach 127.0.0.1:%u (error %d)\n", g_targetPort, WSAGetLastError());
    std::fflush(stdout);
    if (upstream != INVALID_SOCKET) closesocket(upstream);
    closesocket(client);
    return 0;
  }
  Pair up = {client, upstream};
  Pair down = {upstream, client};
  HANDLE other = CreateThread(nullptr, 0, Pump, &up, 0, nullptr);
  Pump(&down);
  if (other != nullptr) {
    WaitForSingleObject(other, INFINITE);
    CloseHandle(other);
  }
  closesocket(upstream);
  closesocket(client);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned short listenPort = 0;
  const char* readyFile = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--to") == 0) {
      g_targetPort = static_cast<unsigned short>(std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--listen") == 0) {
      listenPort = static_cast<unsigned short>(std::atoi(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--ready") == 0) {
      readyFile = argv[i + 1];
    }
  }
  if (g_targetPort == 0) {
    std::fprintf(stderr, "usage: KOVASyncRelay.exe --to PORT [--listen PORT] [--ready FILE]\n");
    return 2;
  }
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = Loopback(listenPort);
  if (listener == INVALID_SOCKET ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, SOMAXCONN) != 0) {
    std::fprintf(stderr, "relay: cannot listen on 127.0.0.1:%u (error %d)\n", listenPort,
                 WSAGetLastError());
    return 1;
  }
  // Under Wine the TCP table names a socket's owning process only once that process holds the
  // socket's host descriptor itself; bind and listen leave it with the Wine server alone.
  // Setting an option on the listening socket brings the descriptor into this process (on
  // Windows the option is merely inherited by accepted sockets).
  const BOOL noDelay = TRUE;
  setsockopt(listener, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
             sizeof noDelay);
  int length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("relay: pid %lu listening on 127.0.0.1:%u, forwarding to 127.0.0.1:%u\n",
              GetCurrentProcessId(), ntohs(address.sin_port), g_targetPort);
  std::fflush(stdout);
  if (readyFile != nullptr) {
    FILE* ready = std::fopen(readyFile, "w");
    if (ready == nullptr) return 1;
    std::fprintf(ready, "port=%u pid=%lu\n", ntohs(address.sin_port), GetCurrentProcessId());
    std::fclose(ready);
  }
  for (;;) {
    const SOCKET client = accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    HANDLE thread = CreateThread(
        nullptr, 0, Serve, reinterpret_cast<LPVOID>(static_cast<ULONG_PTR>(client)), 0, nullptr);
    if (thread == nullptr) {
      closesocket(client);
    } else {
      CloseHandle(thread);
    }
  }
}
