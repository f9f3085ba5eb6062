// The plug-in boundary of one connection (see plugin_session.h).
#include "plugin_session.h"

#include "host_log.h"

namespace demo_host {

PluginSession::PluginSession(const wbs_callback_table_t* table, unsigned id,
                             const ClientEndpoint& client, TextSink* sink)
    : m_table(table), m_id(id), m_client(client), m_sink(sink) {
  // The plug-in calls back through these static functions with the server pointer it was given.
  // Each recovers this session by casting to ServerObject and reading owner, so the plug-in has to
  // pass back the pointer object() handed out.
  m_object.words.send = &PluginSession::SendFromPlugin;
  m_object.words.get_client_info = &PluginSession::GetClientInfo;
  m_object.owner = this;
}

void PluginSession::Connect() {
  server* returned = m_table->on_connect(object());
  // on_connect's return value is only compared and logged; the session goes on whatever it is.
  HostLog("wbs_on_connect #%u returned %p (%s)", m_id, static_cast<void*>(returned),
          returned == object() ? "its server object" : "NOT its server object");
}

void PluginSession::Message(const std::string& payload) {
  HostLog("message #%u: %u bytes %s", m_id, static_cast<unsigned>(payload.size()),
          LogPreview(payload.data(), payload.size()).c_str());
  // this goes in as send_context, which Send later compares against what the plug-in passes back.
  const int result = m_table->on_message(/*ignored1=*/nullptr, object(), /*ignored2=*/nullptr,
                                         /*send_context=*/this, payload.data(),
                                         static_cast<unsigned int>(payload.size()));
  HostLog("wbs_on_message #%u returned %d", m_id, result);
}

void PluginSession::Disconnect() {
  m_table->on_disconnect(/*ignored=*/nullptr, object());
  HostLog("wbs_on_disconnect #%u returned", m_id);
}

int WINAPI PluginSession::SendFromPlugin(server* self, void* send_context, const char* data,
                                         unsigned int length) {
  // Exceptions are caught here so none propagate into the plug-in's frames; every failure returns
  // -1.
  try {
    if (!self) {
      HostLog("send: called with a null server object; result=-1");
      return -1;
    }
    return reinterpret_cast<ServerObject*>(self)->owner->Send(send_context, data, length);
  } catch (...) {
    HostLog("send: exception while sending; result=-1");
    return -1;
  }
}

int PluginSession::Send(void* send_context, const char* data, unsigned int length) {
  // Null data with length 0 is allowed and sends an empty text.
  if (!data && length != 0) {
    HostLog("send #%u: null data with length %u; result=-1", m_id, length);
    return -1;
  }
  // A foreign send_context is only logged; the text still goes to this connection's sink.
  if (send_context != this) {
    HostLog("send #%u: send_context %p is not the one this connection passed (%p)", m_id,
            send_context, static_cast<void*>(this));
  }
  const std::string text(data ? data : "", length);
  const bool ok = m_sink->SendText(text);
  // Success returns the byte count, e.g. 5 for a 5-byte text; a failed SendText gives -1.
  const int result = ok ? static_cast<int>(length) : -1;
  HostLog("send #%u: %u bytes result=%d %s", m_id, length, result,
          LogPreview(text.data(), text.size()).c_str());
  return result;
}

// Looks the client up in the TCP table (once its row is found, the answer is kept for the
// connection) and logs what it answers.
int WINAPI PluginSession::GetClientInfo(server* self, int* pid, const char** path) {
  // As in SendFromPlugin, exceptions end here with 0, and nothing is written through pid or path.
  try {
    if (!self || !pid || !path) {
      HostLog("get_client_info: null argument (server=%p pid=%p path=%p); nothing written",
              static_cast<void*>(self), static_cast<void*>(pid), static_cast<void*>(path));
      return 0;
    }
    return reinterpret_cast<ServerObject*>(self)->owner->AnswerClientInfo(pid, path);
  } catch (...) {
    HostLog("get_client_info: exception; nothing written");
    return 0;
  }
}

int PluginSession::AnswerClientInfo(int* pid, const char** path) {
  // The lookup is cached only once a row is found; a read error or a missing row is tried again on
  // the next call.
  if (!m_client_known) {
    const ULONGLONG start = GetTickCount64();
    const TcpOwnerTable::Answer a = m_client.tcp_table->FindClient(
        m_client.address, m_client.port, m_client.server_port, m_client.accepted_tick);
    // The time includes any wait on the shared table's lock behind another connection's read.
    const unsigned long ms = static_cast<unsigned long>(GetTickCount64() - start);
    if (a.error) {
      HostLog(
          "client #%u: pid=0 path=(unknown): TCP table not read, GetExtendedTcpTable "
          "error=%lu (%lu ms); nothing written",
          m_id, static_cast<unsigned long>(a.error), ms);
      return 0;
    }
    if (!a.row_found) {
      HostLog(
          "client #%u: pid=0 path=(unknown): no row for its socket in the TCP table "
          "(%lu ms); nothing written",
          m_id, ms);
      return 0;
    }
    // From here the answer is kept for the connection, including a pid of 0, which later calls
    // turn into 0 without another lookup.
    m_client_known = true;
    m_client_pid = a.pid;
    if (a.pid != 0) {
      DWORD error = 0;
      m_client_has_path = ProcessImagePath(a.pid, m_image, sizeof m_image, &error);
      if (!m_client_has_path) {
        HostLog("client #%u: image path of pid %lu not read, error=%lu", m_id,
                static_cast<unsigned long>(a.pid), static_cast<unsigned long>(error));
      }
    }
    const char* how = a.fresh ? "TCP table read for it" : "TCP table read for an earlier lookup";
    HostLog("client #%u: TCP table row found, owner pid %lu (%lu ms, %s)", m_id,
            static_cast<unsigned long>(a.pid), ms, how);
  }
  if (m_client_pid == 0) {
    HostLog("client #%u: pid=0 path=(unknown): the TCP table names no owner; nothing written",
            m_id);
    return 0;
  }
  *pid = static_cast<int>(m_client_pid);
  // *path is set only when the image path was read; otherwise the call still returns 1 with *pid
  // set and *path left as the caller had it. m_image is a member of the session, so the pointer
  // stays valid as long as the session does.
  if (m_client_has_path) *path = m_image;
  HostLog("client #%u: pid=%lu path=%s", m_id, static_cast<unsigned long>(m_client_pid),
          m_client_has_path ? m_image : "(unknown)");
  return 1;
}

}  // namespace demo_host
