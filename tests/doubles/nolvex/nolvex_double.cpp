// Nolvex.dll double: the four entries of the client utility library, each forwarded to the hooks
// of the test program that loaded it (see nolvex_double_abi.h). Built several times, each build
// exporting a chosen set of entries (one .def per build). Without hooks every entry answers
// nothing with result -1.
#include <windows.h>

#include <stdexcept>
#include <string>

#include "host_interface.h"
#include "nolvex_double_abi.h"

// The entries are stdcall, as the plug-in calls them. One build deliberately uses the C calling
// convention instead, so that the tests can show their stack guard catching such a library.
#if defined(KOVA_NOLVEX_WRONG_CONVENTION)
#define NOLVEX_ENTRY __cdecl
#else
#define NOLVEX_ENTRY WINAPI
#endif

namespace {

NolvexDoubleHooks* g_hooks = nullptr;

// Tells the program while a thread is inside the double, so that it can see an unload that
// happens under a running call.
class CInside {
 public:
  CInside() { g_hooks->enter(); }
  ~CInside() { g_hooks->leave(); }
  CInside(const CInside&) = delete;
  CInside& operator=(const CInside&) = delete;
};

// Throws as the real library would. On x86-64 a C++ exception is a structured exception that
// crosses modules. On x86 a library built with the platform's compiler raises its C++ exceptions
// as structured exceptions with code 0xE06D7363; this one's own (DWARF) exceptions could never
// leave the module, so it raises that instead.
[[noreturn]] void Raise(const char* entry) {
#if defined(__i386__)
  (void)entry;
  RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  __builtin_unreachable();
#else
  throw std::runtime_error(std::string("Nolvex double: scripted exception in ") + entry);
#endif
}

int Sync(int entry, const char* url, const char* body, int body_length, char** response) {
  if (!g_hooks) return -1;
  CInside inside;
  char* answer = nullptr;
  int raise = 0;
  const int result = g_hooks->sync(entry, url, body, body_length, &answer, &raise);
  if (raise) Raise(entry == kNolvexSyncSocketState ? "WS_SyncSocketState" : "WS_SyncRegisterInfo");
  *response = answer;
  return result;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    const auto get = reinterpret_cast<NolvexDoubleHooksGetter>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA(nullptr), KOVA_NOLVEX_DOUBLE_HOOKS)));
    g_hooks = get ? get() : nullptr;
    if (g_hooks) g_hooks->attached();
  } else if (reason == DLL_PROCESS_DETACH && g_hooks) {
    g_hooks->detached();
  }
  return TRUE;
}

int NOLVEX_ENTRY WS_DoCommand(int pid, const char* path, const char* request, char** response) {
  if (!g_hooks) return -1;
  CInside inside;
  char* answer = nullptr;
  int raise = 0;
  const int result = g_hooks->do_command(pid, path, request, &answer, &raise);
  if (raise) Raise("WS_DoCommand");
  *response = answer;
  return result;
}

int NOLVEX_ENTRY WS_SyncSocketState(const char* url, const char* body, int body_length,
                                    char** response) {
  return Sync(kNolvexSyncSocketState, url, body, body_length, response);
}

int NOLVEX_ENTRY WS_SyncRegisterInfo(const char* url, const char* body, int body_length,
                                     char** response) {
  return Sync(kNolvexSyncRegisterInfo, url, body, body_length, response);
}

int NOLVEX_ENTRY WS_FreeData(char* data) {
  if (!g_hooks) return -1;
  CInside inside;
  g_hooks->free_data(data);
  return 0;
}

}  // extern "C"

// The entries must keep the exact types the plug-in calls them with (but in the build that is
// wrong on purpose).
#if !defined(KOVA_NOLVEX_WRONG_CONVENTION)
static_assert(sizeof(static_cast<WS_DoCommand_fn>(&WS_DoCommand)) > 0, "WS_DoCommand type");
static_assert(sizeof(static_cast<WS_SyncSocketState_fn>(&WS_SyncSocketState)) > 0, "type");
static_assert(sizeof(static_cast<WS_SyncRegisterInfo_fn>(&WS_SyncRegisterInfo)) > 0, "type");
static_assert(sizeof(static_cast<WS_FreeData_fn>(&WS_FreeData)) > 0, "WS_FreeData type");
#endif
