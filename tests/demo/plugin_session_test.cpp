// The plug-in boundary of one connection, without sockets: what the plug-in hands to the host's
// send and get_client_info through its server object, bad arguments included, and the bytes and
// send_context that reach the plug-in's wbs_on_message.
#include "plugin_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records every text the session sends; answers with `ok`.
struct RecordingSink : demo_host::TextSink {
  bool SendText(const std::string& text) override {
    sent.push_back(text);
    return ok;
  }
  std::vector<std::string> sent;
  bool ok = true;
};

// The scripted plug-in of the message test: keeps what wbs_on_message received, then answers
// "pong" through send with the send_context it was given.
std::string g_received;
void* g_context = nullptr;

server* WINAPI OnConnect(server* srv) { return srv; }
int WINAPI OnMessage(void*, server* srv, void*, void* send_context, const char* message,
                     unsigned int length) {
  g_received.assign(message, length);
  g_context = send_context;
  return srv->send(srv, send_context, "pong", 4);
}
void WINAPI OnDisconnect(void*, server*) {}
void WINAPI OnDestroy(void*) {}
const wbs_callback_table_t kPlugin = {
    sizeof(wbs_callback_table_t), 0, OnDestroy, OnConnect, OnMessage, OnDisconnect};

class PluginSessionTest : public testing::Test {
 protected:
  PluginSessionTest() { m_client.tcp_table = &m_tcp_table; }
  demo_host::TcpOwnerTable m_tcp_table;
  demo_host::ClientEndpoint m_client;  // port 0: a socket no row of the TCP table names
  RecordingSink m_sink;
};

TEST_F(PluginSessionTest, SendTakesExactlyTheGivenBytesAndRefusesBadArguments) {
  demo_host::PluginSession session(&kPlugin, 1, m_client, &m_sink);
  server* srv = session.object();
  const char with_nul[] = {'a', '\0', 'b'};
  struct Case {
    const char* name;
    server* self;
    const char* data;
    unsigned int length;
    bool sink_ok;
    int result;
    std::vector<std::string> sent;
  } cases[] = {
      {"text", srv, "abc", 3, true, 3, {"abc"}},
      {"a NUL inside", srv, with_nul, 3, true, 3, {std::string(with_nul, 3)}},
      {"empty", srv, "", 0, true, 0, {""}},
      {"null data, no length", srv, nullptr, 0, true, 0, {""}},
      {"connection failed", srv, "abc", 3, false, -1, {"abc"}},
      {"null server object", nullptr, "abc", 3, true, -1, {}},
      {"null data with a length", srv, nullptr, 5, true, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_sink.sent.clear();
    m_sink.ok = c.sink_ok;
    EXPECT_EQ(srv->send(c.self, &session, c.data, c.length), c.result);
    EXPECT_EQ(m_sink.sent, c.sent);
  }
}

TEST_F(PluginSessionTest, GetClientInfoWritesNothingForBadArgumentsOrAnUnknownClient) {
  demo_host::PluginSession session(&kPlugin, 2, m_client, &m_sink);
  server* srv = session.object();
  int pid = 0;
  const char* path = nullptr;
  struct Case {
    const char* name;
    server* self;
    int* pid;
    const char** path;
  } cases[] = {
      {"null server object", nullptr, &pid, &path},
      {"null pid", srv, nullptr, &path},
      {"null path", srv, &pid, nullptr},
      {"no row for the client's socket", srv, &pid, &path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pid = 0;
    path = nullptr;
    EXPECT_EQ(srv->get_client_info(c.self, c.pid, c.path), 0);
    EXPECT_EQ(pid, 0);
    EXPECT_EQ(path, nullptr);
  }
}

TEST_F(PluginSessionTest, MessageReachesThePluginWholeAndItsAnswerGoesOut) {
  demo_host::PluginSession session(&kPlugin, 3, m_client, &m_sink);
  const std::string message("{\"a\":\0\"b\"}", 10);
  session.Message(message);
  EXPECT_EQ(g_received, message);
  EXPECT_EQ(g_context, &session);
  EXPECT_EQ(m_sink.sent, std::vector<std::string>{"pong"});
}

}  // namespace
