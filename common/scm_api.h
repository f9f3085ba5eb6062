// The seam between service control and the system: the service control manager calls the
// operations make (the clock they wait on is clock.h), and the owner type that closes every service handle
// through the API that opened it. Programs use the Win32 implementation (win32_scm_api.h);
// tests script both sides.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "clock.h"
#include "unique_resource.h"

namespace kova_service {

class ScmApi;

// A manager or service handle, closed through the API that handed it out, so that a scripted
// manager sees every close: ScHandle handle(nullptr, scm).
using ScHandle = kova::UniqueResource<SC_HANDLE, kova::SeamCloser<ScmApi, SC_HANDLE>>;

// Everything CreateServiceA is given, so that a test can compare the exact registration.
struct ServiceRegistration {
  const char* name = nullptr;
  const char* display_name = nullptr;
  DWORD access = 0;
  DWORD service_type = 0;
  DWORD start_type = 0;
  DWORD error_control = 0;
  const char* image_path = nullptr;
  const char* load_order_group = nullptr;  // nullptr: none
  DWORD* tag_id = nullptr;                 // nullptr: no tag wanted
  const char* dependencies = nullptr;      // double-NUL-terminated list; "" is the empty list
  const char* account = nullptr;           // nullptr: the local system account
  const char* password = nullptr;
};

// The manager calls the operations make. Each returns ERROR_SUCCESS or the system error code
// read right after the failing call. Handles come back in an ScHandle bound to this API.
class ScmApi {
 public:
  virtual ~ScmApi() = default;
  virtual DWORD OpenManager(DWORD access, ScHandle& manager) = 0;
  virtual DWORD Open(SC_HANDLE manager, const char* name, DWORD access, ScHandle& service) = 0;
  virtual void Close(SC_HANDLE handle) = 0;
  virtual DWORD Create(SC_HANDLE manager, const ServiceRegistration& registration,
                       ScHandle& service) = 0;
  virtual DWORD SetDescription(SC_HANDLE service, const char* description) = 0;
  virtual DWORD Delete(SC_HANDLE service) = 0;
  // QueryServiceStatusEx, SC_STATUS_PROCESS_INFO, into a zero-filled record.
  virtual DWORD QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) = 0;
  // StartServiceA without arguments.
  virtual DWORD Start(SC_HANDLE service) = 0;
  // ControlService; the status the manager returns with the control lands in `status`.
  virtual DWORD Control(SC_HANDLE service, DWORD control, SERVICE_STATUS& status) = 0;
  // The start type from QueryServiceConfigA (size query, buffer, read).
  virtual DWORD QueryStartType(SC_HANDLE service, DWORD& start_type) = 0;
  // The image path (command line) of the registration, from QueryServiceConfigA.
  virtual DWORD QueryImagePath(SC_HANDLE service, std::string& image_path) = 0;
  // The same from QueryServiceConfigW, for a path that the ANSI code page cannot hold.
  virtual DWORD QueryImagePath(SC_HANDLE service, std::wstring& image_path) = 0;
  // ChangeServiceConfigA changing the start type and nothing else.
  virtual DWORD ChangeStartType(SC_HANDLE service, DWORD start_type) = 0;
  // Service names of the active dependents, in the order the manager lists them
  // (EnumDependentServicesA, SERVICE_ACTIVE: size query, buffer, read).
  virtual DWORD EnumActiveDependents(SC_HANDLE service, std::vector<std::string>& names) = 0;
};

}  // namespace kova_service
