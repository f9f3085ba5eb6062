// The package's own custom actions: finding the host's and the SKF driver's folders, refusing
// an installation that could not work (with a message that names the property to give), and
// stopping and starting what holds the files that are about to change.
// Immediate actions read and set properties; deferred ones (run as the local system, where no
// property but their CustomActionData can be read) act on the service manager, and judge the
// folders the files go into.
// Every entry catches everything: no exception reaches the installer.
#include <windows.h>
// Kept after windows.h: the installer's headers need its types.
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

#include "folder_choice.h"
#include "folder_judge.h"
#include "image_path.h"
#include "writer_check.h"

namespace kova_setup {
namespace {

constexpr wchar_t kHostService[] = L"KOVAWsCoreSvr";
constexpr wchar_t kMonitorService[] = L"KOVAWsSvrMonitor";
constexpr wchar_t kDriverFile[] = L"tvr6142_q8207_x64.gmd";
// Where an installed package remembers the folders it chose (written by its Registry table).
constexpr wchar_t kRememberKey[] = L"SOFTWARE\\KOVA\\Client Components";
// How long a service or process may take to stop or start before the step gives up.
constexpr DWORD kServiceWaitMs = 60000;
constexpr DWORD kPollMs = 200;

std::wstring GetProperty(MSIHANDLE install, const wchar_t* name) {
  DWORD size = 0;
  wchar_t empty[1] = L"";
  if (MsiGetPropertyW(install, name, empty, &size) != ERROR_MORE_DATA) return L"";
  std::vector<wchar_t> buffer(size + 1);
  size = static_cast<DWORD>(buffer.size());
  if (MsiGetPropertyW(install, name, buffer.data(), &size) != ERROR_SUCCESS) return L"";
  return std::wstring(buffer.data(), size);
}

// Sends one line to the installer: a log line (INSTALLMESSAGE_INFO) or the error that fails the
// installation (INSTALLMESSAGE_ERROR, shown to the user unless it runs silently). The text goes
// in as a field, so brackets in a path are not read as properties.
void Message(MSIHANDLE install, INSTALLMESSAGE kind, const std::wstring& text) {
  const MSIHANDLE record = MsiCreateRecord(1);
  if (!record) return;
  MsiRecordSetStringW(record, 0, L"[1]");
  MsiRecordSetStringW(record, 1, text.c_str());
  MsiProcessMessage(install, kind, record);
  MsiCloseHandle(record);
}
void Log(MSIHANDLE install, const std::wstring& text) {
  Message(install, INSTALLMESSAGE_INFO, L"KOVA: " + text);
}
UINT Refuse(MSIHANDLE install, const std::wstring& text) {
  Message(install, INSTALLMESSAGE_ERROR, text);
  return ERROR_INSTALL_FAILURE;
}

// A text of the package with its [properties] put in ("" when the installer cannot format it).
std::wstring Formatted(MSIHANDLE install, const std::wstring& text) {
  const MSIHANDLE record = MsiCreateRecord(0);
  if (!record) return L"";
  std::wstring result;
  wchar_t empty[1] = L"";
  DWORD size = 0;
  if (MsiRecordSetStringW(record, 0, text.c_str()) == ERROR_SUCCESS &&
      MsiFormatRecordW(install, record, empty, &size) == ERROR_MORE_DATA) {
    std::vector<wchar_t> buffer(size + 1);
    size = static_cast<DWORD>(buffer.size());
    if (MsiFormatRecordW(install, record, buffer.data(), &size) == ERROR_SUCCESS)
      result.assign(buffer.data(), size);
  }
  MsiCloseHandle(record);
  return result;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring ExpandEnvironment(const std::wstring& text) {
  const DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (size == 0) return text;
  std::vector<wchar_t> buffer(size);
  if (ExpandEnvironmentStringsW(text.c_str(), buffer.data(), size) == 0) return text;
  return buffer.data();
}

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ScHandle() {
    if (handle_) CloseServiceHandle(handle_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() {
    if (handle_) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_;
};

// The registered command line of a service ("" when it is not registered or cannot be read).
std::wstring ServiceImagePath(const wchar_t* name) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return L"";
  ScHandle service(OpenServiceW(manager.get(), name, SERVICE_QUERY_CONFIG));
  if (!service) return L"";
  DWORD needed = 0;
  QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return L"";
  std::vector<BYTE> buffer(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service.get(), config, needed, &needed)) return L"";
  return config->lpBinaryPathName ? config->lpBinaryPathName : L"";
}

bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof status, &needed) != FALSE;
}

// Polls until the service reports `state`; false when the wait ran out or the query failed,
// and, while waiting for a start, as soon as the service has stopped again (it did not come up:
// waiting longer would only delay the installation).
bool WaitForState(SC_HANDLE service, DWORD state, SERVICE_STATUS_PROCESS& status) {
  const DWORD since = GetTickCount();
  for (;;) {
    if (!QueryStatus(service, status)) return false;
    if (status.dwCurrentState == state) return true;
    if (state == SERVICE_RUNNING && status.dwCurrentState == SERVICE_STOPPED) return false;
    if (GetTickCount() - since > kServiceWaitMs) return false;
    Sleep(kPollMs);
  }
}

// Does the service run (or is it on its way up)?
bool Runs(const wchar_t* name) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  ScHandle service(OpenServiceW(manager.get(), name, SERVICE_QUERY_STATUS));
  SERVICE_STATUS_PROCESS status = {};
  if (!service || !QueryStatus(service.get(), status)) return false;
  return status.dwCurrentState != SERVICE_STOPPED;
}

std::wstring ReadRemembered(const wchar_t* value) {
  wchar_t buffer[MAX_PATH * 2] = L"";
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kRememberKey, value, RRF_RT_REG_SZ, nullptr, buffer,
                   &size) != ERROR_SUCCESS)
    return L"";
  return buffer;
}

std::wstring ErrorText(DWORD error) {
  wchar_t text[32];
  wsprintfW(text, L"error %lu", error);
  return text;
}

// Stops a service and waits until its process has ended, so that nothing holds its files when
// they are replaced or removed (a stopped monitor's process ends only at its watch loop's next
// turn, up to 5 s later). A service that is not registered or not running is left alone.
UINT StopAndWait(MSIHANDLE install, const wchar_t* name, SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status = {};
  if (!QueryStatus(service, status) || status.dwCurrentState == SERVICE_STOPPED) {
    Log(install, std::wstring(name) + L" is not running");
    return ERROR_SUCCESS;
  }
  const DWORD pid = status.dwProcessId;
  Handle process(pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr);
  SERVICE_STATUS control = {};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &control) &&
      GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
    const DWORD error = GetLastError();
    if (!QueryStatus(service, status) || status.dwCurrentState == SERVICE_RUNNING)
      return Refuse(install, L"KOVA: " + std::wstring(name) + L" does not take the stop request (" +
                                 ErrorText(error) + L"); the files it holds cannot be replaced");
  }
  const std::wstring limit = std::to_wstring(kServiceWaitMs / 1000) + L" s";
  if (!WaitForState(service, SERVICE_STOPPED, status))
    return Refuse(install, L"KOVA: " + std::wstring(name) + L" did not stop within " + limit);
  if (process && WaitForSingleObject(process.get(), kServiceWaitMs) != WAIT_OBJECT_0)
    return Refuse(install, L"KOVA: the process of " + std::wstring(name) + L" did not end within " +
                               limit + L" after the service stopped");
  Log(install, std::wstring(name) + L" stopped");
  return ERROR_SUCCESS;
}

UINT StopService(MSIHANDLE install, const wchar_t* name) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager)
    return Refuse(install, L"KOVA: cannot open the service manager to stop " + std::wstring(name) +
                               L" (" + ErrorText(GetLastError()) + L")");
  ScHandle service(OpenServiceW(manager.get(), name, SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) {
    Log(install, std::wstring(name) + L" is not registered: nothing to stop");
    return ERROR_SUCCESS;
  }
  return StopAndWait(install, name, service.get());
}

// Starts a service again that this installation stopped. A start that fails is logged and the
// installation goes on: the host belongs to its own installation (and the monitor, where
// installed, keeps starting it), and the monitor's own start is checked where it is registered.
UINT StartService(MSIHANDLE install, const wchar_t* name) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ScHandle service(manager ? OpenServiceW(manager.get(), name, SERVICE_START | SERVICE_QUERY_STATUS)
                           : nullptr);
  if (!service) {
    Log(install, L"cannot open " + std::wstring(name) + L" to start it again (" +
                     ErrorText(GetLastError()) + L")");
    return ERROR_SUCCESS;
  }
  if (!StartServiceW(service.get(), 0, nullptr) &&
      GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    Log(install,
        L"starting " + std::wstring(name) + L" again failed (" + ErrorText(GetLastError()) + L")");
    return ERROR_SUCCESS;
  }
  SERVICE_STATUS_PROCESS status = {};
  Log(install, std::wstring(name) + (WaitForState(service.get(), SERVICE_RUNNING, status)
                                         ? L" running again"
                                         : L" started again, but it did not come up (state " +
                                               std::to_wstring(status.dwCurrentState) + L")"));
  return ERROR_SUCCESS;
}

// Stops and deletes the monitor's service, through the manager: it works whether or not the
// monitor's file is still there (a removal after the file was deleted, a rollback).
UINT RemoveMonitor(MSIHANDLE install) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager)
    return Refuse(install, L"KOVA: cannot open the service manager to remove " +
                               std::wstring(kMonitorService) + L" (" + ErrorText(GetLastError()) +
                               L")");
  ScHandle service(
      OpenServiceW(manager.get(), kMonitorService, DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) {
    Log(install, std::wstring(kMonitorService) + L" is not registered: nothing to remove");
    return ERROR_SUCCESS;
  }
  const UINT stopped = StopAndWait(install, kMonitorService, service.get());
  if (stopped != ERROR_SUCCESS) return stopped;
  if (!DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
    return Refuse(install, L"KOVA: cannot remove the service " + std::wstring(kMonitorService) +
                               L" (" + ErrorText(GetLastError()) + L")");
  Log(install, std::wstring(kMonitorService) + L" removed");
  return ERROR_SUCCESS;
}

UINT Guarded(MSIHANDLE install, const wchar_t* action, UINT (*body)(MSIHANDLE)) {
  try {
    return body(install);
  } catch (...) {
    Message(
        install, INSTALLMESSAGE_ERROR,
        std::wstring(L"KOVA: ") + action + L" failed: out of memory or a string past its limits");
    return ERROR_INSTALL_FAILURE;
  }
}

// What this run is: a maintenance run (the product is installed), and whether the user who
// started it is an administrator. AdminUser alone would be set for every user (the package asks
// for the real answer with MSIUSEREALADMINDETECTION); Privileged alone is set also for a standard
// user's repair of this per-machine product.
RunFacts RunOf(MSIHANDLE install) {
  return {
      !GetProperty(install, L"Installed").empty(),
      !GetProperty(install, L"AdminUser").empty() && !GetProperty(install, L"Privileged").empty()};
}

UINT FindFolders(MSIHANDLE install) {
  const RunFacts run = RunOf(install);
  const auto log = [install](const FolderChoice& choice) {
    for (const std::wstring& line : choice.log) Log(install, line);
  };
  // HOSTDIR: as given; else, in maintenance, where the plug-in went; else the folder of the
  // host service's program; else where an installed version put the plug-in (an upgrade).
  FolderRule host_rule{L"HOSTDIR",
                       GetProperty(install, L"HOSTDIR"),
                       [] { return ReadRemembered(L"HostDir"); },
                       []() -> FoundFolder {
                         const std::wstring image = ServiceImagePath(kHostService);
                         if (image.empty()) return {};
                         return {FolderOf(ProgramFromImagePath(ExpandEnvironment(image), IsFile)),
                                 std::wstring(kHostService) + L"'s image path " + image};
                       },
                       /*remembered_before_found=*/false,
                       L"not given, and " + std::wstring(kHostService) + L" is not registered"};
  const FolderChoice host = ChooseFolder(host_rule, run);
  log(host);
  MsiSetPropertyW(install, L"HOSTDIR", host.folder.c_str());

  // SKFDIR: as given; else where an installed version put the shim (maintenance, upgrade);
  // else the 64-bit system folder when the driver is there.
  const std::wstring system = WithTrailingBackslash(GetProperty(install, L"System64Folder"));
  FolderRule skf_rule{
      L"SKFDIR",
      GetProperty(install, L"SKFDIR"),
      [] { return ReadRemembered(L"SkfDir"); },
      [&system]() -> FoundFolder {
        if (system.empty() || !IsFile(system + kDriverFile)) return {};
        return {system, L"the 64-bit system folder, which holds the driver"};
      },
      /*remembered_before_found=*/true,
      L"not given, and the 64-bit system folder holds no " + std::wstring(kDriverFile)};
  const FolderChoice skf = ChooseFolder(skf_rule, run);
  log(skf);
  MsiSetPropertyW(install, L"SKFDIR", skf.folder.c_str());
  MsiSetPropertyW(install, L"KOVA_SKFDIR_FOUND", skf.folder.empty() ? L"" : L"1");
  MsiSetPropertyW(install, L"KOVA_HOSTDIR_FOUND", host.folder.empty() ? L"" : L"1");

  // What runs now is what a rollback starts again, and the host is started again after its
  // plug-in changed.
  for (const auto& [name, property] : {std::make_pair(kHostService, L"KOVA_HOST_RUNNING"),
                                       std::make_pair(kMonitorService, L"KOVA_MONITOR_RUNNING")}) {
    const bool runs = Runs(name);
    MsiSetPropertyW(install, property, runs ? L"1" : L"");
    Log(install, std::wstring(name) + (runs ? L" is running" : L" is not running"));
  }
  return ERROR_SUCCESS;
}

UINT CheckHostDir(MSIHANDLE install) {
  const std::wstring host = GetProperty(install, L"HOSTDIR");
  if (GetProperty(install, L"KOVA_HOSTDIR_FOUND").empty())
    return Refuse(install,
                  L"KOVA: the folder for the plug-in is unknown: " + std::wstring(kHostService) +
                      L" is not registered and HOSTDIR is not given. Give HOSTDIR=<the folder "
                      L"of " +
                      kHostService + L"'s program>, or leave out the Plugin feature.");
  if (!IsFolder(host))
    return Refuse(install, L"KOVA: HOSTDIR \"" + host +
                               L"\" is no existing folder. Give HOSTDIR=<the folder of " +
                               kHostService + L"'s program>.");
  return ERROR_SUCCESS;
}

UINT CheckSkfDir(MSIHANDLE install) {
  const std::wstring skf = GetProperty(install, L"SKFDIR");
  if (GetProperty(install, L"KOVA_SKFDIR_FOUND").empty())
    return Refuse(install, L"KOVA: SKFDIR is not given and the 64-bit system folder holds no " +
                               std::wstring(kDriverFile) +
                               L". Give SKFDIR=<the folder of the SKF driver>, or leave out "
                               L"the Shim feature.");
  if (!IsFile(skf + kDriverFile))
    return Refuse(install, L"KOVA: SKFDIR \"" + skf + L"\" holds no " + kDriverFile +
                               L": the shim would answer every call with 0x0A000003. Give "
                               L"SKFDIR=<the folder of the SKF driver>.");
  return ERROR_SUCCESS;
}

// Deferred, as the local system, before any file goes in: the folder its CustomActionData names
// (the property, "=" and the folder) is judged with the shared writer check. A folder that another
// account can change, or one above it that another account can take over, is refused: the run rolls
// back.
UINT JudgeFolder(MSIHANDLE install) {
  const std::wstring data = GetProperty(install, L"CustomActionData");
  std::wstring property, folder;
  if (!SplitJudgeData(data, property, folder))
    return Refuse(install, L"KOVA: the folder check was given no folder (\"" + data + L"\")");
  const wchar_t* const why = property == L"HOSTDIR"
                                 ? L"the plug-in there runs as the local system account"
                                 : L"the shim there is loaded by every SKF application";
  // The account this action runs as is trusted like SYSTEM (it is SYSTEM on Windows).
  const std::vector<unsigned char> self = kova::CurrentUserSid();
  std::wstring reason;
  if (!JudgeInstallFolder(folder, self.empty() ? nullptr : const_cast<unsigned char*>(self.data()),
                          ReadFileSecurity, reason))
    return Refuse(install, L"KOVA: " + property + L" \"" + folder + L"\" is refused: " + reason +
                               L"; " + why + L". Give " + property +
                               L" a folder that only SYSTEM and Administrators can change.");
  Log(install, property + L" \"" + folder + L"\": only trusted accounts can change it");
  return ERROR_SUCCESS;
}

// A monitor service registered before: this package adopts it when it names the program this
// package installs (the same file, registered by hand), and refuses any other, so that there
// is never a second registration nor, after a rollback, none.
UINT CheckMonitor(MSIHANDLE install) {
  MsiSetPropertyW(install, L"KOVA_MONITOR_ADOPTED", L"");
  const std::wstring image = ServiceImagePath(kMonitorService);
  if (image.empty()) return ERROR_SUCCESS;
  const std::wstring ours = GetProperty(install, L"KOVA_MONITOR_EXE");
  const std::wstring registered = ProgramFromImagePath(ExpandEnvironment(image), IsFile);
  if (lstrcmpiW(registered.c_str(), ours.c_str()) != 0)
    return Refuse(install, L"KOVA: the service " + std::wstring(kMonitorService) +
                               L" is already registered, for " + image +
                               L". Remove that registration first (" + registered +
                               L" -remove), then install again.");
  if (GetProperty(install, L"Installed").empty() &&
      GetProperty(install, L"WIX_UPGRADE_DETECTED").empty()) {
    MsiSetPropertyW(install, L"KOVA_MONITOR_ADOPTED", L"1");
    Log(install, L"adopting the registration of " + std::wstring(kMonitorService) +
                     L", which names " + ours);
  }
  return ERROR_SUCCESS;
}

// A newer version of this product is installed (WIX_DOWNGRADE_DETECTED holds its product
// code): refused with the package's one downgrade text (its KovaDowngradeText, which is also its
// launch condition's), formatted with the installed version put in as KovaNewerVersion, so
// that the message says which version, in the log too.
UINT RefuseDowngrade(MSIHANDLE install) {
  const std::wstring newer = GetProperty(install, L"WIX_DOWNGRADE_DETECTED");
  wchar_t version[64] = L"";
  DWORD size = 64;
  // The first product code of the list is enough to name the version.
  const std::wstring code = newer.substr(0, newer.find(L';'));
  if (MsiGetProductInfoW(code.c_str(), L"VersionString", version, &size) != ERROR_SUCCESS)
    lstrcpyW(version, L"?");
  MsiSetPropertyW(install, L"KovaNewerVersion", (L" (" + std::wstring(version) + L")").c_str());
  return Refuse(install, Formatted(install, GetProperty(install, L"KovaDowngradeText")));
}

}  // namespace
}  // namespace kova_setup

// The exports, one per row of action_list.h: each runs its row's call under Guarded, which
// keeps every exception from the installer.
#define KOVA_SETUP_WIDE_(text) L##text
#define KOVA_SETUP_WIDE(text) KOVA_SETUP_WIDE_(text)
#define KOVA_SETUP_ACTION(name, call)                                                           \
  extern "C" UINT WINAPI name(MSIHANDLE install) {                                              \
    return kova_setup::Guarded(install, KOVA_SETUP_WIDE(#name), [](MSIHANDLE install) -> UINT { \
      using namespace kova_setup;                                                               \
      return call;                                                                              \
    });                                                                                         \
  }
#include "action_list.h"
#undef KOVA_SETUP_ACTION
