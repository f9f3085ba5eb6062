// Child program of the exit test: loads the shim given on its command line, leaves one thread
// stopped for good inside a handle manager operation that holds the manager's lock, then gives
// the shim the loader's process-exit notice (DLL_PROCESS_DETACH with a non-null reserved
// argument) the way the loader does when the process ends, and finally ends the process.
// The thread is stopped where the shim copies an application name: the name lies on a page that
// cannot be read, and a vectored exception handler parks the faulting thread there.
// Exit code kCleanExit: the notice returned, the driver stayed loaded, and the process ended
// through its own ExitProcess. Any other code names the step that failed.
#include <windows.h>

#include "skf_entries.h"

namespace {

constexpr UINT kCleanExit = 42;
constexpr UINT kNoShim = 2, kNoExports = 3, kNoConnect = 4, kNotParked = 5;
constexpr UINT kNoticeWaited = 6;    // the notice did not return: it waited for the lock
constexpr UINT kDriverUnloaded = 7;  // the notice freed the driver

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

typedef BOOL(WINAPI* EntryPoint)(HINSTANCE, DWORD, LPVOID);
HMODULE g_shim = nullptr;

// The process-exit notice, as the loader gives it to every DLL when the process ends.
DWORD WINAPI GiveProcessExitNotice(void*) {
  const BYTE* image = reinterpret_cast<const BYTE*>(g_shim);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  const auto entry = reinterpret_cast<EntryPoint>(
      const_cast<BYTE*>(image + nt->OptionalHeader.AddressOfEntryPoint));
  entry(g_shim, DLL_PROCESS_DETACH, /*lpReserved=*/reinterpret_cast<LPVOID>(1));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return kNoShim;
  HMODULE shim = LoadLibraryA(argv[1]);
  if (shim == nullptr) return kNoShim;
  g_shim = shim;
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
  // Not a measure of speed: the notice either returns at once or waits for good.
  HANDLE notice = CreateThread(nullptr, 0, &GiveProcessExitNotice, nullptr, 0, nullptr);
  if (notice == nullptr || WaitForSingleObject(notice, 20000) != WAIT_OBJECT_0) {
    ExitProcess(kNoticeWaited);
  }
  // The driver (argv[2]) is still loaded: nothing was unloaded at process exit.
  if (GetModuleHandleA(argv[2]) == nullptr) ExitProcess(kDriverUnloaded);
  ExitProcess(kCleanExit);
}
