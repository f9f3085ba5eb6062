// The plug-in as the host service holds it (see plugin_loader.h).
#include "plugin_loader.h"

#include "host_log.h"

namespace demo_host {

namespace {

// Turns the GetProcAddress result into the requested function pointer type; null when the module
// has no export of that name.
template <typename Fn>
Fn Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

// Passes false, so a PluginLoader going out of scope calls wbs_on_destroy if a table is held and
// it was not called yet, but leaves the library mapped; only an explicit Destroy(true) frees it.
PluginLoader::~PluginLoader() { Destroy(/*release_library=*/false); }

bool PluginLoader::Load(const std::string& path) {
  m_module = LoadLibraryA(path.c_str());
  if (!m_module) {
    const DWORD error = GetLastError();
    HostLog("plugin load failed: LoadLibrary(%s) error=%lu (0x%08lx)", path.c_str(),
            static_cast<unsigned long>(error), static_cast<unsigned long>(error));
    return false;
  }
  // On this and the later failures m_module stays loaded; it is released only by Destroy(true).
  const auto init = Resolve<kova_ws_init_fn>(m_module, "kova_ws_init");
  if (!init) {
    const DWORD error = GetLastError();
    HostLog("plugin load failed: %s has no export kova_ws_init (error=%lu)", path.c_str(),
            static_cast<unsigned long>(error));
    return false;
  }
  // The timer exports are optional: a null pointer here makes CallTimers skip that export.
  m_sync_socket_state = Resolve<timer_fn>(m_module, "timer_SyncSocketState");
  m_sync_register_info = Resolve<timer_fn>(m_module, "timer_SyncRegisterInfo");
  if (!m_sync_socket_state) HostLog("plugin has no export timer_SyncSocketState: not called");
  if (!m_sync_register_info) HostLog("plugin has no export timer_SyncRegisterInfo: not called");

  m_table = init();
  if (!m_table) {
    HostLog("plugin load failed: kova_ws_init returned null");
    return false;
  }
  HostLog("kova_ws_init returned table %p: table_size=%lu reserved=%lu",
          static_cast<const void*>(m_table), static_cast<unsigned long>(m_table->table_size),
          static_cast<unsigned long>(m_table->reserved));
  if (m_table->table_size != sizeof(wbs_callback_table_t)) {
    HostLog("plugin load failed: table_size=%lu, expected %lu",
            static_cast<unsigned long>(m_table->table_size),
            static_cast<unsigned long>(sizeof(wbs_callback_table_t)));
    // Clearing m_table keeps Destroy from calling on_destroy through a table that was refused.
    m_table = nullptr;
    return false;
  }
  if (!m_table->on_destroy || !m_table->on_connect || !m_table->on_message ||
      !m_table->on_disconnect) {
    HostLog("plugin load failed: a callback of the table is null");
    m_table = nullptr;
    return false;
  }
  HostLog("plugin loaded: %s table_size=%lu", path.c_str(),
          static_cast<unsigned long>(m_table->table_size));
  return true;
}

void PluginLoader::CallTimers() {
  // Once Destroy has run, a timer thread still in its loop makes no more calls into the plug-in.
  if (m_destroyed) return;
  if (m_sync_socket_state) {
    // GetTickCount is unsigned 32-bit, so end minus start stays correct across a wrap of the
    // counter.
    const DWORD start = GetTickCount();
    m_sync_socket_state();
    HostLog("timer_SyncSocketState returned (%lu ms)",
            static_cast<unsigned long>(GetTickCount() - start));
  }
  if (m_sync_register_info) {
    const DWORD start = GetTickCount();
    m_sync_register_info();
    HostLog("timer_SyncRegisterInfo returned (%lu ms)",
            static_cast<unsigned long>(GetTickCount() - start));
  }
}

void PluginLoader::Destroy(bool release_library) {
  // m_destroyed makes on_destroy run at most once, whichever of Destroy and the destructor comes
  // first.
  if (m_table && !m_destroyed) {
    m_table->on_destroy(/*ignored=*/nullptr);
    HostLog("wbs_on_destroy returned");
  }
  m_destroyed = true;
  // With release_library false, the code stays mapped for threads that may still be inside the
  // plug-in. After release, table() returns null.
  if (m_module && release_library) {
    FreeLibrary(m_module);
    HostLog("plugin released");
    m_module = nullptr;
    m_table = nullptr;
  }
}

}  // namespace demo_host
