// svcctl.exe: the rehearsal's small client of the service control manager (Wine's own "sc"
// knows too few commands). Each command prints one line and ends with 0 on success, 1 with the
// reason otherwise.
//   svcctl create NAME "COMMAND LINE"    own-process service, demand start
//   svcctl start NAME
//   svcctl stop NAME                     sends the stop control and waits (15 s) until stopped
//   svcctl set-start NAME auto|demand|disabled
//   svcctl query NAME                    state=... pid=... start=... path=...
//   svcctl wait NAME STATE TIMEOUT_MS    polls every 25 ms; prints the milliseconds it took
//   svcctl delete NAME                   stops it (ends its process if it will not stop), deletes
//   it
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "unique_resource.h"

namespace {

// Prints the reason and returns 1, so each failure path can end with return Fail(...).
int Fail(const char* what, DWORD error) {
  std::printf("error: %s failed, error %lu\n", what, error);
  return 1;
}

// These spellings are the state names `wait` compares against, so it must be given them in upper
// case, for example RUNNING.
const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
    default:
      return "UNKNOWN";
  }
}

const char* StartName(DWORD start) {
  switch (start) {
    case SERVICE_AUTO_START:
      return "auto";
    case SERVICE_DEMAND_START:
      return "demand";
    case SERVICE_DISABLED:
      return "disabled";
    case SERVICE_BOOT_START:
      return "boot";
    case SERVICE_SYSTEM_START:
      return "system";
    default:
      return "unknown";
  }
}

// State and process of a service; false when it cannot be queried.
bool Status(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  // Cleared so that callers see zeroed fields when the query fails.
  status = {};
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &needed) != FALSE;
}

// Polls every 25 ms and returns true once the service is stopped, and also as soon as its status
// can no longer be queried; it returns false only on timeout. Unsigned tick subtraction keeps the
// elapsed time right across the counter's wraparound.
bool WaitStopped(SC_HANDLE service, DWORD timeout_ms) {
  const DWORD begin = GetTickCount();
  SERVICE_STATUS_PROCESS status;
  while (Status(service, status) && status.dwCurrentState != SERVICE_STOPPED) {
    if (GetTickCount() - begin > timeout_ms) return false;
    Sleep(25);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: svcctl create|start|stop|set-start|query|wait|delete NAME [...]\n");
    return 2;
  }
  const std::string command = argv[1];
  const char* name = argv[2];
  // Every command needs full manager access; without it the tool ends with 1 before reading any
  // service.
  kova::UniqueServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return Fail("OpenSCManager", GetLastError());

  // Handled before OpenService because the service does not exist yet. The display name equals the
  // service name, and it has no load-order group, no dependencies and no account, so it runs as
  // LocalSystem.
  if (command == "create") {
    if (argc < 4) return Fail("create without a command line", ERROR_INVALID_PARAMETER);
    kova::UniqueServiceHandle service(
        CreateServiceA(manager.get(), name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, argv[3], nullptr, nullptr,
                       nullptr, nullptr, nullptr));
    if (!service) return Fail("CreateService", GetLastError());
    std::printf("created %s: %s\n", name, argv[3]);
    return 0;
  }

  // Every remaining command needs an existing service, so a wrong name fails here with the
  // system's error.
  kova::UniqueServiceHandle service(OpenServiceA(manager.get(), name, SERVICE_ALL_ACCESS));
  if (!service) return Fail("OpenService", GetLastError());

  if (command == "start") {
    // Under load Wine has been seen to fail a process start once with 0x54f; try again then.
    DWORD error = ERROR_INTERNAL_ERROR;
    // The initial value makes the first attempt run. The loop repeats only while StartService
    // fails with ERROR_INTERNAL_ERROR, at most 3 times; success or any other error ends it.
    for (int attempt = 0; attempt < 3 && error == ERROR_INTERNAL_ERROR; ++attempt) {
      error = StartServiceA(service.get(), 0, nullptr) ? 0 : GetLastError();
    }
    if (error != 0) return Fail("StartService", error);
    std::printf("start requested for %s\n", name);
    return 0;
  }
  if (command == "stop") {
    SERVICE_STATUS status = {};
    // ControlService fails on a service that is not running, so stopping a stopped service ends
    // with 1.
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
      return Fail("ControlService(stop)", GetLastError());
    }
    if (!WaitStopped(service.get(), 15000)) return Fail("waiting for the stop", WAIT_TIMEOUT);
    std::printf("%s stopped\n", name);
    return 0;
  }
  if (command == "set-start") {
    if (argc < 4) return Fail("set-start without a start type", ERROR_INVALID_PARAMETER);
    const std::string type = argv[3];
    // 0xFFFFFFFF marks an unknown word, since no start type has that value.
    const DWORD start = type == "auto"       ? SERVICE_AUTO_START
                        : type == "demand"   ? SERVICE_DEMAND_START
                        : type == "disabled" ? SERVICE_DISABLED
                                             : 0xFFFFFFFF;
    if (start == 0xFFFFFFFF) return Fail("set-start with an unknown type", ERROR_INVALID_PARAMETER);
    // SERVICE_NO_CHANGE and the null strings leave the type, error control, path, group,
    // dependencies, account and display name as they are.
    if (!ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, start, SERVICE_NO_CHANGE, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
      return Fail("ChangeServiceConfig", GetLastError());
    }
    std::printf("%s start type set to %s\n", name, StartName(start));
    return 0;
  }
  if (command == "query") {
    SERVICE_STATUS_PROCESS status;
    if (!Status(service.get(), status)) return Fail("QueryServiceStatusEx", GetLastError());
    DWORD needed = 0;
    // The first call, with no buffer, only learns the size; it is expected to fail. The buffer is
    // one byte larger than needed.
    QueryServiceConfigA(service.get(), nullptr, 0, &needed);
    std::vector<char> buffer(needed + 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (!QueryServiceConfigA(service.get(), config, needed, &needed)) {
      return Fail("QueryServiceConfig", GetLastError());
    }
    std::printf("state=%s pid=%lu start=%s path=%s\n", StateName(status.dwCurrentState),
                status.dwProcessId, StartName(config->dwStartType),
                config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : "");
    return 0;
  }
  if (command == "wait") {
    if (argc < 5) return Fail("wait without a state and a timeout", ERROR_INVALID_PARAMETER);
    const std::string wanted = argv[3];
    // Text that is not a number gives 0. The state is still checked at least once, and the loop
    // fails on the first poll where more than 0 ms have passed.
    const DWORD timeout_ms = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
    const DWORD begin = GetTickCount();
    for (;;) {
      SERVICE_STATUS_PROCESS status;
      const bool known = Status(service.get(), status);
      const DWORD elapsed = GetTickCount() - begin;
      if (known && wanted == StateName(status.dwCurrentState)) {
        std::printf("%s %s after %lu ms (pid %lu)\n", name, wanted.c_str(), elapsed,
                    status.dwProcessId);
        return 0;
      }
      // Tested after the state check, so a state reached at the last poll before the deadline
      // still counts as success.
      if (elapsed > timeout_ms) {
        std::printf("error: %s not %s within %lu ms (last state %s)\n", name, wanted.c_str(),
                    timeout_ms, known ? StateName(status.dwCurrentState) : "unknown");
        return 1;
      }
      Sleep(25);
    }
  }
  if (command == "delete") {
    SERVICE_STATUS_PROCESS status;
    // Skips the stop when the service is already stopped or cannot be queried. The stop control's
    // result is ignored; only the wait that follows matters.
    if (Status(service.get(), status) && status.dwCurrentState != SERVICE_STOPPED) {
      SERVICE_STATUS stop = {};
      ControlService(service.get(), SERVICE_CONTROL_STOP, &stop);
      // If the service is still not stopped after 10 s and its process is known, that process is
      // ended with exit code 1 before the service is deleted.
      if (!WaitStopped(service.get(), 10000) && Status(service.get(), status) &&
          status.dwProcessId != 0) {
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, status.dwProcessId);
        if (process != nullptr) {
          TerminateProcess(process, 1);
          CloseHandle(process);
        }
      }
    }
    if (!DeleteService(service.get())) return Fail("DeleteService", GetLastError());
    std::printf("%s deleted\n", name);
    return 0;
  }
  // Ends with 2 for an unknown command, the same code as the usage error.
  std::printf("error: unknown command %s\n", command.c_str());
  return 2;
}
