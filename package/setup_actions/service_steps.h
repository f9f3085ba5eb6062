// The custom actions' work on services: stopping a service (and waiting until its process has
// ended, so that nothing holds its files), starting it again, removing the monitor's service,
// and the two questions asked while the folders are chosen (does it run, what is its image
// path). All of it goes through the service-control library's seam, so that tests script the
// manager, the clock and the processes.
#pragma once

#include <windows.h>

#include <string>

#include "process_api.h"
#include "scm_api.h"
#include "unique_resource.h"

namespace kova_setup {

// How long a service may take to stop, and its process to end, before a step gives up.
constexpr DWORD kServiceWaitMs = 60000;

// Rights the steps ask for: the manager only to open services; a service to stop, start,
// remove or ask.
constexpr DWORD kStepManagerAccess = SC_MANAGER_CONNECT;
constexpr DWORD kStopAccess = SERVICE_STOP | SERVICE_QUERY_STATUS;
constexpr DWORD kStartAccess = SERVICE_START | SERVICE_QUERY_STATUS;
constexpr DWORD kRemoveAccess = DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS;

// The processes of services, as far as a stop waits for them to end (the service-control
// library's seam).
using kova_service::ProcessApi;
using kova_service::ProcessHandle;

// Where the steps report: a line of the installer's log, or the error that fails the
// installation (its result, ERROR_INSTALL_FAILURE, is what the step returns).
class StepReport {
 public:
  virtual ~StepReport() = default;
  virtual void Log(const std::wstring& text) = 0;
  virtual UINT Refuse(const std::wstring& text) = 0;
};

// What a step acts through.
struct StepContext {
  kova_service::ScmApi& scm;
  kova_service::Clock& clock;
  ProcessApi& processes;
  StepReport& report;
};

// Stops the service and waits until it has stopped and its process has ended. A service that is
// not registered or not running is left alone (ERROR_SUCCESS). A stop that is not taken, or that
// does not finish within kServiceWaitMs, fails the step.
UINT StopService(StepContext& context, const char* name);

// Starts a service again that this installation stopped, and waits while it starts. Nothing of
// it fails the step (ERROR_SUCCESS always): what went wrong is logged.
UINT StartService(StepContext& context, const char* name);

// Stops and deletes the monitor's service; one that is not registered is not an error.
UINT RemoveMonitor(StepContext& context);

// Does the service run (or is it on its way up or down)?
bool ServiceRuns(kova_service::ScmApi& scm, const char* name);

// The registered command line of a service ("" when it is not registered or cannot be read).
std::wstring ServiceImagePath(kova_service::ScmApi& scm, const char* name);

}  // namespace kova_setup
