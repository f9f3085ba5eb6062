// What exists while kova_websocket.dll is loaded besides its zero-initialised state: the one
// process lock, built by the loader's static initialisation and closed at unload, and the log's
// hold on its folders, let go at unload. They live here, in the DLL alone, so that programs
// linking the plug-in's modules directly do not create the lock.
#include "ProcLock.h"
#include "clog.h"

namespace {

// Declared before the lock, so destroyed after it: a line the lock writes while it closes still
// reaches the log, then the log lets go of its folders (they can be removed once the host
// stops).
struct CLogRelease {
  ~CLogRelease() { clog_release(); }
} g_logRelease;

ProcLock g_procLock("kova_ws_log_mutex");

}  // namespace
