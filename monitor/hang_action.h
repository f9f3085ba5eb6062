// What the monitor does with a host judged hung: asks it to stop, waits up to the stop wait
// for it to stop, and otherwise ends its process, but only the process it judged (its handle
// is opened before the stop request, and the service must still run it); then starts it at
// once, without waiting for the watch loop's next attempt.
#pragma once

#include <windows.h>

#include "process_api.h"
#include "service_ops.h"
#include "stop_and_wait.h"

namespace kova_monitor {

// Rights on the judged process: to end it and to wait for its end.
constexpr DWORD kHungProcessAccess = PROCESS_TERMINATE | SYNCHRONIZE;
// A hung host may report no wait hint while it ignores the stop: polled at least this far apart.
constexpr DWORD kHangStopPollMs = 1000;

struct HangActionResult {
  // kStopped, kEnded: the host was brought down and a start was made; kOtherProcess or
  // kNotRunning: it is no longer the judged process, nothing was done; others: it could not be
  // brought down.
  kova_service::StopOutcome outcome = kova_service::StopOutcome::kNotRunning;
  DWORD error = ERROR_SUCCESS;   // opening the service, or ending the process
  DWORD seconds = 0;             // from the stop request to the stop (or to the end)
  DWORD start_error = ERROR_SUCCESS;
};

HangActionResult restart_hung_host(ScmApi& scm, Clock& clock,
                                   kova_service::ProcessApi& processes, const char* service_name,
                                   DWORD judged_pid, DWORD stop_wait_ms);

}  // namespace kova_monitor
