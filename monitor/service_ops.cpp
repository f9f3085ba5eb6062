// Service control operations: registration, start with progress wait, re-enabling, and stop
// with time budgets. All manager access goes through ScmApi, all waiting through Clock.
#include "service_ops.h"

#include <cstring>

#include "image_path.h"

namespace kova_monitor {

using kova_service::StopWait;
using kova_service::WaitForStop;

namespace {

// Opens the manager and then one service in it; on failure, the error of the step that failed.
DWORD OpenManagerAndService(ScmApi& scm, const char* name, DWORD access, ScHandle& manager,
                            ScHandle& service) {
  DWORD error = scm.OpenManager(kManagerAccess, manager);
  if (error != ERROR_SUCCESS) return error;
  return scm.Open(manager.get(), name, access, service);
}

// Does a service named `name` exist? ERROR_SUCCESS when it does, ERROR_SERVICE_DOES_NOT_EXIST
// when it does not, another error when the manager or the service could not be asked.
DWORD TestForService(ScmApi& scm, const char* name) {
  ScHandle manager(nullptr, scm);
  ScHandle service(nullptr, scm);
  return OpenManagerAndService(scm, name, kExistenceTestAccess, manager, service);
}

// Judges an existing registration of the monitor. False when it could not be opened (absent,
// or the manager or the service could not be asked). Otherwise true, with `result`
// ERROR_SUCCESS (registered for `image_path`), ERROR_SERVICE_EXISTS (for another program; its
// command line goes to `registered` when given) or the error of reading its configuration.
bool JudgeExisting(ScmApi& scm, const char* image_path, std::string* registered, DWORD& result) {
  ScHandle manager(nullptr, scm);
  ScHandle service(nullptr, scm);
  if (OpenManagerAndService(scm, kMonitorServiceName, kExistenceTestAccess, manager, service) !=
      ERROR_SUCCESS) {
    return false;
  }
  std::string command;
  result = scm.QueryImagePath(service.get(), command);
  if (result != ERROR_SUCCESS) return true;
  if (_stricmp(RegisteredProgram(command).c_str(), RegisteredProgram(image_path).c_str()) == 0) {
    return true;
  }
  if (registered) *registered = command;
  result = ERROR_SERVICE_EXISTS;
  return true;
}

}  // namespace

// Compared as registered: the file system is not asked where an unquoted path ends.
std::string RegisteredProgram(const std::string& command) {
  return kova_service::ProgramFromImagePath(command, nullptr);
}

DWORD install_service(ScmApi& scm, const char* image_path, std::string* registered) {
  if (!image_path || !*image_path) return ERROR_INVALID_PARAMETER;
  const size_t length = std::strlen(image_path);
  if (length >= kImagePathChars) return ERROR_INVALID_PARAMETER;

  // An existing registration is left as it is; one for another program is reported, so that
  // the caller does not take it for this one.
  DWORD error = ERROR_SUCCESS;
  if (JudgeExisting(scm, image_path, registered, error)) return error;

  ScHandle manager(nullptr, scm);
  error = scm.OpenManager(kManagerAccess, manager);
  if (error != ERROR_SUCCESS) return error;

  // Unquoted, "C:\Program Files\x.exe" would first be tried as "C:\Program.exe".
  char command[kImagePathChars + 2];
  const bool quote = std::strchr(image_path, ' ') != nullptr && image_path[0] != '"';
  if (quote) {
    command[0] = '"';
    std::memcpy(command + 1, image_path, length);
    command[length + 1] = '"';
    command[length + 2] = '\0';
  } else {
    std::memcpy(command, image_path, length + 1);
  }

  ServiceRegistration registration;
  registration.name = kMonitorServiceName;
  registration.display_name = kMonitorServiceName;
  registration.access = SERVICE_ALL_ACCESS;
  registration.service_type = SERVICE_WIN32_OWN_PROCESS;
  registration.start_type = SERVICE_AUTO_START;
  registration.error_control = SERVICE_ERROR_NORMAL;
  registration.image_path = command;
  registration.dependencies = "\0";
  ScHandle service(nullptr, scm);
  error = scm.Create(manager.get(), registration, service);
  // Registered meanwhile by someone else: judged like a registration found at first.
  if (error == ERROR_SERVICE_EXISTS) {
    service.reset();
    manager.reset();
    return JudgeExisting(scm, image_path, registered, error) ? error : ERROR_SERVICE_EXISTS;
  }
  if (error != ERROR_SUCCESS) return error;
  scm.SetDescription(service.get(), kMonitorServiceName);  // a failure leaves it registered
  return ERROR_SUCCESS;
}

DWORD remove_service(ScmApi& scm, Clock& clock) {
  DWORD error = TestForService(scm, kMonitorServiceName);
  if (error == ERROR_SERVICE_DOES_NOT_EXIST) return ERROR_SUCCESS;  // nothing to remove
  if (error != ERROR_SUCCESS) return error;

  stop_service(scm, clock);

  ScHandle manager(nullptr, scm);
  ScHandle service(nullptr, scm);
  error = OpenManagerAndService(scm, kMonitorServiceName, kDeleteAccess, manager, service);
  if (error != ERROR_SUCCESS) return error;
  SERVICE_STATUS status;
  scm.Control(service.get(), SERVICE_CONTROL_STOP, status);
  error = scm.Delete(service.get());
  // Already marked for deletion: it goes away once its last handle is closed.
  if (error == ERROR_SERVICE_MARKED_FOR_DELETE) return ERROR_SUCCESS;
  return error;
}

DWORD enable_service_if_disabled(ScmApi& scm, SC_HANDLE service) {
  DWORD start_type = 0;
  const DWORD error = scm.QueryStartType(service, start_type);
  if (error != ERROR_SUCCESS) return error;
  if (start_type != SERVICE_DISABLED) return ERROR_SUCCESS;
  return scm.ChangeStartType(service, SERVICE_AUTO_START);
}

DWORD start_service_and_wait(ScmApi& scm, Clock& clock, const char* service_name,
                             StartReport* report, DWORD ended_pid, const StartGate& gate) {
  StartReport ignored;
  StartReport& r = report ? *report : ignored;
  r = StartReport{};
  if (!service_name || !*service_name) return ERROR_INVALID_PARAMETER;
  ScHandle manager(nullptr, scm);
  ScHandle service(nullptr, scm);
  DWORD error = OpenManagerAndService(scm, service_name, kStartAccess, manager, service);
  r.open_error = error;
  if (error != ERROR_SUCCESS) return error;

  // The start is tried either way.
  DWORD start_type = 0;
  if (scm.QueryStartType(service.get(), start_type) == ERROR_SUCCESS) {
    r.start_type = start_type;
    if (start_type == SERVICE_DISABLED)
      r.reenabled = scm.ChangeStartType(service.get(), SERVICE_AUTO_START) == ERROR_SUCCESS;
  }

  SERVICE_STATUS_PROCESS status;
  error = scm.QueryStatus(service.get(), status);
  if (error != ERROR_SUCCESS) return error;
  r.queried = true;
  r.queried_at = clock.Now();
  r.state = status.dwCurrentState;
  r.pid = status.dwProcessId;
  r.exit_code = status.dwWin32ExitCode;
  r.service_exit_code = status.dwServiceSpecificExitCode;
  if (status.dwCurrentState == SERVICE_RUNNING && (ended_pid == 0 || status.dwProcessId != ended_pid))
    return ERROR_SUCCESS;
  if (gate && !gate(r)) {
    r.start_held = true;
    return ERROR_SUCCESS;
  }

  // A service still start- or stop-pending refuses the request; no wait then.
  error = scm.Start(service.get());
  r.start_requested = true;
  r.start_error = error;
  r.started_at = clock.Now();
  if (error == ERROR_SERVICE_ALREADY_RUNNING) return ERROR_SUCCESS;
  if (error != ERROR_SUCCESS) return error;

  // The request went through. From here on the outcome is not examined: a service that stops
  // again, or is still start-pending when the wait ends, counts as started.
  kova_service::WaitWhileStarting(scm, clock, service.get(), status);
  r.reached_running = status.dwCurrentState == SERVICE_RUNNING;
  return ERROR_SUCCESS;
}

DWORD stop_service(ScmApi& scm, Clock& clock) {
  const ULONGLONG since = clock.Now();
  ScHandle manager(nullptr, scm);
  ScHandle service(nullptr, scm);
  DWORD error = OpenManagerAndService(scm, kMonitorServiceName, kStopAccess, manager, service);
  if (error != ERROR_SUCCESS) return error;

  SERVICE_STATUS_PROCESS status;
  error = scm.QueryStatus(service.get(), status);
  if (error != ERROR_SUCCESS) return error;
  if (status.dwCurrentState == SERVICE_STOPPED) return ERROR_SUCCESS;

  // A stop already under way is waited for within the same budget. Should it not end in time,
  // the stop is still the service's own business: that is not a failure of this request.
  DWORD state = status.dwCurrentState;
  if (state == SERVICE_STOP_PENDING) {
    error = WaitForStop(scm, clock, service.get(), StopWait::kWhileStopPending, since,
                        kStopBudgetMs, state, status.dwWaitHint);
    if (error == ERROR_SERVICE_REQUEST_TIMEOUT) return ERROR_SUCCESS;
    if (error != ERROR_SUCCESS || state == SERVICE_STOPPED) return error;
  }

  stop_dependent_services(scm, clock, service.get(), manager.get());

  SERVICE_STATUS control_status;
  error = scm.Control(service.get(), SERVICE_CONTROL_STOP, control_status);
  if (error == ERROR_SERVICE_NOT_ACTIVE) return ERROR_SUCCESS;  // stopped meanwhile
  if (error != ERROR_SUCCESS) {
    // A service may end while its stop is being delivered: its process is gone before the
    // manager's answer arrives (seen as a broken pipe). What counts is where it is now: one
    // that is stopped or stopping did take the stop, so that is not a failure.
    SERVICE_STATUS_PROCESS after;
    if (scm.QueryStatus(service.get(), after) == ERROR_SUCCESS &&
        (after.dwCurrentState == SERVICE_STOPPED || after.dwCurrentState == SERVICE_STOP_PENDING))
      return ERROR_SUCCESS;
    return error;
  }
  // The request was taken. How long the service then needs is not examined, as with a start:
  // past the budget it may still stop on its own.
  state = control_status.dwCurrentState;
  WaitForStop(scm, clock, service.get(), StopWait::kUntilStopped, since, kStopBudgetMs, state,
              control_status.dwWaitHint);
  return ERROR_SUCCESS;
}

DWORD stop_dependent_services(ScmApi& scm, Clock& clock, SC_HANDLE service, SC_HANDLE manager) {
  const ULONGLONG since = clock.Now();
  std::vector<std::string> dependents;
  DWORD error = scm.EnumActiveDependents(service, dependents);
  if (error != ERROR_SUCCESS) return error;
  for (const std::string& name : dependents) {
    ScHandle dependent(nullptr, scm);
    error = scm.Open(manager, name.c_str(), kDependentStopAccess, dependent);
    if (error != ERROR_SUCCESS) return error;
    SERVICE_STATUS status;
    error = scm.Control(dependent.get(), SERVICE_CONTROL_STOP, status);
    if (error != ERROR_SUCCESS) return error;
    DWORD state = status.dwCurrentState;
    error = WaitForStop(scm, clock, dependent.get(), StopWait::kUntilStopped, since, kStopBudgetMs,
                        state, status.dwWaitHint);
    if (error != ERROR_SUCCESS) return error;
  }
  return ERROR_SUCCESS;
}

}  // namespace kova_monitor
