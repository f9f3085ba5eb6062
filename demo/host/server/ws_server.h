// The WebSocket server of the stand-in host: listens on 127.0.0.1, runs one thread per
// connection (at most kMaxConnections), and serves each on that thread (ws_connection.h), which
// hands its events to the plug-in through the plug-in's callbacks (plugin_session.h).
//
// Lifetime: what the connection threads use (the set of live connections, its lock, the shared
// TCP table) is owned jointly by the server and every connection thread, and goes with the last
// of them. So the server may be destroyed as soon as Run has returned, also when Run gave up on a
// connection that did not end in time; that connection's thread finishes on its own later. The
// plug-in's callback table must stay valid until then (see Run's result).
//
// Hanging on request (for the rehearsal and the tests of the monitor's liveness probe): with a
// hang file set, Run looks for that file on every pass of its accept loop (5 times a second).
// Once it is there the server hangs for good, as a deadlocked host would: it accepts nothing
// more (connections wait in the listen queue, unanswered), every connection answers nothing
// more (a thread that reads a request or a frame stops there), and Run never returns, whatever
// the stop event says. Only ending the process ends it. A shell script triggers it with
// `touch`; the file's content does not matter.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <cstddef>
#include <memory>
#include <string>

#include "host_interface.h"
#include "socket_owner.h"

namespace demo_host {

constexpr long kMaxConnections = 64;

// What the server shares with its connection threads (ws_server.cpp).
struct ServerShared;

class WsServer {
 public:
  WsServer(const wbs_callback_table_t* table, std::size_t max_message);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // Binds and listens on 127.0.0.1:port (port 0: a free port the system chooses, see port()).
  // A port still held (for example by a previous run's connections) is tried again for up to
  // retry_ms, calling progress() before each try. False with the Winsock error when it did not
  // succeed.
  bool Listen(unsigned port, DWORD retry_ms, void (*progress)(), int* error);

  // The port listened on.
  unsigned port() const { return m_port; }

  // The file whose appearance makes the server hang (see above); empty: never. Call before Run.
  void SetHangFile(const std::string& path) { m_hang_file = path; }
  // Set (manual reset) once the server hangs.
  HANDLE hung_event() const;
  // True once the server hangs.
  bool hung() const;

  // Accepts connections until stop_event is set, then closes every connection (close frame
  // 1001) and waits up to wait_ms for their threads. True when every connection thread ended;
  // false when one may still call into the plug-in.
  bool Run(HANDLE stop_event, DWORD wait_ms);

 private:
  // Accepts one pending connection and starts its thread (or refuses it when full).
  void AcceptOne();

  const wbs_callback_table_t* m_table;
  std::size_t m_max_message;
  UniqueSocket m_listen;
  unsigned m_port = 0;
  unsigned m_next_id = 0;
  std::string m_hang_file;
  std::shared_ptr<ServerShared> m_shared;
};

}  // namespace demo_host
