// Operations on the local service control manager: installing and removing the monitor's own
// service, starting a service and waiting while it starts, re-enabling a disabled service, and
// stopping the monitor's service after its active dependents.
//
// Every operation returns ERROR_SUCCESS when it did its job or found nothing to do (installing
// what is installed, removing what is absent, starting what runs, stopping what is stopped),
// and otherwise the system error code of the step that failed. A start or stop request that
// the manager accepted counts as done: how the service then comes up or winds down within the
// waits is not examined. The operations print and log nothing.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "scm_api.h"
#include "service_names.h"
#include "service_waits.h"

namespace kova_monitor {

// The seam, the clock, the waits and the services' names of the service-control library.
using kova_service::Clock;
using kova_service::kMonitorServiceName;
using kova_service::kWatchedServiceName;
using kova_service::ScHandle;
using kova_service::ScmApi;
using kova_service::ServiceRegistration;
using kova_service::StartPollPeriod;

// Characters of the buffer the running executable's path is read into.
constexpr DWORD kImagePathChars = 2048;

// Budget of stop_service, and the one budget all dependents of stop_dependent_services share.
constexpr DWORD kStopBudgetMs = 30000;

// Access rights the operations ask for.
constexpr DWORD kManagerAccess = SC_MANAGER_ALL_ACCESS;
constexpr DWORD kExistenceTestAccess = SERVICE_QUERY_CONFIG;
constexpr DWORD kDeleteAccess = DELETE | SERVICE_STOP;
constexpr DWORD kStartAccess = SERVICE_ALL_ACCESS;
constexpr DWORD kStopAccess = SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS;
constexpr DWORD kDependentStopAccess = SERVICE_STOP | SERVICE_QUERY_STATUS;

// Registers "KOVAWsSvrMonitor" for `image_path` unless a service of that name exists. A path
// with a space in it is registered in double quotes, so that the system cannot take a prefix
// of it for the program. An empty path, or one of kImagePathChars characters or more, is
// refused with ERROR_INVALID_PARAMETER.
// An existing registration is never changed. When its program is `image_path` (compared
// without the quotes and without regard to case) that is ERROR_SUCCESS; when it names another
// text, ERROR_SERVICE_EXISTS with its command line in `registered` (the caller may still find
// that both texts name one file); when it cannot be read, the error of that read.
DWORD install_service(ScmApi& scm, const char* image_path, std::string* registered = nullptr);

// The program of a registered command line: the text inside its leading double quotes, or the
// whole text when it does not begin with one (blanks before either are skipped).
std::string RegisteredProgram(const std::string& command);

// Stops and deletes "KOVAWsSvrMonitor" if it exists.
DWORD remove_service(ScmApi& scm, Clock& clock);

// What one start_service_and_wait found and did, for the watch loop's records.
struct StartReport {
  DWORD open_error = ERROR_SUCCESS;  // opening the manager or the service
  bool reenabled = false;            // the start type was changed from disabled
  DWORD start_type = 0;              // as read before (0 when it could not be read)
  bool queried = false;              // the status was read ...
  DWORD state = 0;                   // ... with this state ...
  DWORD pid = 0;                     // ... and process id ...
  DWORD exit_code = 0;               // ... its Win32 exit code ...
  DWORD service_exit_code = 0;       // ... and its service-specific one ...
  ULONGLONG queried_at = 0;          // ... at this time of the clock
  bool start_held = false;           // not running, but the caller's gate held the start back
  bool start_requested = false;      // a start request was sent ...
  DWORD start_error = ERROR_SUCCESS; // ... with this result ...
  ULONGLONG started_at = 0;          // ... at this time ...
  bool reached_running = false;      // ... and the service reported running after it
};

// Asked after the status was read and before a start would be requested: false holds the start
// back (the service is left as it is). Sees the report so far (the status, not the start).
using StartGate = std::function<bool(const StartReport& found)>;

// Re-enables the named service if it is disabled, starts it unless it runs, and waits while it
// reports start-pending progress. A missing or empty name does nothing
// (ERROR_INVALID_PARAMETER). `report`, when given, receives what was found and done. A service
// reported running with process `ended_pid` (not 0: a process that was ended, which Wine's
// manager keeps reporting as running until a start) is started all the same. `gate`, when
// given, decides whether a service found not running is started now (a re-enable is done either
// way); a start it holds back is ERROR_SUCCESS with start_held in the report.
DWORD start_service_and_wait(ScmApi& scm, Clock& clock, const char* service_name,
                             StartReport* report = nullptr, DWORD ended_pid = 0,
                             const StartGate& gate = nullptr);

// Changes the start type of an open service from disabled to automatic; others stay.
DWORD enable_service_if_disabled(ScmApi& scm, SC_HANDLE service);

// Stops "KOVAWsSvrMonitor" after its active dependents, within kStopBudgetMs. Failures of the
// dependents' stop do not keep the service's own stop request from being sent.
DWORD stop_service(ScmApi& scm, Clock& clock);

// Stops the active dependents of an open service, one after another, within kStopBudgetMs
// shared by all. The first one that cannot be stopped leaves the rest alone.
DWORD stop_dependent_services(ScmApi& scm, Clock& clock, SC_HANDLE service, SC_HANDLE manager);

}  // namespace kova_monitor
