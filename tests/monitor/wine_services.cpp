// Helpers for the tests against Wine's service control manager (see wine_services.h).
#include <winsock2.h>

#include "wine_services.h"

#include <sstream>
#include <vector>

#include "test_util.h"
#include "unique_resource.h"

namespace kova_monitor_test {

namespace {

kova::UniqueServiceHandle OpenManager() {
  return kova::UniqueServiceHandle(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
}

SC_HANDLE OpenByName(const kova::UniqueServiceHandle& manager, const char* name,
                     DWORD access = SERVICE_ALL_ACCESS) {
  return manager ? OpenServiceA(manager.get(), name, access) : nullptr;
}

}  // namespace

namespace {

constexpr char kMonitorCopyTop[] = "C:\\Program Files\\KOVA Tests";
constexpr char kMonitorCopyFolder[] = "C:\\Program Files\\KOVA Tests\\Monitor";

// Size and last write time; CopyFileA carries the time over, so a copy that still matches its
// source has both equal.
bool SameSizeAndTime(const std::string& a, const std::string& b) {
  WIN32_FILE_ATTRIBUTE_DATA first, second;
  return GetFileAttributesExA(a.c_str(), GetFileExInfoStandard, &first) &&
         GetFileAttributesExA(b.c_str(), GetFileExInfoStandard, &second) &&
         first.nFileSizeHigh == second.nFileSizeHigh && first.nFileSizeLow == second.nFileSizeLow &&
         CompareFileTime(&first.ftLastWriteTime, &second.ftLastWriteTime) == 0;
}

}  // namespace

std::string BuiltMonitorExe() { return kova_test::ExeDir() + "KOVAWsSvrMonitor.exe"; }
std::string CoreDoubleExe() { return kova_test::ExeDir() + "coresvr_double.exe"; }

std::string MonitorExe() { return std::string(kMonitorCopyFolder) + "\\KOVAWsSvrMonitor.exe"; }

bool PlaceMonitorCopy() {
  if (SameSizeAndTime(BuiltMonitorExe(), MonitorExe())) return true;
  CreateDirectoryA(kMonitorCopyTop, /*lpSecurityAttributes=*/nullptr);
  CreateDirectoryA(kMonitorCopyFolder, /*lpSecurityAttributes=*/nullptr);
  return kova_test::CopyFileTo(BuiltMonitorExe(), MonitorExe());
}

ProgramRun RunProgram(const std::string& exe, const std::string& arguments, DWORD timeout_ms) {
  ProgramRun run;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, /*bInheritHandle=*/TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!CreatePipe(&read_raw, &write_raw, &inherit, 0)) return run;
  kova::UniqueHandle read_end(read_raw);
  kova::UniqueHandle write_end(write_raw);
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = write_end.get();
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::string command = "\"" + exe + "\"" + arguments;
  std::vector<char> buffer(command.begin(), command.end());
  buffer.push_back('\0');
  PROCESS_INFORMATION pi = {};
  const DWORD begin = GetTickCount();
  // Under load Wine has been seen to fail a process start once with 0x54f; try again then.
  BOOL created = FALSE;
  for (int attempt = 0; attempt < 3 && !created; ++attempt) {
    created = CreateProcessA(exe.c_str(), buffer.data(), nullptr, nullptr,
                             /*bInheritHandles=*/TRUE, 0, nullptr, nullptr, &si, &pi);
    if (!created && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  if (!created) return run;
  run.started = true;
  kova::UniqueHandle process(pi.hProcess);
  kova::UniqueHandle thread(pi.hThread);
  write_end.reset();  // the child holds the only write end now: EOF when it ends

  char chunk[256];
  DWORD got = 0;
  while (ReadFile(read_end.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
    run.out.append(chunk, got);
  }
  if (WaitForSingleObject(process.get(), timeout_ms) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 99);
    run.exit_code = 99;
  } else {
    GetExitCodeProcess(process.get(), &run.exit_code);
  }
  run.elapsed_ms = GetTickCount() - begin;
  return run;
}

DWORD ServiceState(const char* name, DWORD* process_id) {
  if (process_id) *process_id = 0;
  kova::UniqueServiceHandle manager = OpenManager();
  kova::UniqueServiceHandle service(OpenByName(manager, name, SERVICE_QUERY_STATUS));
  if (!service) return 0;
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof status, &needed)) {
    return 0;
  }
  if (process_id) *process_id = status.dwProcessId;
  return status.dwCurrentState;
}

bool ServiceExists(const char* name) {
  kova::UniqueServiceHandle manager = OpenManager();
  kova::UniqueServiceHandle service(OpenByName(manager, name, SERVICE_QUERY_CONFIG));
  return static_cast<bool>(service);
}

bool WaitForServiceState(const char* name, DWORD state, DWORD timeout_ms) {
  const DWORD begin = GetTickCount();
  for (;;) {
    if (ServiceState(name) == state) return true;
    if (GetTickCount() - begin > timeout_ms) return false;
    Sleep(20);
  }
}

DWORD SendStop(const char* name) {
  kova::UniqueServiceHandle manager = OpenManager();
  kova::UniqueServiceHandle service(OpenByName(manager, name));
  if (!service) return GetLastError();
  SERVICE_STATUS status = {};
  return ControlService(service.get(), SERVICE_CONTROL_STOP, &status) ? 0 : GetLastError();
}

DWORD StartByName(const char* name) {
  kova::UniqueServiceHandle manager = OpenManager();
  kova::UniqueServiceHandle service(OpenByName(manager, name));
  if (!service) return GetLastError();
  DWORD error = ERROR_INTERNAL_ERROR;  // 0x54f: a process start Wine failed under load
  for (int attempt = 0; attempt < 3 && error == ERROR_INTERNAL_ERROR; ++attempt) {
    error = StartServiceA(service.get(), 0, nullptr) ? 0 : GetLastError();
  }
  return error;
}

bool ReadServiceConfig(const char* name, ServiceConfig& config) {
  kova::UniqueServiceHandle manager = OpenManager();
  kova::UniqueServiceHandle service(OpenByName(manager, name, SERVICE_QUERY_CONFIG));
  if (!service) return false;
  DWORD needed = 0;
  QueryServiceConfigA(service.get(), nullptr, 0, &needed);
  std::vector<char> buffer(needed + 1);
  auto* c = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  if (!QueryServiceConfigA(service.get(), c, needed, &needed)) return false;
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  config.service_type = c->dwServiceType;
  config.start_type = c->dwStartType;
  config.error_control = c->dwErrorControl;
  config.tag_id = c->dwTagId;
  config.binary_path = text(c->lpBinaryPathName);
  config.load_order_group = text(c->lpLoadOrderGroup);
  config.dependencies = text(c->lpDependencies);
  config.start_name = text(c->lpServiceStartName);
  config.display_name = text(c->lpDisplayName);
  needed = 0;
  QueryServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
  std::vector<BYTE> description(needed + sizeof(SERVICE_DESCRIPTIONA));
  if (QueryServiceConfig2A(service.get(), SERVICE_CONFIG_DESCRIPTION, description.data(),
                           static_cast<DWORD>(description.size()), &needed)) {
    config.description =
        text(reinterpret_cast<SERVICE_DESCRIPTIONA*>(description.data())->lpDescription);
  }
  return true;
}

DWORD StartTypeOf(const char* name) {
  ServiceConfig config;
  return ReadServiceConfig(name, config) ? config.start_type : 0xFFFFFFFF;
}

bool SetStartType(const char* name, DWORD start_type) {
  kova::UniqueServiceHandle manager = OpenManager();
  kova::UniqueServiceHandle service(OpenByName(manager, name));
  return service &&
         ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool RegisterCoreDouble(const std::string& arguments, const char* name, DWORD start_type) {
  kova::UniqueServiceHandle manager = OpenManager();
  const std::string command = "\"" + CoreDoubleExe() + "\" " + arguments;
  kova::UniqueServiceHandle service(CreateServiceA(
      manager.get(), name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start_type,
      SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  return static_cast<bool>(service);
}

bool RemoveServiceForTest(const char* name) {
  // Wine's manager does not notice a killed service process, so the service is asked to stop
  // first; whatever still runs of its process (the monitor's loop may sleep up to 5 s after
  // reporting stopped) is then ended.
  DWORD pid = 0;
  ServiceState(name, &pid);
  if (pid) {
    SendStop(name);
    WaitForServiceState(name, SERVICE_STOPPED, 1000);
    kova::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (process.get()) {
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), 5000);
    }
  }
  {
    kova::UniqueServiceHandle manager = OpenManager();
    kova::UniqueServiceHandle service(OpenByName(manager, name, DELETE));
    if (service) DeleteService(service.get());
  }
  return WaitForServiceGone(name, 5000);
}

bool WaitForServiceGone(const char* name, DWORD timeout_ms) {
  const DWORD begin = GetTickCount();
  while (ServiceExists(name)) {
    if (GetTickCount() - begin > timeout_ms) return false;
    Sleep(20);
  }
  return true;
}

bool WaitForProcessExit(DWORD process_id, DWORD timeout_ms) {
  kova::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, process_id));
  if (!process.get()) return GetLastError() == ERROR_INVALID_PARAMETER;  // already gone
  return WaitForSingleObject(process.get(), timeout_ms) == WAIT_OBJECT_0;
}

std::string ProcessImagePath(DWORD process_id) {
  kova::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process.get()) return "";
  char path[MAX_PATH * 2];
  DWORD size = sizeof path;
  if (!QueryFullProcessImageNameA(process.get(), 0, path, &size)) return "";
  return std::string(path, size);
}

int CountEvents(const std::string& events_path, const std::string& event) {
  std::istringstream lines(kova_test::ReadFileBytes(events_path));
  std::string line;
  int n = 0;
  const std::string suffix = " " + event + "\r";
  while (std::getline(lines, line)) {
    if (line.size() >= suffix.size() &&
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
      ++n;
    }
  }
  return n;
}

bool WaitForEvent(const std::string& events_path, const std::string& event, DWORD timeout_ms,
                  int count) {
  const DWORD begin = GetTickCount();
  while (CountEvents(events_path, event) < count) {
    if (GetTickCount() - begin > timeout_ms) return false;
    Sleep(20);
  }
  return true;
}

std::vector<std::string> ChannelLinesAfter(size_t offset) {
  const std::string all = kova_test::ReadFileBytes(kChannelFile);
  std::vector<std::string> lines;
  size_t begin = offset < all.size() ? offset : all.size();
  while (begin < all.size()) {
    size_t end = all.find('\n', begin);
    if (end == std::string::npos) end = all.size();
    lines.push_back(all.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

bool WaitForChannelLine(size_t offset, const std::vector<std::string>& texts, DWORD timeout_ms) {
  const DWORD begin = GetTickCount();
  do {
    for (const std::string& line : ChannelLinesAfter(offset)) {
      bool all = true;
      for (const std::string& text : texts) all = all && line.find(text) != std::string::npos;
      if (all) return true;
    }
    Sleep(50);
  } while (GetTickCount() - begin < timeout_ms);
  return false;
}

unsigned short FreeLoopbackPort() {
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  unsigned short port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  closesocket(s);
  return port;
}

}  // namespace kova_monitor_test
