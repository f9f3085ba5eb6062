// The plug-in boundary of one connection: the server object that the plug-in's connection
// callbacks receive, the calls of those callbacks (each logged with what it returned), and the
// two host functions the plug-in calls back through that object (send, get_client_info). No
// socket is touched here: answers leave through the connection's TextSink.
#pragma once

#include <windows.h>

#include <string>

#include "client_info.h"
#include "host_interface.h"

namespace demo_host {

// Where the plug-in's answers for one connection go: one text frame each.
class TextSink {
 public:
  // False when the text could not be sent (the connection failed or is closing).
  virtual bool SendText(const std::string& text) = 0;

 protected:
  ~TextSink() = default;
};

// The client's socket as the client lookup sees it.
struct ClientEndpoint {
  DWORD address = 0;                   // the client's IPv4 address, network byte order
  unsigned short port = 0;             // the client's port, host byte order
  unsigned short server_port = 0;      // the port it connected to, host byte order
  ULONGLONG accepted_tick = 0;         // GetTickCount64() when the connection was accepted
  TcpOwnerTable* tcp_table = nullptr;  // shared by all connections; outlives the session
};

class PluginSession {
 public:
  // table: the plug-in's callbacks; id: the connection's number in the log. The session is the
  // send_context the plug-in gets with each message.
  PluginSession(const wbs_callback_table_t* table, unsigned id, const ClientEndpoint& client,
                TextSink* sink);
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  // The connection's events, handed to wbs_on_connect, wbs_on_message and wbs_on_disconnect.
  void Connect();
  void Message(const std::string& payload);
  void Disconnect();

  // The object the callbacks receive (its words 9 and 11 are send and get_client_info).
  server* object() { return &m_object.words; }

 private:
  // The words come first, so that the object's address is the address of its words, and the
  // host functions find their session behind them.
  struct ServerObject {
    server words;
    PluginSession* owner;
  };

  static int WINAPI SendFromPlugin(server* self, void* send_context, const char* data,
                                   unsigned int length);
  static int WINAPI GetClientInfo(server* self, int* pid, const char** path);
  int Send(void* send_context, const char* data, unsigned int length);
  int AnswerClientInfo(int* pid, const char** path);

  const wbs_callback_table_t* m_table;
  const unsigned m_id;
  const ClientEndpoint m_client;
  TextSink* m_sink;
  ServerObject m_object = {};
  // The client's identity, looked up once its socket's row was found (the owner of a
  // connection's socket does not change), then answered from here. Touched only by the
  // connection's own thread, on which the plug-in's callbacks run.
  bool m_client_known = false;
  DWORD m_client_pid = 0;
  bool m_client_has_path = false;
  char m_image[MAX_PATH * 2] = {};  // the client's image path, handed to get_client_info
};

}  // namespace demo_host
