// The WebSocket server of the stand-in host: listens on 127.0.0.1, runs one thread per
// connection (at most kMaxConnections), and hands each connection's events to the plug-in
// through its callback table, with one server object per connection.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <cstddef>
#include <set>
#include <string>

#include "client_info.h"
#include "host_interface.h"

namespace demo_host {

struct Connection;

constexpr long kMaxConnections = 64;

class WsServer {
 public:
  WsServer(const wbs_callback_table_t* table, std::size_t max_message);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // Binds and listens on 127.0.0.1:port. A port still held (for example by a previous run's
  // connections) is tried again for up to retry_ms, calling progress() before each try.
  // False with the Winsock error when it did not succeed.
  bool Listen(unsigned port, DWORD retry_ms, void (*progress)(), int* error);

  // Accepts connections until stop_event is set, then closes every connection (close frame
  // 1001) and waits up to wait_ms for their threads. True when every connection thread ended.
  bool Run(HANDLE stop_event, DWORD wait_ms);

 private:
  static DWORD WINAPI ConnectionThread(LPVOID param);
  // Accepts one pending connection and starts its thread (or refuses it when full).
  void AcceptOne();
  void Forget(Connection* connection);
  std::size_t LiveCount();

  const wbs_callback_table_t* m_table;
  std::size_t m_max_message;
  SOCKET m_listen = INVALID_SOCKET;
  unsigned m_port = 0;
  unsigned m_next_id = 0;
  CRITICAL_SECTION m_lock;       // guards m_live
  std::set<Connection*> m_live;  // connections whose thread has not ended
  TcpOwnerTable m_tcp_table;     // shared by the connections' client lookups
};

}  // namespace demo_host
