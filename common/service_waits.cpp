// Start and stop waits that follow what the service reports (see service_waits.h).
#include "service_waits.h"

namespace kova_service {

DWORD StartPollPeriod(DWORD wait_hint) {
  const DWORD period = wait_hint / 10;
  if (period < kMinStartPollMs) return kMinStartPollMs;
  if (period > kMaxStartPollMs) return kMaxStartPollMs;
  return period;
}

DWORD WaitWhileStarting(ScmApi& scm, Clock& clock, SC_HANDLE service,
                        SERVICE_STATUS_PROCESS& status) {
  DWORD error = scm.QueryStatus(service, status);
  if (error != ERROR_SUCCESS) return error;
  ULONGLONG progress_ms = clock.Now();
  DWORD check_point = status.dwCheckPoint;
  while (status.dwCurrentState == SERVICE_START_PENDING) {
    if (!clock.Wait(StartPollPeriod(status.dwWaitHint))) return ERROR_CANCELLED;
    error = scm.QueryStatus(service, status);
    if (error != ERROR_SUCCESS) return error;
    if (status.dwCheckPoint > check_point) {
      check_point = status.dwCheckPoint;
      progress_ms = clock.Now();
    } else if (clock.Now() - progress_ms > status.dwWaitHint) {
      break;  // no progress for longer than the service said a step would take
    }
  }
  return ERROR_SUCCESS;
}

DWORD WaitForStop(ScmApi& scm, Clock& clock, SC_HANDLE service, StopWait until, ULONGLONG since,
                  DWORD budget_ms, DWORD& state, DWORD wait_hint, DWORD min_poll_ms) {
  const auto waiting = [&until](DWORD s) {
    return until == StopWait::kWhileStopPending ? s == SERVICE_STOP_PENDING : s != SERVICE_STOPPED;
  };
  while (waiting(state)) {
    if (!clock.Wait(wait_hint > min_poll_ms ? wait_hint : min_poll_ms)) return ERROR_CANCELLED;
    SERVICE_STATUS_PROCESS status;
    const DWORD error = scm.QueryStatus(service, status);
    if (error != ERROR_SUCCESS) return error;
    state = status.dwCurrentState;
    wait_hint = status.dwWaitHint;
    if (state == SERVICE_STOPPED) break;
    if (clock.Now() - since > budget_ms) return ERROR_SERVICE_REQUEST_TIMEOUT;
  }
  return ERROR_SUCCESS;
}

}  // namespace kova_service
