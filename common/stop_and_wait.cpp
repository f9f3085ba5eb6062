// One stop-and-wait for the set-up actions and the monitor (see stop_and_wait.h).
#include "stop_and_wait.h"

#include "service_waits.h"

namespace kova_service {

StopResult StopAndWait(ScmApi& scm, Clock& clock, ProcessApi& processes, SC_HANDLE service,
                       const StopRequest& request) {
  StopResult result;
  SERVICE_STATUS_PROCESS status;
  if (scm.QueryStatus(service, status) != ERROR_SUCCESS ||
      status.dwCurrentState == SERVICE_STOPPED) {
    return result;  // kNotRunning
  }
  result.pid = status.dwProcessId;
  if (request.expected_pid && status.dwProcessId != request.expected_pid) {
    result.outcome = StopOutcome::kOtherProcess;
    return result;
  }
  // Held from before the stop, so that the process waited for (or ended) is the service's.
  ProcessHandle process(nullptr, processes);
  if (status.dwProcessId) processes.Open(status.dwProcessId, request.process_access, process);

  const ULONGLONG since = clock.Now();
  const auto finish = [&](StopOutcome outcome, DWORD error) {
    result.outcome = outcome;
    result.error = error;
    result.elapsed_ms = clock.Now() - since;
    return result;
  };
  SERVICE_STATUS control;
  const DWORD error = scm.Control(service, SERVICE_CONTROL_STOP, control);
  DWORD state = control.dwCurrentState;
  DWORD wait_hint = control.dwWaitHint;
  bool stopped = false;
  if (error != ERROR_SUCCESS) {
    // Refused, but already on its way down (or down): that stop is waited for.
    const bool known = scm.QueryStatus(service, status) == ERROR_SUCCESS;
    if (error != ERROR_SERVICE_NOT_ACTIVE && (!known || status.dwCurrentState == SERVICE_RUNNING)) {
      if (!request.end_if_not_stopped) return finish(StopOutcome::kNotTaken, error);
    } else if (!known) {
      if (!request.end_if_not_stopped) return finish(StopOutcome::kNotStopped, error);
    } else {
      state = status.dwCurrentState;
      wait_hint = status.dwWaitHint;
    }
    if (known) state = status.dwCurrentState;
  }
  if (state == SERVICE_STOPPED) {
    stopped = true;
  } else if (error == ERROR_SUCCESS || state != SERVICE_RUNNING) {
    const DWORD waited = WaitForStop(scm, clock, service, StopWait::kUntilStopped, since,
                                     request.budget_ms, state, wait_hint, request.min_poll_ms);
    if (waited == ERROR_CANCELLED) return finish(StopOutcome::kCancelled, waited);
    stopped = waited == ERROR_SUCCESS && state == SERVICE_STOPPED;
  }
  if (!stopped && request.end_if_not_stopped) {
    // Wait out the rest of the budget before ending: a stop that was refused has had no time.
    const ULONGLONG spent = clock.Now() - since;
    if (spent < request.budget_ms && !clock.Wait(static_cast<DWORD>(request.budget_ms - spent)))
      return finish(StopOutcome::kCancelled, ERROR_CANCELLED);
    const bool known = scm.QueryStatus(service, status) == ERROR_SUCCESS;
    if (known && status.dwCurrentState == SERVICE_STOPPED) {
      stopped = true;
    } else {
      // Only the process judged: the service must still run it (a service that started again
      // by itself meanwhile is left alone), and its handle must be open.
      if (!known || status.dwProcessId != result.pid)
        return finish(StopOutcome::kOtherProcess, ERROR_SUCCESS);
      if (!process) return finish(StopOutcome::kNotEnded, ERROR_INVALID_HANDLE);
      const DWORD ended = processes.Terminate(process.get(), ERROR_TIMEOUT);
      if (ended != ERROR_SUCCESS) return finish(StopOutcome::kNotEnded, ended);
      const ULONGLONG at = clock.Now() - since;
      if (!processes.WaitForEnd(process.get(), request.budget_ms, clock.StopEvent()))
        return finish(IsSet(clock.StopEvent()) ? StopOutcome::kCancelled
                                               : StopOutcome::kProcessDidNotEnd,
                      ERROR_SUCCESS);
      result.outcome = StopOutcome::kEnded;
      result.elapsed_ms = at;
      return result;
    }
  }
  if (!stopped) return finish(StopOutcome::kNotStopped, ERROR_SERVICE_REQUEST_TIMEOUT);
  if (process && !processes.WaitForEnd(process.get(), request.budget_ms, clock.StopEvent()))
    return finish(IsSet(clock.StopEvent()) ? StopOutcome::kCancelled
                                           : StopOutcome::kProcessDidNotEnd,
                  ERROR_SUCCESS);
  return finish(StopOutcome::kStopped, ERROR_SUCCESS);
}

}  // namespace kova_service
