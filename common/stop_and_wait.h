// Stopping a service and waiting until its process has ended, with the process handle opened
// before the stop request, so that the process waited for (or ended) is the one that ran the
// service when the stop was asked, never one that a later start made. The set-up actions use it
// to free the files a service holds; the monitor to bring back a host that stopped answering,
// ending its process when it does not stop.
#pragma once

#include <windows.h>

#include "clock.h"
#include "process_api.h"
#include "scm_api.h"

namespace kova_service {

struct StopRequest {
  DWORD process_access = SYNCHRONIZE;  // rights the process handle is opened with
  DWORD budget_ms = 0;                 // for the stop, and again for the process to end
  DWORD expected_pid = 0;              // not 0: act only while the service runs this process
  bool end_if_not_stopped = false;     // end the process once the budget has passed
  DWORD min_poll_ms = 0;               // shortest pause between status queries
};

enum class StopOutcome {
  kNotRunning,        // stopped already (or its status cannot be read): nothing done
  kOtherProcess,      // the service does not run expected_pid (or, before its process would be
                      // ended, no longer runs the process it ran at the stop): nothing ended
  kNotTaken,          // the stop request was refused and the service still runs (`error`)
  kStopped,           // stopped, and its process (when it could be opened) has ended
  kNotStopped,        // not stopped within the budget (and not ended)
  kEnded,             // not stopped within the budget, so its process was ended
  kNotEnded,          // the process could not be opened or ended (`error`)
  kProcessDidNotEnd,  // stopped (or ended), but its process was still there after the budget
  kCancelled,         // the clock's stop event ended a wait
};

struct StopResult {
  StopOutcome outcome = StopOutcome::kNotRunning;
  DWORD error = ERROR_SUCCESS;
  DWORD pid = 0;             // the service's process when the stop was asked
  ULONGLONG elapsed_ms = 0;  // from the stop request to the end (or the failure)
};

// Stops the open `service` (SERVICE_STOP | SERVICE_QUERY_STATUS) as `request` says.
StopResult StopAndWait(ScmApi& scm, Clock& clock, ProcessApi& processes, SC_HANDLE service,
                       const StopRequest& request);

}  // namespace kova_service
