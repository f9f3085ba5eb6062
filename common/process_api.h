// The seam between service control and the processes of services: open one by its id with
// given rights, end it, wait for it to end. Programs use the system's (Win32Processes); tests
// script the processes.
#pragma once

#include <windows.h>

#include "unique_resource.h"

namespace kova_service {

class ProcessApi;

// A process handle, closed through the API that opened it: ProcessHandle p(nullptr, api).
using ProcessHandle = kova::UniqueResource<HANDLE, kova::SeamCloser<ProcessApi, HANDLE>>;

class ProcessApi {
 public:
  virtual ~ProcessApi() = default;
  // Opens process `pid` with `access` into `process` (left empty when it cannot be opened).
  virtual void Open(DWORD pid, DWORD access, ProcessHandle& process) = 0;
  virtual void Close(HANDLE process) = 0;
  // True when the process has ended within `timeout_ms`; false on the timeout, or at once when
  // `stop` (a manual-reset event, or nullptr) is set.
  virtual bool WaitForEnd(HANDLE process, DWORD timeout_ms, HANDLE stop) = 0;
  // TerminateProcess: ERROR_SUCCESS or the system error code.
  virtual DWORD Terminate(HANDLE process, UINT exit_code) = 0;
};

class Win32Processes final : public ProcessApi {
 public:
  void Open(DWORD pid, DWORD access, ProcessHandle& process) override;
  void Close(HANDLE process) override;
  bool WaitForEnd(HANDLE process, DWORD timeout_ms, HANDLE stop) override;
  DWORD Terminate(HANDLE process, UINT exit_code) override;
};

Win32Processes& SystemProcesses();

}  // namespace kova_service
