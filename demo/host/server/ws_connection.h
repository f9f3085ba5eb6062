// The socket side of one WebSocket connection: the handshake, reading and decoding the client's
// frames, sending frames one sender at a time, the close frames, and draining the socket at the
// end. Each event is handed to the connection's PluginSession.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "plugin_session.h"
#include "socket_owner.h"
#include "ws_frame.h"

namespace demo_host {

class Connection final : public TextSink {
 public:
  // Takes the accepted socket and closes it when destroyed.
  // hung: the server's flag that it hangs (ws_server.h), or nullptr; once it is set the
  // connection's thread stops before it answers anything more.
  Connection(SOCKET sock, unsigned id, const wbs_callback_table_t* table, std::size_t max_message,
             const ClientEndpoint& client, const std::atomic<bool>* hung = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  unsigned id() const { return m_id; }

  // Serves the connection on the calling thread until it is over: handshake, the plug-in's
  // callbacks for each event, its disconnect, and the drain of the socket.
  void Serve();

  // Sends a complete HTTP answer to a connection that is not served (too many connections).
  void Refuse(const std::string& response) { Send(response); }

  // The server is stopping: close frame 1001, then both directions of the socket shut down,
  // which ends the connection's reading. Never waits for the client: when another thread is
  // inside a send (a client that reads nothing can keep it there for as long as it likes), that
  // thread does this when its send ends; when the client leaves no room for the close frame,
  // the socket is shut down without it.
  void GoAway();

  // One text frame (TextSink).
  bool SendText(const std::string& text) override;

 private:
  // Sends all bytes of one frame or HTTP answer, one sender at a time. A close frame is sent
  // once; after it nothing more goes out. False when the socket failed or a close was sent.
  bool Send(const std::string& bytes, bool is_close = false);
  // The same, with m_send_lock held.
  bool SendLocked(const std::string& bytes, bool is_close);
  // GoAway's work, with m_send_lock held; done once. may_block: the close frame may wait for
  // room in the socket (false on the stopping server's thread).
  void GoAwayLocked(bool may_block);
  bool Handshake(std::string* rest);
  // One event of the decoder. False when the connection is over.
  bool HandleEvent(kova_ws::WsEvent& event);
  // When the server hangs, never returns: the connection answers nothing more.
  void HangIfTheServerHangs() const;
  void Drain();

  UniqueSocket m_socket;
  const std::atomic<bool>* const m_hung;
  const unsigned m_id;
  const std::size_t m_max_message;
  PluginSession m_session;
  CRITICAL_SECTION m_send_lock;
  bool m_close_sent = false;  // under m_send_lock: nothing is sent after a close frame
  bool m_gone_away = false;   // under m_send_lock: GoAway's work was done
  // Set by GoAway before it tries the send lock; a sender that held the lock then sees it when
  // its send ends and finishes the work.
  std::atomic<bool> m_going_away{false};
};

}  // namespace demo_host
