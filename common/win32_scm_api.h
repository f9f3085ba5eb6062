// The seam's real side: the local service control manager.
#pragma once

#include "scm_api.h"

namespace kova_service {

// Implements ScmApi by calling the Win32 service functions directly on the local machine. Each
// method returns a Win32 error code, ERROR_SUCCESS on success, and the methods that open or create
// a handle put it in the caller's ScHandle, null on failure. Closing goes through Close, so
// handles owned through this seam are released by the real CloseServiceHandle.
class Win32ScmApi final : public ScmApi {
 public:
  DWORD OpenManager(DWORD access, ScHandle& manager) override;
  DWORD Open(SC_HANDLE manager, const char* name, DWORD access, ScHandle& service) override;
  void Close(SC_HANDLE handle) override;
  DWORD Create(SC_HANDLE manager, const ServiceRegistration& registration,
               ScHandle& service) override;
  DWORD SetDescription(SC_HANDLE service, const char* description) override;
  DWORD Delete(SC_HANDLE service) override;
  DWORD QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) override;
  DWORD Start(SC_HANDLE service) override;
  DWORD Control(SC_HANDLE service, DWORD control, SERVICE_STATUS& status) override;
  DWORD QueryStartType(SC_HANDLE service, DWORD& start_type) override;
  // Two overloads, so a caller with narrow or wide text gets the image path without converting it.
  DWORD QueryImagePath(SC_HANDLE service, std::string& image_path) override;
  DWORD QueryImagePath(SC_HANDLE service, std::wstring& image_path) override;
  DWORD ChangeStartType(SC_HANDLE service, DWORD start_type) override;
  DWORD EnumActiveDependents(SC_HANDLE service, std::vector<std::string>& names) override;
};

// The process-wide instance the programs run on (their clock: SystemTime() of clock.h).
Win32ScmApi& SystemScm();

}  // namespace kova_service
