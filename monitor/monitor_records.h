// The monitor's Event Log records: its source "KOVAWsSvrMonitor", its start and stop, the
// refusals of "-install", and what the watch loop finds the host service doing. The records'
// IDs and texts are the message table monitor_events.mc.
#pragma once

#include <windows.h>

#include <string>

#include "command_line.h"
#include "event_report.h"
#include "service_ops.h"

namespace kova_monitor {

// The monitor's reporter (source "KOVAWsSvrMonitor").
kova_events::EventReporter& MonitorEvents();

// Registers the source with this program's file as its message file, or removes the
// registration. A failure is returned and changes nothing else: records are written all the same.
DWORD RegisterMonitorEventSource();
DWORD RemoveMonitorEventSource();

void ReportMonitorStarted();
void ReportMonitorStopping();
// After a command word ran: "-install" that worked registers the source and one that failed
// is recorded with the line it prints; "-remove" that worked removes the source.
void RecordCommandOutcome(MonitorCommand command, int exit_code, const std::string& line);

// "disabled (4)", "automatic (2)", ... as the records show a start type.
std::string StartTypeText(DWORD start_type);
// "0x%08lx" of a system error code and the system's text for it (without its line end).
std::string SystemErrorText(DWORD error, std::string* code);

// The manager as the watch loop uses it, passing every call through to `scm` and recording
// what it finds of the host service: set back from disabled, found not running and started,
// a start that failed (each throttled by the monitor's clock), and not registered (once until
// it is registered again).
class WatchRecords final : public ScmApi {
 public:
  WatchRecords(ScmApi& scm, Clock& clock, kova_events::EventReporter& events = MonitorEvents());

  DWORD OpenManager(DWORD access, ScHandle& manager) override;
  DWORD Open(SC_HANDLE manager, const char* name, DWORD access, ScHandle& service) override;
  void Close(SC_HANDLE handle) override;
  DWORD Create(SC_HANDLE manager, const ServiceRegistration& registration,
               ScHandle& service) override;
  DWORD SetDescription(SC_HANDLE service, const char* description) override;
  DWORD Delete(SC_HANDLE service) override;
  DWORD QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) override;
  DWORD Start(SC_HANDLE service) override;
  DWORD Control(SC_HANDLE service, DWORD control, SERVICE_STATUS& status) override;
  DWORD QueryStartType(SC_HANDLE service, DWORD& start_type) override;
  DWORD QueryImagePath(SC_HANDLE service, std::string& image_path) override;
  DWORD QueryImagePath(SC_HANDLE service, std::wstring& image_path) override;
  DWORD ChangeStartType(SC_HANDLE service, DWORD start_type) override;
  DWORD EnumActiveDependents(SC_HANDLE service, std::vector<std::string>& names) override;

 private:
  ULONGLONG Now();

  ScmApi& m_scm;
  Clock& m_clock;
  kova_events::EventReporter& m_events;
  DWORD m_start_type = 0;  // as last read
  bool m_seen_running = false;
  ULONGLONG m_last_running = 0;
  bool m_missing_recorded = false;
};

}  // namespace kova_monitor
