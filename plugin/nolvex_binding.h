// The binding of the client utility library Nolvex.dll: its module handle and its four entries,
// loaded and resolved by LoadNolvexFunction.
//
// A binding is published as one record that never changes afterwards: a rebind builds a new
// record and publishes it whole, and the library, once loaded, stays loaded while the plug-in
// is. So a user reads the record once (NolvexBound) and calls through it for as long as it
// likes, taking no lock: no client ever waits for a rebind, a rebind never waits for a client,
// and a thread that the library calls back into the plug-in (from an entry or from its DllMain
// during the load) never waits for itself.
#pragma once

#include <windows.h>

#include "host_interface.h"

struct NolvexBinding {
  HMODULE hNolvex;
  WS_SyncRegisterInfo_fn pfWS_SyncRegisterInfo;
  WS_SyncSocketState_fn pfWS_SyncSocketState;
  WS_FreeData_fn pfWS_FreeData;
  WS_DoCommand_fn pfWS_DoCommand;

  // The module and all four entries are bound; such a binding is never changed again.
  bool IsComplete() const {
    return hNolvex && pfWS_SyncRegisterInfo && pfWS_SyncSocketState && pfWS_FreeData &&
           pfWS_DoCommand;
  }
};

// The binding as last published (all null before the library is loaded). The record stays
// valid and unchanged until the plug-in is unloaded, and so do the entries it names.
const NolvexBinding& NolvexBound();

// Loads "Nolvex.dll" (found by the system's search for a bare library name) once and resolves
// the four entries; a complete binding is left alone; for a partial one the entries are looked
// up again in the library already loaded, which is never released. Binds on several threads
// take turns (each is brief: it never waits for a call inside the library); a call made from
// the library's DllMain while its own thread loads it binds nothing and returns at once.
// 1 when the library is not loaded, 0 otherwise (even with entries missing).
int LoadNolvexFunction();

// A text the library handed out, given back through the binding's WS_FreeData when the scope
// ends (on every path, also when copying it threw); without a bound WS_FreeData the text is
// left to the library.
class CNolvexText {
 public:
  explicit CNolvexText(WS_FreeData_fn free) : m_free(free) {}
  ~CNolvexText() { Release(); }
  CNolvexText(const CNolvexText&) = delete;
  CNolvexText& operator=(const CNolvexText&) = delete;
  // Where the library writes the text's address.
  char** receive() { return &m_text; }
  const char* get() const { return m_text; }
  void Release() {
    if (m_text && m_free) m_free(m_text);
    m_text = nullptr;
  }
  // Drops the address without giving it back (after an error it is not the caller's).
  void Forget() { m_text = nullptr; }

 private:
  WS_FreeData_fn m_free;
  char* m_text = nullptr;
};
