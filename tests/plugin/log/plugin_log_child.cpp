// Helper program of the log and process-lock tests: each scenario needs a process of its own
// (the log facility is set up once per process, the mutex lives per process).
//   before-init                  logs one line, then clog_init, then another line
//   init-race                    16 threads make the first clog_init at once and log a line
//                                each; the exit code is how often the set-up ran
//   one-line                     clog_init and one line
//   hold-plugin READY RELEASE    loads kova_websocket.dll beside it, sets event READY and waits
//                                for event RELEASE before it ends
//   release-while-writing        one thread stops for good inside clog_write (in the debugger
//                                text of an open failure: a folder stands where the log file
//                                would be) while the main thread lets go of the log as unloading
//                                does, then logs one more line; exit code 0 once both
//                                returned
//   plugin-connects N            loads kova_websocket.dll beside it under the substitute host
//                                and reports N connects of clients with pid 0 to N-1 (two
//                                lines each); exit code 0 when every callback returned its server
//   connect-url-long-image DIR   makes the system report an image path of 300 characters for
//                                this program (as for one started from that deep a folder),
//                                moves to DIR, then clog_init and GetConnectURL; exit code 0
//                                when the URL is empty, 3 when the image path could not be set
#include <windows.h>
#include <winternl.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clog.h"
#include "clog_internal.h"
#include "connect_url.h"
#include "plugin_host.h"

namespace {

int BeforeInit() {
  CLOG_T("dropped: written before clog_init");
  clog_init();
  CLOG_T("written after clog_init");
  return 0;
}

struct RaceStart {
  HANDLE go;
  int index;
};

DWORD WINAPI RaceThread(LPVOID param) {
  const RaceStart* start = static_cast<const RaceStart*>(param);
  WaitForSingleObject(start->go, INFINITE);
  clog_init();
  CLOG_T("racer %d", start->index);
  return 0;
}

int InitRace() {
  HANDLE go = CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
  std::vector<RaceStart> starts(16);
  std::vector<HANDLE> threads;
  for (int i = 0; i < 16; ++i) {
    starts[i] = {go, i};
    threads.push_back(CreateThread(nullptr, 0, RaceThread, &starts[i], 0, nullptr));
  }
  Sleep(50);  // let every thread reach the wait
  SetEvent(go);
  WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
  for (HANDLE thread : threads) CloseHandle(thread);
  CloseHandle(go);
  return clog_detail::InitRuns();
}

// Points the loader's record of this program at a path of 300 characters, which is where the
// system's module-path calls read it: GetModuleFileNameA then answers as for a program started
// from a folder that deep. True when GetModuleFileNameA now comes back cut short.
bool ReportLongImagePath() {
  static std::wstring long_path = L"C:\\" + std::wstring(120, L'd') + L"\\" +
                                  std::wstring(150, L'e') + L"\\plugin_log_child.exe";
  const HMODULE self = GetModuleHandleW(nullptr);
  using QueryFn = NTSTATUS(WINAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<QueryFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess")));
  PROCESS_BASIC_INFORMATION basic = {};
  if (!query ||
      query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) {
    return false;
  }
  LIST_ENTRY* const head = &basic.PebBaseAddress->Ldr->InMemoryOrderModuleList;
  for (LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
    LDR_DATA_TABLE_ENTRY* entry = CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks);
    if (entry->DllBase != self) continue;
    entry->FullDllName.Buffer = &long_path[0];
    entry->FullDllName.Length = static_cast<USHORT>(long_path.size() * sizeof(wchar_t));
    entry->FullDllName.MaximumLength =
        static_cast<USHORT>(entry->FullDllName.Length + sizeof(wchar_t));
    char path[MAX_PATH];
    return GetModuleFileNameA(nullptr, path, MAX_PATH) >= MAX_PATH;
  }
  return false;
}

int ConnectUrlWithLongImagePath(const char* current_dir) {
  if (!ReportLongImagePath() || !SetCurrentDirectoryA(current_dir)) return 3;
  clog_init();
  return GetConnectURL().empty() ? 0 : 1;
}

int OneLine() {
  clog_init();
  CLOG_T("one line");
  return 0;
}

int HoldPlugin(const char* ready_name, const char* release_name) {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::strcpy(std::strrchr(path, '\\') + 1, "kova_websocket.dll");
  HMODULE plugin = LoadLibraryA(path);
  if (!plugin) return 2;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready_name);
  HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, release_name);
  if (!ready || !release) return 3;
  SetEvent(ready);
  WaitForSingleObject(release, 60000);
  FreeLibrary(plugin);
  return 0;
}

HANDLE g_inside_write = nullptr;

void StopForGood(const char*) {
  SetEvent(g_inside_write);
  Sleep(INFINITE);
}

DWORD WINAPI WriteOneLine(LPVOID) {
  CLOG_T("stops inside the write");
  return 0;
}

int ReleaseWhileWriting(const char* log_path) {
  clog_init();
  if (!CreateDirectoryA(log_path, nullptr)) return 2;
  g_inside_write = CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr);
  clog_detail::SetDebugOutput(&StopForGood);
  HANDLE writer = CreateThread(nullptr, 0, WriteOneLine, nullptr, 0, nullptr);
  if (WaitForSingleObject(g_inside_write, 10000) != WAIT_OBJECT_0) return 3;
  clog_release();
  // A line after the release (the process lock's destructor may log one) is dropped at once.
  CLOG_T("after the release");
  RemoveDirectoryA(log_path);
  CloseHandle(writer);
  // The writer still holds the lock: end the process without waiting for anything it holds.
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}

int PluginConnects(int count) {
  host_double::PluginHost host;
  if (!host.loaded()) return 2;
  const wbs_callback_table_t* table = host.Init();
  if (!table) return 3;
  host_double::FakeServer server;
  for (int i = 0; i < count; ++i) {
    server.SetClient(i, "C:\\clients\\child.exe");
    if (table->on_connect(server.get()) != server.get()) return 4;
  }
  return 0;
}

}  // namespace

// A crash must not end this helper with an exit code a test could take for a result.
LONG WINAPI FailOnCrash(EXCEPTION_POINTERS*) {
  TerminateProcess(GetCurrentProcess(), 99);
  return EXCEPTION_EXECUTE_HANDLER;
}

int main(int argc, char** argv) {
  SetUnhandledExceptionFilter(FailOnCrash);
  const std::string scenario = argc > 1 ? argv[1] : "";
  if (scenario == "before-init") return BeforeInit();
  if (scenario == "init-race") return InitRace();
  if (scenario == "one-line") return OneLine();
  if (scenario == "hold-plugin" && argc > 3) return HoldPlugin(argv[2], argv[3]);
  if (scenario == "plugin-connects" && argc > 2) return PluginConnects(std::atoi(argv[2]));
  if (scenario == "connect-url-long-image" && argc > 2) return ConnectUrlWithLongImagePath(argv[2]);
  if (scenario == "release-while-writing" && argc > 2) return ReleaseWhileWriting(argv[2]);
  return 100;
}
