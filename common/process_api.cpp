// The system's processes (see process_api.h).
#include "process_api.h"

namespace kova_service {

void Win32Processes::Open(DWORD pid, DWORD access, ProcessHandle& process) {
  process.reset(OpenProcess(access, /*bInheritHandle=*/FALSE, pid));
}

void Win32Processes::Close(HANDLE process) { CloseHandle(process); }

bool Win32Processes::WaitForEnd(HANDLE process, DWORD timeout_ms, HANDLE stop) {
  if (!stop) return WaitForSingleObject(process, timeout_ms) == WAIT_OBJECT_0;
  const HANDLE handles[2] = {process, stop};
  return WaitForMultipleObjects(2, handles, /*bWaitAll=*/FALSE, timeout_ms) == WAIT_OBJECT_0;
}

DWORD Win32Processes::Terminate(HANDLE process, UINT exit_code) {
  return TerminateProcess(process, exit_code) ? ERROR_SUCCESS : GetLastError();
}

Win32Processes& SystemProcesses() {
  static Win32Processes processes;
  return processes;
}

}  // namespace kova_service
