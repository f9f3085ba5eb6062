// Service main, control handler and watch loop of "KOVAWsSvrMonitor".
#include "monitor_service.h"

#include <memory>
#include <vector>

#include "monitor_records.h"
#include "service_ops.h"
#include "win32_scm_api.h"

namespace kova_monitor {

MonitorStatus monitor_status;

namespace {

class Win32ServiceHost final : public ServiceHost {
 public:
  SERVICE_STATUS_HANDLE RegisterHandler(const char* name, LPHANDLER_FUNCTION handler) override {
    return RegisterServiceCtrlHandlerA(name, handler);
  }
  BOOL Report(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status) override {
    SERVICE_STATUS copy = status;
    return SetServiceStatus(handle, &copy);
  }
};

Win32ServiceHost g_win32_host;
// The monitor's clock: its stop event is set by a stop or shutdown control and ends every wait.
kova_service::SystemClock g_system_clock(CreateEventW(nullptr, /*bManualReset=*/TRUE,
                                                      /*bInitialState=*/FALSE, nullptr));
ScmApi* g_scm = nullptr;
Clock* g_clock = nullptr;
ServiceHost* g_host = nullptr;
kova_service::ProcessApi* g_processes = nullptr;
kova_probe::HostProber* g_prober = nullptr;
SettingsStore* g_settings = nullptr;
bool g_probe_deps_set = false;

ScmApi& Scm() { return g_scm ? *g_scm : kova_service::SystemScm(); }
Clock& Time() { return g_clock ? *g_clock : g_system_clock; }
ServiceHost& Host() { return g_host ? *g_host : g_win32_host; }

// Reports the record with the state as it is now.
void ReportStatus() {
  SERVICE_STATUS snapshot = monitor_status.record;
  snapshot.dwCurrentState = monitor_status.state.load();
  Host().Report(monitor_status.handle.load(), snapshot);
}

}  // namespace

void SetMonitorServiceDepsForTest(ScmApi* scm, Clock* clock, ServiceHost* host) {
  g_scm = scm;
  g_clock = clock;
  g_host = host;
}

void SetMonitorProbeDepsForTest(kova_service::ProcessApi* processes,
                                kova_probe::HostProber* prober, SettingsStore* settings) {
  g_processes = processes;
  g_prober = prober;
  g_settings = settings;
  g_probe_deps_set = processes || prober || settings;
}

void run_watch_loop(WatchLoop& loop, const std::atomic<DWORD>& state,
                    kova_events::EventReporter& events) {
  while (state.load() == SERVICE_RUNNING) {
    const WatchOutcome attempt = loop.Attempt();
    RecordWatchOutcome(attempt, events);
    if (attempt.stopped) break;
    const WatchOutcome pause = loop.Pause();
    RecordWatchOutcome(pause, events);
    if (pause.stopped) break;
  }
}

void run_watch_loop(ScmApi& scm, Clock& clock, const std::atomic<DWORD>& state) {
  run_watch_loop(scm, clock, state, MonitorSettings::Defaults());
}

void run_watch_loop(ScmApi& scm, Clock& clock, const std::atomic<DWORD>& state,
                    const MonitorSettings& settings) {
  WatchLoop loop(scm, clock, kova_service::SystemProcesses(), /*prober=*/nullptr, settings);
  run_watch_loop(loop, state, MonitorEvents());
}

void WINAPI monitor_service_main(DWORD /*argc*/, LPSTR* /*argv*/) {
  monitor_status.record = SERVICE_STATUS{};
  monitor_status.record.dwServiceType = SERVICE_WIN32;
  monitor_status.record.dwCurrentState = SERVICE_START_PENDING;
  monitor_status.record.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  monitor_status.state.store(SERVICE_START_PENDING);
  monitor_status.handle.store(nullptr);
  if (HANDLE stop = Time().StopEvent()) ResetEvent(stop);

  SERVICE_STATUS_HANDLE handle =
      Host().RegisterHandler(kMonitorServiceName, monitor_control_handler);
  if (!handle) return;
  monitor_status.handle.store(handle);

  // Running, unless a stop came in through the handler before the handle was stored (its
  // report could not reach the manager then): that stop is reported now, and no loop runs.
  DWORD expected = SERVICE_START_PENDING;
  monitor_status.state.compare_exchange_strong(expected, SERVICE_RUNNING);
  ReportStatus();
  if (monitor_status.state.load() != SERVICE_RUNNING) return;
  ReportMonitorStarted();

  // The settings, read once; then the probe, unless it is switched off.
  // A test's settings stand alone: no machine policy reaches a test.
  RegistrySettingsStore policy(kPolicyKey);
  RegistrySettingsStore local(kParametersKey);
  std::vector<SettingNote> notes;
  const MonitorSettings settings = g_settings ? ReadMonitorSettings(*g_settings, notes)
                                              : ReadMonitorSettings(policy, local, notes);
  RecordSettings(settings, notes);
  std::unique_ptr<kova_probe::HostProber> system_prober;
  kova_probe::HostProber* prober = g_prober;
  if (!g_probe_deps_set && settings.Get(Setting::kProbePeriodSeconds) != 0) {
    system_prober = kova_probe::MakeSystemProber();
    prober = system_prober.get();
  }
  WatchLoop loop(Scm(), Time(), g_processes ? *g_processes : kova_service::SystemProcesses(),
                 prober, settings);
  run_watch_loop(loop, monitor_status.state, MonitorEvents());
}

void WINAPI monitor_control_handler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      // The exit code stays 0 as filled; the loop notices the state at its next test.
      ReportMonitorStopping();
      monitor_status.state.store(SERVICE_STOPPED);
      // Ends the pause, a probe and every wait of the loop at once.
      if (HANDLE stop = Time().StopEvent()) SetEvent(stop);
      ReportStatus();
      break;
    default:
      ReportStatus();
      break;
  }
}

DWORD run_as_service() {
  char name[sizeof kMonitorServiceName];
  lstrcpynA(name, kMonitorServiceName, sizeof name);
  SERVICE_TABLE_ENTRYA table[] = {{name, monitor_service_main}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace kova_monitor
