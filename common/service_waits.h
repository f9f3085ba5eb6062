// Waiting on a service the way it asks to be waited for: while it starts, polls paced by its
// wait hint until its check point stops growing; while it stops, polls at its wait hint as
// reported within a budget. Every query goes through ScmApi, every pause through Clock, whose
// stop event ends a wait at once.
#pragma once

#include <windows.h>

#include "scm_api.h"

namespace kova_service {

// Pause between polls while a service starts: a tenth of its wait hint, within 1 s .. 10 s.
constexpr DWORD kMinStartPollMs = 1000;
constexpr DWORD kMaxStartPollMs = 10000;
DWORD StartPollPeriod(DWORD wait_hint);

// After a start request: reads the status, then, while it reports start-pending, sleeps
// StartPollPeriod(wait hint) and reads it again. The wait ends when the check point has not
// grown for more milliseconds than the wait hint. `status` is the last status read. Returns
// ERROR_SUCCESS, the error of a failed query, which ends the wait, or ERROR_CANCELLED when the
// clock's stop event ended a pause.
DWORD WaitWhileStarting(ScmApi& scm, Clock& clock, SC_HANDLE service,
                        SERVICE_STATUS_PROCESS& status);

enum class StopWait {
  kUntilStopped,      // until the service reports stopped
  kWhileStopPending,  // while it reports stop-pending (a stop already under way)
};

// Polls a stopping service, sleeping `wait_hint` before the first query and then each wait hint
// as reported, with no division and no bounds. `state` is the state known at the start and ends
// as the last one seen. Returns ERROR_SUCCESS when the wait is over, the error of a failed
// query, ERROR_CANCELLED when the clock's stop event ended a pause, or
// ERROR_SERVICE_REQUEST_TIMEOUT once more than `budget_ms` have passed since `since` (a time of
// `clock`) while the service had not stopped. A pause is never shorter than `min_poll_ms`
// (a service that ignores the stop may report no wait hint at all).
DWORD WaitForStop(ScmApi& scm, Clock& clock, SC_HANDLE service, StopWait until, ULONGLONG since,
                  DWORD budget_ms, DWORD& state, DWORD wait_hint, DWORD min_poll_ms = 0);

}  // namespace kova_service
