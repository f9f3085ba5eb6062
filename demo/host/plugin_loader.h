// The plug-in as the host service holds it: loaded by path, its three exports resolved by their
// undecorated names, kova_ws_init called once and its callback table kept. Every call into the
// plug-in is logged with what it returned.
#pragma once

#include <windows.h>

#include <string>

#include "host_interface.h"

namespace demo_host {

class PluginLoader {
 public:
  PluginLoader() = default;
  ~PluginLoader();
  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  // Loads the plug-in and calls kova_ws_init. False (after logging why, with the system error
  // where there is one) when the library does not load, kova_ws_init is missing, returns null,
  // or its table is not the expected size or lacks a callback.
  bool Load(const std::string& path);

  const wbs_callback_table_t* table() const { return m_table; }

  // The two timer exports, each logged; a missing export is skipped.
  void CallTimers();

  // wbs_on_destroy, then (when nothing may still run inside it) the library is released.
  void Destroy(bool release_library);

 private:
  HMODULE m_module = nullptr;
  const wbs_callback_table_t* m_table = nullptr;
  timer_fn m_sync_socket_state = nullptr;
  timer_fn m_sync_register_info = nullptr;
  bool m_destroyed = false;
};

}  // namespace demo_host
