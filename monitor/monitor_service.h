// The monitor as a Windows service: its status record, its service main with the watch loop
// that keeps "KOVAWsCoreSvr" running, and its control handler.
#pragma once

#include <windows.h>

#include <atomic>

#include "event_report.h"
#include "monitor_settings.h"
#include "process_api.h"
#include "probe/host_prober.h"
#include "service_ops.h"
#include "watch_loop.h"

namespace kova_monitor {

// The status reported to the service control manager, one per process. The current state is
// the field two threads share: the control handler (dispatcher thread) writes it, the watch
// loop (service thread) reads it, so it is held atomically apart from the rest of the record;
// every report copies it into a snapshot of the record. The status handle is stored by the
// service thread and read by the handler, so it is atomic too.
struct MonitorStatus {
  SERVICE_STATUS record;  // dwCurrentState here is unused; see state
  std::atomic<DWORD> state;
  std::atomic<SERVICE_STATUS_HANDLE> handle;
};
extern MonitorStatus monitor_status;

// The service side of the manager: handler registration and status reports.
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;
  virtual SERVICE_STATUS_HANDLE RegisterHandler(const char* name, LPHANDLER_FUNCTION handler) = 0;
  virtual BOOL Report(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) = 0;
};

// Lets tests run the service main and the handler against scripted stand-ins; nullptr puts
// back the system's own.
void SetMonitorServiceDepsForTest(ScmApi* scm, Clock* clock, ServiceHost* host);
// The same for the probe's side: the processes, the prober (the system's is made by
// kova_probe::MakeSystemProber) and where the settings are read.
void SetMonitorProbeDepsForTest(kova_service::ProcessApi* processes,
                                kova_probe::HostProber* prober, SettingsStore* settings);

void WINAPI monitor_service_main(DWORD argc, LPSTR* argv);
void WINAPI monitor_control_handler(DWORD control);

// While `state` says running: one attempt of `loop`, then its pause, each outcome recorded in
// `events`. Ends when the state changes or the clock's stop event ended a step.
void run_watch_loop(WatchLoop& loop, const std::atomic<DWORD>& state,
                    kova_events::EventReporter& events);
// The same without the probe: one start_service_and_wait of "KOVAWsCoreSvr", then
// kWatchPeriodMs of pause, with `settings` (the defaults when not given).
void run_watch_loop(ScmApi& scm, Clock& clock, const std::atomic<DWORD>& state);
void run_watch_loop(ScmApi& scm, Clock& clock, const std::atomic<DWORD>& state,
                    const MonitorSettings& settings);

// Hands the main thread to the service control dispatcher with "KOVAWsSvrMonitor" as the one
// service. Returns when the service has ended, or at once with the error when the program was
// not started by the manager.
DWORD run_as_service();

}  // namespace kova_monitor
