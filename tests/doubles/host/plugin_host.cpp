// The substitute host (see plugin_host.h).
#include "plugin_host.h"

#include <cstdint>

#include "stack_guard.h"
#include "test_util.h"

namespace host_double {

// PluginHost loads a plug-in DLL, by default kova_websocket.dll beside the test executable, looks
// up its exports and calls kova_ws_init under kova_test::StackChecked; unloading also frees any
// Nolvex.dll still loaded. FakeServer builds the server structure handed to a plug-in: fixed
// pointer values fill the unused words, and send and get_client_info point at static thunks that
// cast the server pointer back to Words to reach their FakeServer through the owner field. The
// setters and both thunks share settings and counters under one mutex, so a test can change
// behaviour while plug-in threads call in. RemoveSend and RemoveGetClientInfo clear their pointer
// without that lock.
PluginHost::PluginHost() : PluginHost(kova_test::ExeDir() + "kova_websocket.dll") {}

PluginHost::PluginHost(const std::string& dll_path) : m_module(LoadLibraryA(dll_path.c_str())) {}

PluginHost::~PluginHost() { Unload(); }

// Null when LoadLibraryA failed, so callers check one null instead of the module as well.
FARPROC PluginHost::Export(const char* name) const {
  return m_module ? GetProcAddress(m_module, name) : nullptr;
}

const wbs_callback_table_t* PluginHost::Init() const {
  const auto init =
      reinterpret_cast<kova_ws_init_fn>(reinterpret_cast<void*>(Export("kova_ws_init")));
  // Null when the export is missing; otherwise the table is whatever the stack-checked call
  // returns.
  return init ? kova_test::StackChecked(init) : nullptr;
}

void PluginHost::Unload() {
  if (!m_module) return;
  FreeLibrary(m_module);
  // Cleared before the loop, so a later Unload, such as the one in the destructor, returns at
  // once.
  m_module = nullptr;
  // The plug-in never releases the library it bound; a real host ends the process instead.
  for (int i = 0; i < 1000; ++i) {
    HMODULE nolvex = GetModuleHandleA("Nolvex.dll");
    if (!nolvex) break;
    FreeLibrary(nolvex);
  }
}

FakeServer::FakeServer() {
  for (int i = 0; i < 9; ++i) {
    m_words.words.words_0_to_8[i] = reinterpret_cast<void*>(std::uintptr_t{0xBAD00000} + i);
  }
  m_words.words.word_10 = reinterpret_cast<void*>(std::uintptr_t{0xBAD0000A});
  m_words.words.send = &SendThunk;
  m_words.words.get_client_info = &GetClientInfoThunk;
  // The thunks get only a server pointer; they reach this object through this field.
  m_words.owner = this;
}

void FakeServer::SetClient(int pid, const std::string& path) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_client_known = true;
  m_pid = pid;
  m_path = path;
}

void FakeServer::SetClientUnknown() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_client_known = false;
}

void FakeServer::SetSendResult(int result) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_send_result = result;
}

void FakeServer::SetSendResultFromContext() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_result_from_context = true;
}

void FakeServer::SetRecording(bool on) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_recording = on;
}

void FakeServer::RemoveSend() { m_words.words.send = nullptr; }

void FakeServer::RemoveGetClientInfo() { m_words.words.get_client_info = nullptr; }

std::vector<FakeServer::Sent> FakeServer::Sends() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_sends;
}

long FakeServer::SendCount() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_send_count;
}

long FakeServer::ClientQueries() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_queries;
}

long FakeServer::QueriesNotPreset() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_queries_not_preset;
}

int WINAPI FakeServer::SendThunk(server* self, void* send_context, const char* data,
                                 unsigned int length) {
  FakeServer* owner = reinterpret_cast<Words*>(self)->owner;
  Sent sent;
  sent.context = send_context;
  if (data) {
    sent.bytes.assign(data, length);
    // Reads the byte just past length, so the sender's buffer must hold at least length + 1
    // readable bytes.
    sent.nul_follows = data[length] == '\0';
  }
  std::lock_guard<std::mutex> hold(owner->m_lock);
  ++owner->m_send_count;
  // The count rises on every call; the bytes are kept only while recording.
  if (owner->m_recording) owner->m_sends.push_back(std::move(sent));
  if (owner->m_result_from_context) {
    // Takes precedence over SetSendResult: a context of 0x12345 returns 0x2345, which is 9029.
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(send_context) & 0xFFFF);
  }
  return owner->m_send_result;
}

int WINAPI FakeServer::GetClientInfoThunk(server* self, int* pid, const char** path) {
  FakeServer* owner = reinterpret_cast<Words*>(self)->owner;
  std::lock_guard<std::mutex> hold(owner->m_lock);
  ++owner->m_queries;
  // Counts calls in which the plug-in did not zero pid and path before asking.
  if (*pid != 0 || *path != nullptr) ++owner->m_queries_not_preset;
  // When the client is unknown, both outputs keep the plug-in's values; the result is 1 either
  // way.
  if (owner->m_client_known) {
    *pid = owner->m_pid;
    *path = owner->m_path.c_str();  // stays readable: the path lives as long as the server
  }
  return 1;
}

}  // namespace host_double
