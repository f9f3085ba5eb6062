// Stopping, starting and removing services for the custom actions, through the
// service-control library: its seam, its waits and its names.
#include "service_steps.h"

#include "service_names.h"
#include "service_waits.h"
#include "stop_and_wait.h"

namespace kova_setup {

using kova_service::ScHandle;
using kova_service::ScmApi;

namespace {

// Service names are ASCII.
std::wstring Wide(const char* ascii) { return std::wstring(ascii, ascii + lstrlenA(ascii)); }

std::wstring ErrorText(DWORD error) { return L"error " + std::to_wstring(error); }

// Opens the manager and then one service in it; on failure, the error of the step that failed.
DWORD OpenService(ScmApi& scm, const char* name, DWORD access, ScHandle& manager,
                  ScHandle& service) {
  const DWORD error = scm.OpenManager(kStepManagerAccess, manager);
  if (error != ERROR_SUCCESS) return error;
  return scm.Open(manager.get(), name, access, service);
}

// Stops an open service and waits until it has stopped and its process has ended, so that
// nothing holds its files when they are replaced or removed (a stopped monitor's process ends
// only at its watch loop's next turn, up to 5 s later).
UINT StopAndWait(StepContext& context, const char* name, SC_HANDLE service) {
  StepReport& report = context.report;
  const std::wstring wide = Wide(name);
  kova_service::StopRequest request;
  request.process_access = SYNCHRONIZE;
  request.budget_ms = kServiceWaitMs;
  const kova_service::StopResult result = kova_service::StopAndWait(
      context.scm, context.clock, context.processes, service, request);
  const std::wstring limit = std::to_wstring(kServiceWaitMs / 1000) + L" s";
  switch (result.outcome) {
    case kova_service::StopOutcome::kNotRunning:
      report.Log(wide + L" is not running");
      return ERROR_SUCCESS;
    case kova_service::StopOutcome::kStopped:
      report.Log(wide + L" stopped");
      return ERROR_SUCCESS;
    case kova_service::StopOutcome::kNotTaken:
      return report.Refuse(L"KOVA: " + wide + L" does not take the stop request (" +
                           ErrorText(result.error) + L"); the files it holds cannot be replaced");
    case kova_service::StopOutcome::kProcessDidNotEnd:
      return report.Refuse(L"KOVA: the process of " + wide + L" did not end within " + limit +
                           L" after the service stopped");
    default:
      return report.Refuse(L"KOVA: " + wide + L" did not stop within " + limit);
  }
}

}  // namespace

UINT StopService(StepContext& context, const char* name) {
  ScHandle manager(nullptr, context.scm);
  const DWORD error = context.scm.OpenManager(kStepManagerAccess, manager);
  if (error != ERROR_SUCCESS)
    return context.report.Refuse(L"KOVA: cannot open the service manager to stop " + Wide(name) +
                                 L" (" + ErrorText(error) + L")");
  ScHandle service(nullptr, context.scm);
  if (context.scm.Open(manager.get(), name, kStopAccess, service) != ERROR_SUCCESS) {
    context.report.Log(Wide(name) + L" is not registered: nothing to stop");
    return ERROR_SUCCESS;
  }
  return StopAndWait(context, name, service.get());
}

UINT StartService(StepContext& context, const char* name) {
  ScmApi& scm = context.scm;
  const std::wstring wide = Wide(name);
  ScHandle manager(nullptr, scm);
  ScHandle service(nullptr, scm);
  DWORD error = OpenService(scm, name, kStartAccess, manager, service);
  if (error != ERROR_SUCCESS) {
    context.report.Log(L"cannot open " + wide + L" to start it again (" + ErrorText(error) + L")");
    return ERROR_SUCCESS;
  }
  error = scm.Start(service.get());
  if (error != ERROR_SUCCESS && error != ERROR_SERVICE_ALREADY_RUNNING) {
    context.report.Log(L"starting " + wide + L" again failed (" + ErrorText(error) + L")");
    return ERROR_SUCCESS;
  }
  SERVICE_STATUS_PROCESS status;
  kova_service::WaitWhileStarting(scm, context.clock, service.get(), status);
  context.report.Log(wide + (status.dwCurrentState == SERVICE_RUNNING
                                 ? std::wstring(L" running again")
                                 : L" started again, but it did not come up (state " +
                                       std::to_wstring(status.dwCurrentState) + L")"));
  return ERROR_SUCCESS;
}

// Through the manager: it works whether or not the monitor's file is still there (a removal
// after the file was deleted, a rollback).
UINT RemoveMonitor(StepContext& context) {
  ScmApi& scm = context.scm;
  const std::wstring wide = kova_service::kMonitorServiceNameW;
  ScHandle manager(nullptr, scm);
  DWORD error = scm.OpenManager(kStepManagerAccess, manager);
  if (error != ERROR_SUCCESS)
    return context.report.Refuse(L"KOVA: cannot open the service manager to remove " + wide +
                                 L" (" + ErrorText(error) + L")");
  ScHandle service(nullptr, scm);
  if (scm.Open(manager.get(), kova_service::kMonitorServiceName, kRemoveAccess, service) !=
      ERROR_SUCCESS) {
    context.report.Log(wide + L" is not registered: nothing to remove");
    return ERROR_SUCCESS;
  }
  const UINT stopped = StopAndWait(context, kova_service::kMonitorServiceName, service.get());
  if (stopped != ERROR_SUCCESS) return stopped;
  error = scm.Delete(service.get());
  if (error != ERROR_SUCCESS && error != ERROR_SERVICE_MARKED_FOR_DELETE)
    return context.report.Refuse(L"KOVA: cannot remove the service " + wide + L" (" +
                                 ErrorText(error) + L")");
  context.report.Log(wide + L" removed");
  return ERROR_SUCCESS;
}

bool ServiceRuns(ScmApi& scm, const char* name) {
  ScHandle manager(nullptr, scm);
  ScHandle service(nullptr, scm);
  if (OpenService(scm, name, SERVICE_QUERY_STATUS, manager, service) != ERROR_SUCCESS) return false;
  SERVICE_STATUS_PROCESS status;
  if (scm.QueryStatus(service.get(), status) != ERROR_SUCCESS) return false;
  return status.dwCurrentState != SERVICE_STOPPED;
}

std::wstring ServiceImagePath(ScmApi& scm, const char* name) {
  ScHandle manager(nullptr, scm);
  ScHandle service(nullptr, scm);
  if (OpenService(scm, name, SERVICE_QUERY_CONFIG, manager, service) != ERROR_SUCCESS) return L"";
  std::wstring image;
  if (scm.QueryImagePath(service.get(), image) != ERROR_SUCCESS) return L"";
  return image;
}

}  // namespace kova_setup
