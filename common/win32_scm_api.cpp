// The seam's real side: thin wrappers that read the system error code on the line after each
// failing call, and own every buffer they allocate.
#include "win32_scm_api.h"

#include <new>

#include "unique_resource.h"

namespace kova_service {

namespace {

// The result of a Win32 call that returns BOOL, as an error code.
DWORD ResultOf(BOOL ok) { return ok ? ERROR_SUCCESS : GetLastError(); }

}  // namespace

// The error code is taken before anything else runs, so no later call can overwrite it; the
// caller's owner takes `h` either way, which is null when the open failed. Null machine and
// database names mean the local manager's active database.
DWORD Win32ScmApi::OpenManager(DWORD access, ScHandle& manager) {
  SC_HANDLE h = OpenSCManagerA(/*lpMachineName=*/nullptr, /*lpDatabaseName=*/nullptr, access);
  const DWORD error = h ? ERROR_SUCCESS : GetLastError();
  manager.reset(h);
  return error;
}

// Same pattern as OpenManager: the last error is read first, then the owner takes the handle, null
// on failure.
DWORD Win32ScmApi::Open(SC_HANDLE manager, const char* name, DWORD access, ScHandle& service) {
  SC_HANDLE h = OpenServiceA(manager, name, access);
  const DWORD error = h ? ERROR_SUCCESS : GetLastError();
  service.reset(h);
  return error;
}

// The release call an owner built with a SeamCloser goes through; it returns nothing, so a failed
// close is not reported.
void Win32ScmApi::Close(SC_HANDLE handle) { CloseServiceHandle(handle); }

// Every field of the registration is passed through unchanged, including the optional pointers
// (tag id, dependencies, account, password), which may be null.
DWORD Win32ScmApi::Create(SC_HANDLE manager, const ServiceRegistration& r, ScHandle& service) {
  SC_HANDLE h = CreateServiceA(manager, r.name, r.display_name, r.access, r.service_type,
                               r.start_type, r.error_control, r.image_path, r.load_order_group,
                               r.tag_id, r.dependencies, r.account, r.password);
  const DWORD error = h ? ERROR_SUCCESS : GetLastError();
  service.reset(h);
  return error;
}

// The structure's field is a non-const pointer, but the text is only read, so casting away const
// does not let the call change the caller's string.
DWORD Win32ScmApi::SetDescription(SC_HANDLE service, const char* description) {
  SERVICE_DESCRIPTIONA info = {};
  info.lpDescription = const_cast<char*>(description);
  return ResultOf(ChangeServiceConfig2A(service, SERVICE_CONFIG_DESCRIPTION, &info));
}

DWORD Win32ScmApi::Delete(SC_HANDLE service) { return ResultOf(::DeleteService(service)); }

// The status is zeroed first so a failed query leaves no stale fields behind; the buffer is
// exactly one structure, so `needed` is not used.
DWORD Win32ScmApi::QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  status = SERVICE_STATUS_PROCESS{};
  DWORD needed = 0;
  return ResultOf(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                       reinterpret_cast<BYTE*>(&status), sizeof status, &needed));
}

// Starts the service with no arguments.
DWORD Win32ScmApi::Start(SC_HANDLE service) {
  return ResultOf(StartServiceA(service, /*dwNumServiceArgs=*/0, /*lpServiceArgVectors=*/nullptr));
}

// The status is zeroed first, so on failure the caller sees zeros rather than stale fields.
DWORD Win32ScmApi::Control(SC_HANDLE service, DWORD control, SERVICE_STATUS& status) {
  status = SERVICE_STATUS{};
  return ResultOf(::ControlService(service, control, &status));
}

// QueryServiceConfigA or W, as the caller's text needs.
BOOL QueryConfig(SC_HANDLE service, QUERY_SERVICE_CONFIGA* config, DWORD size, DWORD* needed) {
  // Overloaded on the configuration type, so ReadConfig<Config> reaches the A or W function
  // without naming it.
  return QueryServiceConfigA(service, config, size, needed);
}
BOOL QueryConfig(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD size, DWORD* needed) {
  return QueryServiceConfigW(service, config, size, needed);
}

// Reads the configuration (size query, buffer, read) and hands it to `take` while the buffer
// lives.
template <typename Config, typename Take>
DWORD ReadConfig(SC_HANDLE service, Take take) {
  DWORD needed = 0;
  // The first call has no buffer and should fail with ERROR_INSUFFICIENT_BUFFER, reporting the
  // size in `needed`; a success here is unexpected and is reported as invalid data.
  if (QueryConfig(service, static_cast<Config*>(nullptr), 0, &needed)) return ERROR_INVALID_DATA;
  DWORD error = GetLastError();
  if (error != ERROR_INSUFFICIENT_BUFFER) return error;
  // The block is freed when ReadConfig returns, after `take` has run, so `take` must copy out
  // anything it keeps, because the configuration's strings point into this block.
  kova::UniqueLocal block(LocalAlloc(LMEM_FIXED, needed));
  if (!block) return GetLastError();
  auto* config = static_cast<Config*>(block.get());
  // Any failure of the second call, even with the size the first call reported, is returned as its
  // own error.
  if (!QueryConfig(service, config, needed, &needed)) return GetLastError();
  return take(*config);
}

// The image path of a configuration, copied out while its buffer lives.
template <typename Config, typename Text>
DWORD ReadImagePath(SC_HANDLE service, Text& image_path) {
  // Building the text can throw bad_alloc; it is turned into ERROR_NOT_ENOUGH_MEMORY so no
  // exception leaves the seam. A null binary path gives empty text.
  return ReadConfig<Config>(service, [&](const Config& config) {
    try {
      image_path = config.lpBinaryPathName ? Text(config.lpBinaryPathName) : Text();
    } catch (const std::bad_alloc&) {
      return static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY);
    }
    return static_cast<DWORD>(ERROR_SUCCESS);
  });
}

// Only the DWORD is copied out, so the A form is enough whatever text the caller uses.
DWORD Win32ScmApi::QueryStartType(SC_HANDLE service, DWORD& start_type) {
  return ReadConfig<QUERY_SERVICE_CONFIGA>(service, [&](const QUERY_SERVICE_CONFIGA& config) {
    start_type = config.dwStartType;
    return static_cast<DWORD>(ERROR_SUCCESS);
  });
}

DWORD Win32ScmApi::QueryImagePath(SC_HANDLE service, std::string& image_path) {
  return ReadImagePath<QUERY_SERVICE_CONFIGA>(service, image_path);
}

DWORD Win32ScmApi::QueryImagePath(SC_HANDLE service, std::wstring& image_path) {
  return ReadImagePath<QUERY_SERVICE_CONFIGW>(service, image_path);
}

// SERVICE_NO_CHANGE and the null pointers leave every other setting as it is; only the start type
// changes.
DWORD Win32ScmApi::ChangeStartType(SC_HANDLE service, DWORD start_type) {
  return ResultOf(ChangeServiceConfigA(service, /*dwServiceType=*/SERVICE_NO_CHANGE, start_type,
                                       /*dwErrorControl=*/SERVICE_NO_CHANGE,
                                       /*lpBinaryPathName=*/nullptr, /*lpLoadOrderGroup=*/nullptr,
                                       /*lpdwTagId=*/nullptr, /*lpDependencies=*/nullptr,
                                       /*lpServiceStartName=*/nullptr, /*lpPassword=*/nullptr,
                                       /*lpDisplayName=*/nullptr));
}

// `names` is cleared first and filled only after both calls succeed, so on any error the caller
// gets an empty list.
DWORD Win32ScmApi::EnumActiveDependents(SC_HANDLE service, std::vector<std::string>& names) {
  names.clear();
  DWORD needed = 0;
  DWORD count = 0;
  // Success with no buffer means there is no active dependent.
  if (EnumDependentServicesA(service, SERVICE_ACTIVE, nullptr, 0, &needed, &count)) {
    return ERROR_SUCCESS;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_MORE_DATA) return error;
  // Zero-filled, as the enumeration's buffer is asked for.
  kova::UniqueProcessHeapBlock block(
      HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, needed ? needed : 1));
  // HeapAlloc without HEAP_GENERATE_EXCEPTIONS does not set the last error, so the error code is
  // fixed here rather than read.
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  auto* list = static_cast<ENUM_SERVICE_STATUSA*>(block.get());
  // The second call is given the size the first one reported; a failure here is returned without
  // touching `names`.
  if (!EnumDependentServicesA(service, SERVICE_ACTIVE, list, needed, &needed, &count)) {
    return GetLastError();
  }
  try {
    // lpServiceName points into the heap block, so each name is copied before the block is freed
    // on return.
    for (DWORD i = 0; i < count; ++i) names.emplace_back(list[i].lpServiceName);
  } catch (const std::bad_alloc&) {
    // A partly filled list is discarded, so the caller never sees a truncated set of dependents.
    names.clear();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

// A function-local static is built on the first call, with initialisation that is thread-safe
// since C++11, and lives until the process exits. Every caller shares this one instance.
Win32ScmApi& SystemScm() {
  static Win32ScmApi api;
  return api;
}

}  // namespace kova_service
