// Child program of the exit test: loads the shim given on its command line, leaves one thread
// stopped for good inside a handle manager operation that holds the manager's lock, and ends the
// process. The thread is stopped where the shim copies an application name: the name lies on a
// page that cannot be read, and a vectored exception handler parks the faulting thread there.
// Exit code kCleanExit means the process ended through its own ExitProcess call; any other code
// is a set-up failure (below) or an abrupt end.
#include <windows.h>

#include "skf_entries.h"

namespace {

constexpr UINT kCleanExit = 42;
constexpr UINT kNoShim = 2, kNoExports = 3, kNoConnect = 4, kNotParked = 5;

BYTE* g_namePage = nullptr;
SYSTEM_INFO g_system;
HANDLE g_parked = nullptr;

// Parks the thread that faults on the name page: it never leaves the handler.
LONG CALLBACK ParkOnNamePage(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const BYTE* address = reinterpret_cast<const BYTE*>(record->ExceptionInformation[1]);
  if (address < g_namePage || address >= g_namePage + g_system.dwPageSize) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  SetEvent(g_parked);
  for (;;) Sleep(INFINITE);
}

skf::PFN_SKF_OpenApplication g_open = nullptr;
DEVHANDLE g_device = nullptr;

DWORD WINAPI OpenWithUnreadableName(void*) {
  HAPPLICATION app = nullptr;
  g_open(g_device, reinterpret_cast<LPSTR>(g_namePage), &app);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return kNoShim;
  HMODULE shim = LoadLibraryA(argv[1]);
  if (shim == nullptr) return kNoShim;
  auto connect = reinterpret_cast<skf::PFN_SKF_ConnectDev>(
      reinterpret_cast<void*>(GetProcAddress(shim, "SKF_ConnectDev")));
  g_open = reinterpret_cast<skf::PFN_SKF_OpenApplication>(
      reinterpret_cast<void*>(GetProcAddress(shim, "SKF_OpenApplication")));
  if (connect == nullptr || g_open == nullptr) return kNoExports;
  char device[] = "token";
  if (connect(device, &g_device) != SAR_OK) return kNoConnect;

  GetSystemInfo(&g_system);
  g_namePage = static_cast<BYTE*>(
      VirtualAlloc(nullptr, g_system.dwPageSize, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
  g_parked = CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
  if (g_namePage == nullptr || g_parked == nullptr ||
      AddVectoredExceptionHandler(/*First=*/1, &ParkOnNamePage) == nullptr) {
    return kNotParked;
  }
  // The fake driver opens the application without reading the name; the shim then records it
  // under its lock and faults on the name.
  HANDLE thread = CreateThread(nullptr, 0, &OpenWithUnreadableName, nullptr, 0, nullptr);
  if (thread == nullptr || WaitForSingleObject(g_parked, 30000) != WAIT_OBJECT_0) {
    return kNotParked;
  }
  ExitProcess(kCleanExit);
}
