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
#include "service_names.h"
#include "service_steps.h"
#include "win32_scm_api.h"
#include "writer_check.h"

namespace kova_setup {
namespace {

using kova_service::FolderOf;
using kova_service::ProgramFromImagePath;
using kova_service::WithTrailingBackslash;

constexpr const wchar_t* kHostService = kova_service::kWatchedServiceNameW;
constexpr const wchar_t* kMonitorService = kova_service::kMonitorServiceNameW;
constexpr wchar_t kDriverFile[] = L"tvr6142_q8207_x64.gmd";
// Where an installed package remembers the folders it chose (written by its Registry table).
constexpr wchar_t kRememberKey[] = L"SOFTWARE\\KOVA\\Client Components";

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

std::wstring ReadRemembered(const wchar_t* value) {
  wchar_t buffer[MAX_PATH * 2] = L"";
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kRememberKey, value, RRF_RT_REG_SZ, nullptr, buffer,
                   &size) != ERROR_SUCCESS)
    return L"";
  return buffer;
}

// The steps' report as the installer's messages.
class InstallerReport final : public StepReport {
 public:
  explicit InstallerReport(MSIHANDLE install) : install_(install) {}
  void Log(const std::wstring& text) override { kova_setup::Log(install_, text); }
  UINT Refuse(const std::wstring& text) override { return kova_setup::Refuse(install_, text); }

 private:
  MSIHANDLE install_;
};

// Runs one service step of the custom action `install` on the system's manager, clock and
// processes.
template <typename Step>
UINT RunStep(MSIHANDLE install, Step step) {
  InstallerReport report(install);
  StepContext context{kova_service::SystemScm(), kova_service::SystemTime(),
                      kova_service::SystemProcesses(), report};
  return step(context);
}

UINT StopOne(MSIHANDLE install, const char* name) {
  return RunStep(install, [name](StepContext& c) { return StopService(c, name); });
}
UINT StartOne(MSIHANDLE install, const char* name) {
  return RunStep(install, [name](StepContext& c) { return StartService(c, name); });
}
UINT RemoveMonitorService(MSIHANDLE install) {
  return RunStep(install, [](StepContext& c) { return RemoveMonitor(c); });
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
                         const std::wstring image = ServiceImagePath(
                             kova_service::SystemScm(), kova_service::kWatchedServiceName);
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
  struct Watched {
    const char* name;
    const wchar_t* wide;
    const wchar_t* property;
  };
  for (const Watched& w :
       {Watched{kova_service::kWatchedServiceName, kHostService, L"KOVA_HOST_RUNNING"},
        Watched{kova_service::kMonitorServiceName, kMonitorService, L"KOVA_MONITOR_RUNNING"}}) {
    const bool runs = ServiceRuns(kova_service::SystemScm(), w.name);
    MsiSetPropertyW(install, w.property, runs ? L"1" : L"");
    Log(install, std::wstring(w.wide) + (runs ? L" is running" : L" is not running"));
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
  const std::wstring image =
      ServiceImagePath(kova_service::SystemScm(), kova_service::kMonitorServiceName);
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
