// The package's own custom actions: finding the host's and the SKF driver's folders, refusing
// an installation that could not work (with a message that names the property to give), and
// stopping and starting what holds the files that are about to change.
// Immediate actions read and set properties; deferred ones see only their CustomActionData.
// Every entry catches everything: no exception reaches the installer.
#include <windows.h>
// Kept after windows.h: the installer's headers need its types.
#include <msi.h>
#include <msiquery.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

#include "image_path.h"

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

// Polls until the service reports `state`; false when the wait ran out or the query failed.
bool WaitForState(SC_HANDLE service, DWORD state, SERVICE_STATUS_PROCESS& status) {
  const DWORD since = GetTickCount();
  for (;;) {
    if (!QueryStatus(service, status)) return false;
    if (status.dwCurrentState == state) return true;
    if (GetTickCount() - since > kServiceWaitMs) return false;
    Sleep(kPollMs);
  }
}

// Does the host service run (or is it on its way up)?
bool HostRuns() {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  ScHandle service(OpenServiceW(manager.get(), kHostService, SERVICE_QUERY_STATUS));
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

// Stops the host service and waits until its process has ended, so that nothing holds the
// plug-in when its file is replaced or removed.
UINT StopHost(MSIHANDLE install) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager)
    return Refuse(install, L"KOVA: cannot open the service manager to stop " +
                               std::wstring(kHostService) + L" (" + ErrorText(GetLastError()) +
                               L")");
  ScHandle service(OpenServiceW(manager.get(), kHostService, SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) {
    Log(install, std::wstring(kHostService) + L" is not registered: nothing to stop");
    return ERROR_SUCCESS;
  }
  SERVICE_STATUS_PROCESS status = {};
  if (!QueryStatus(service.get(), status) || status.dwCurrentState == SERVICE_STOPPED) {
    Log(install, std::wstring(kHostService) + L" is not running");
    return ERROR_SUCCESS;
  }
  const DWORD pid = status.dwProcessId;
  Handle process(pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr);
  SERVICE_STATUS control = {};
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &control) &&
      GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
    const DWORD error = GetLastError();
    if (!QueryStatus(service.get(), status) || status.dwCurrentState == SERVICE_RUNNING)
      return Refuse(install, L"KOVA: " + std::wstring(kHostService) +
                                 L" does not take the stop request (" + ErrorText(error) +
                                 L"); the plug-in it holds cannot be replaced");
  }
  if (!WaitForState(service.get(), SERVICE_STOPPED, status))
    return Refuse(install, L"KOVA: " + std::wstring(kHostService) + L" did not stop within " +
                               std::to_wstring(kServiceWaitMs / 1000) + L" s");
  if (process && WaitForSingleObject(process.get(), kServiceWaitMs) != WAIT_OBJECT_0)
    return Refuse(install, L"KOVA: the process of " + std::wstring(kHostService) +
                               L" did not end within " + std::to_wstring(kServiceWaitMs / 1000) +
                               L" s after the service stopped");
  Log(install, std::wstring(kHostService) + L" stopped");
  return ERROR_SUCCESS;
}

// Starts the host service again. It belongs to the host's installation: a start that fails is
// logged, and the installation goes on (the monitor, where installed, keeps trying).
UINT StartHost(MSIHANDLE install) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ScHandle service(
      manager ? OpenServiceW(manager.get(), kHostService, SERVICE_START | SERVICE_QUERY_STATUS)
              : nullptr);
  if (!service) {
    Log(install, L"cannot open " + std::wstring(kHostService) + L" to start it again (" +
                     ErrorText(GetLastError()) + L")");
    return ERROR_SUCCESS;
  }
  if (!StartServiceW(service.get(), 0, nullptr) &&
      GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    Log(install, L"starting " + std::wstring(kHostService) + L" again failed (" +
                     ErrorText(GetLastError()) + L")");
    return ERROR_SUCCESS;
  }
  SERVICE_STATUS_PROCESS status = {};
  Log(install,
      std::wstring(kHostService) + (WaitForState(service.get(), SERVICE_RUNNING, status)
                                        ? L" running again"
                                        : L" started again, but it does not report running"));
  return ERROR_SUCCESS;
}

// Processes whose image is `path` (compared without regard to case).
std::vector<DWORD> ProcessesRunning(const std::wstring& path) {
  std::vector<DWORD> found;
  const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return found;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (lstrcmpiW(entry.szExeFile, name.c_str()) != 0) continue;
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    wchar_t image[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    if (process && QueryFullProcessImageNameW(process.get(), 0, image, &size) &&
        lstrcmpiW(image, path.c_str()) == 0)
      found.push_back(entry.th32ProcessID);
  }
  return found;
}

UINT Guarded(MSIHANDLE install, const wchar_t* action, UINT (*body)(MSIHANDLE)) {
  try {
    return body(install);
  } catch (...) {
    Message(install, INSTALLMESSAGE_ERROR,
            std::wstring(L"KOVA: ") + action + L" failed: out of memory");
    return ERROR_INSTALL_FAILURE;
  }
}

UINT FindFolders(MSIHANDLE install) {
  const bool maintenance = !GetProperty(install, L"Installed").empty();
  // HOSTDIR: as given; else, in maintenance, where the plug-in went; else the folder of the
  // host service's program; else where an installed version put the plug-in (an upgrade).
  std::wstring host = GetProperty(install, L"HOSTDIR");
  std::wstring source = L"HOSTDIR as given";
  const wchar_t* const kRemembered = L"the folder the installed version put it in";
  if (host.empty() && maintenance) {
    host = ReadRemembered(L"HostDir");
    source = kRemembered;
  }
  if (host.empty()) {
    const std::wstring image = ServiceImagePath(kHostService);
    if (!image.empty()) {
      host = FolderOf(ProgramFromImagePath(ExpandEnvironment(image), IsFile));
      source = std::wstring(kHostService) + L"'s image path " + image;
    }
  }
  if (host.empty()) {
    host = ReadRemembered(L"HostDir");
    source = kRemembered;
  }
  if (!host.empty()) {
    host = WithTrailingBackslash(host);
    MsiSetPropertyW(install, L"HOSTDIR", host.c_str());
    Log(install, L"HOSTDIR = " + host + L" (from " + source + L")");
  } else {
    Log(install, L"HOSTDIR: not given, and " + std::wstring(kHostService) + L" is not registered");
  }

  // SKFDIR: as given; else where an installed version put the shim (maintenance, upgrade);
  // else the 64-bit system folder when the driver is there.
  std::wstring skf = GetProperty(install, L"SKFDIR");
  source = L"SKFDIR as given";
  if (skf.empty()) {
    skf = ReadRemembered(L"SkfDir");
    source = kRemembered;
  }
  if (skf.empty()) {
    const std::wstring system = WithTrailingBackslash(GetProperty(install, L"System64Folder"));
    if (!system.empty() && IsFile(system + kDriverFile)) {
      skf = system;
      source = L"the 64-bit system folder, which holds the driver";
    }
  }
  if (!skf.empty()) {
    skf = WithTrailingBackslash(skf);
    MsiSetPropertyW(install, L"SKFDIR", skf.c_str());
    Log(install, L"SKFDIR = " + skf + L" (from " + source + L")");
  } else {
    Log(install,
        L"SKFDIR: not given, and the 64-bit system folder holds no " + std::wstring(kDriverFile));
  }
  MsiSetPropertyW(install, L"KOVA_SKFDIR_FOUND", skf.empty() ? L"" : L"1");
  MsiSetPropertyW(install, L"KOVA_HOSTDIR_FOUND", host.empty() ? L"" : L"1");

  // Whether the host runs now decides whether it is started again after its plug-in changed.
  const bool runs = HostRuns();
  MsiSetPropertyW(install, L"KOVA_HOST_RUNNING", runs ? L"1" : L"");
  Log(install, std::wstring(kHostService) + (runs ? L" is running" : L" is not running"));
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

// Deferred: waits until no process runs the monitor's program (CustomActionData): a stopped
// monitor's process ends at its watch loop's next turn, up to 5 s later, and its file cannot be
// replaced or removed before.
UINT WaitForMonitorExit(MSIHANDLE install) {
  const std::wstring path = GetProperty(install, L"CustomActionData");
  const DWORD since = GetTickCount();
  for (;;) {
    const std::vector<DWORD> running = ProcessesRunning(path);
    if (running.empty()) return ERROR_SUCCESS;
    if (GetTickCount() - since > kServiceWaitMs)
      return Refuse(install, L"KOVA: " + path + L" is still running " +
                                 std::to_wstring(kServiceWaitMs / 1000) +
                                 L" s after its service stopped (process " +
                                 std::to_wstring(running.front()) + L")");
    Sleep(kPollMs);
  }
}

}  // namespace
}  // namespace kova_setup

using kova_setup::Guarded;

extern "C" {

UINT WINAPI KovaFindFolders(MSIHANDLE install) {
  return Guarded(install, L"KovaFindFolders", kova_setup::FindFolders);
}
UINT WINAPI KovaCheckHostDir(MSIHANDLE install) {
  return Guarded(install, L"KovaCheckHostDir", kova_setup::CheckHostDir);
}
UINT WINAPI KovaCheckSkfDir(MSIHANDLE install) {
  return Guarded(install, L"KovaCheckSkfDir", kova_setup::CheckSkfDir);
}
UINT WINAPI KovaCheckMonitor(MSIHANDLE install) {
  return Guarded(install, L"KovaCheckMonitor", kova_setup::CheckMonitor);
}
UINT WINAPI KovaStopHost(MSIHANDLE install) {
  return Guarded(install, L"KovaStopHost", kova_setup::StopHost);
}
UINT WINAPI KovaStartHost(MSIHANDLE install) {
  return Guarded(install, L"KovaStartHost", kova_setup::StartHost);
}
UINT WINAPI KovaWaitForMonitorExit(MSIHANDLE install) {
  return Guarded(install, L"KovaWaitForMonitorExit", kova_setup::WaitForMonitorExit);
}

}  // extern "C"
