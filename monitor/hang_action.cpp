// Bringing back a hung host (see hang_action.h).
#include "hang_action.h"

namespace kova_monitor {

using kova_service::StopOutcome;

// Stops the judged host and starts its service again only when it came down. A missing name or a
// zero pid returns kOtherProcess with ERROR_INVALID_PARAMETER before any manager call.
HangActionResult restart_hung_host(ScmApi& scm, Clock& clock,
                                   kova_service::ProcessApi& processes, const char* service_name,
                                   DWORD judged_pid, DWORD stop_wait_ms) {
  HangActionResult result;
  if (!service_name || !*service_name || judged_pid == 0) {
    result.outcome = StopOutcome::kOtherProcess;
    result.error = ERROR_INVALID_PARAMETER;
    return result;
  }
  {
    ScHandle manager(nullptr, scm);
    ScHandle service(nullptr, scm);
    result.error = scm.OpenManager(kManagerAccess, manager);
    if (result.error == ERROR_SUCCESS)
      result.error = scm.Open(manager.get(), service_name, kStartAccess, service);
    if (result.error != ERROR_SUCCESS) {
      // If the manager or the service cannot be opened, the result is kNotTaken with that open's
      // error, and nothing is stopped.
      result.outcome = StopOutcome::kNotTaken;
      return result;
    }
    kova_service::StopRequest request;
    request.process_access = kHungProcessAccess;
    request.budget_ms = stop_wait_ms;
    // The expected pid ties the stop to the process judged hung. end_if_not_stopped lets the stop
    // end that process once the budget runs out.
    request.expected_pid = judged_pid;
    request.end_if_not_stopped = true;
    request.min_poll_ms = kHangStopPollMs;
    const kova_service::StopResult stop =
        kova_service::StopAndWait(scm, clock, processes, service.get(), request);
    result.outcome = stop.outcome;
    result.error = stop.error;
    // Whole seconds, truncated: 2999 ms gives 2.
    result.seconds = static_cast<DWORD>(stop.elapsed_ms / 1000);
  }
  // Any outcome other than stopped or ended leaves the host as it is and skips the start.
  if (result.outcome != StopOutcome::kStopped && result.outcome != StopOutcome::kEnded)
    return result;
  // An ended process may still be reported running with its old id (Wine): started all the same.
  result.start_error = start_service_and_wait(
      scm, clock, service_name, nullptr, result.outcome == StopOutcome::kEnded ? judged_pid : 0);
  return result;
}

}  // namespace kova_monitor
