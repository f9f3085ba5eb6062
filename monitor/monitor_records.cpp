// The monitor's Event Log records and the watch loop's view of the host service.
#include "monitor_records.h"

#include <cstdio>
#include <cstring>

#include "monitor_events.h"
#include "monitor_service.h"
#include "service_ops.h"

namespace kova_monitor {

namespace {

kova_events::EventReporter g_events(L"KOVAWsSvrMonitor");

std::string Number(unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu", value);
  return text;
}

}  // namespace

kova_events::EventReporter& MonitorEvents() { return g_events; }

DWORD RegisterMonitorEventSource() {
  wchar_t file[kImagePathChars];
  const DWORD length = GetModuleFileNameW(/*hModule=*/nullptr, file, kImagePathChars);
  if (length == 0) return GetLastError();
  if (length >= kImagePathChars) return ERROR_INSUFFICIENT_BUFFER;  // cut: not the file
  return kova_events::RegisterEventSourceFile(L"KOVAWsSvrMonitor", file);
}

DWORD RemoveMonitorEventSource() {
  return kova_events::RemoveEventSourceRegistration(L"KOVAWsSvrMonitor");
}

void ReportMonitorStarted() {
  g_events.Report(MSG_MONITOR_STARTED,
                  {kWatchedServiceName, Number(kWatchPeriodMs / 1000).c_str()});
}

void ReportMonitorStopping() { g_events.Report(MSG_MONITOR_STOPPING, {kWatchedServiceName}); }

void RecordCommandOutcome(MonitorCommand command, int exit_code, const std::string& line) {
  if (command == MonitorCommand::kInstall && exit_code == 0) RegisterMonitorEventSource();
  if (command == MonitorCommand::kInstall && exit_code != 0)
    g_events.Report(MSG_INSTALL_REFUSED, {line.c_str()});
  if (command == MonitorCommand::kRemove && exit_code == 0) RemoveMonitorEventSource();
}

std::string StartTypeText(DWORD start_type) {
  static const char* const kNames[] = {"boot", "system", "automatic", "on demand", "disabled"};
  const char* name = start_type < sizeof kNames / sizeof kNames[0] ? kNames[start_type] : "unknown";
  return std::string(name) + " (" + Number(start_type) + ")";
}

std::string SystemErrorText(DWORD error, std::string* code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(error));
  if (code) *code = hex;
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                /*lpSource=*/nullptr, error, /*dwLanguageId=*/0, text, sizeof text,
                                /*Arguments=*/nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    text[--length] = '\0';
  }
  return length > 0 ? std::string(text, length) : std::string("no text for it");
}

WatchRecords::WatchRecords(ScmApi& scm, Clock& clock, kova_events::EventReporter& events)
    : m_scm(scm), m_clock(clock), m_events(events) {}

ULONGLONG WatchRecords::Now() { return m_clock.Now(); }

DWORD WatchRecords::OpenManager(DWORD access, ScHandle& manager) {
  return m_scm.OpenManager(access, manager);
}

DWORD WatchRecords::Open(SC_HANDLE manager, const char* name, DWORD access, ScHandle& service) {
  const DWORD error = m_scm.Open(manager, name, access, service);
  if (error == ERROR_SERVICE_DOES_NOT_EXIST && !m_missing_recorded) {
    m_events.Report(MSG_HOST_NOT_REGISTERED, {name});
    m_missing_recorded = true;
  } else if (error == ERROR_SUCCESS) {
    m_missing_recorded = false;  // registered again: a later removal is recorded again
  }
  return error;
}

void WatchRecords::Close(SC_HANDLE handle) { m_scm.Close(handle); }

DWORD WatchRecords::Create(SC_HANDLE manager, const ServiceRegistration& registration,
                           ScHandle& service) {
  return m_scm.Create(manager, registration, service);
}

DWORD WatchRecords::SetDescription(SC_HANDLE service, const char* description) {
  return m_scm.SetDescription(service, description);
}

DWORD WatchRecords::Delete(SC_HANDLE service) { return m_scm.Delete(service); }

DWORD WatchRecords::QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  const DWORD error = m_scm.QueryStatus(service, status);
  if (error == ERROR_SUCCESS && status.dwCurrentState == SERVICE_RUNNING) {
    m_seen_running = true;
    m_last_running = Now();
  }
  return error;
}

DWORD WatchRecords::Start(SC_HANDLE service) {
  const DWORD error = m_scm.Start(service);
  const ULONGLONG now = Now();
  if (error == ERROR_SUCCESS) {
    const std::string seen = m_seen_running ? Number((now - m_last_running) / 1000) + " s ago"
                                            : std::string("not since the monitor started");
    m_events.ReportRepeatingAt(MSG_HOST_RESTARTED, now, {kWatchedServiceName, seen.c_str()});
  } else if (error != ERROR_SERVICE_ALREADY_RUNNING) {  // start-pending: coming up already
    std::string code;
    const std::string text = SystemErrorText(error, &code);
    m_events.ReportRepeatingAt(MSG_HOST_START_FAILED, now,
                               {kWatchedServiceName, code.c_str(), text.c_str()});
  }
  return error;
}

DWORD WatchRecords::Control(SC_HANDLE service, DWORD control, SERVICE_STATUS& status) {
  return m_scm.Control(service, control, status);
}

DWORD WatchRecords::QueryStartType(SC_HANDLE service, DWORD& start_type) {
  const DWORD error = m_scm.QueryStartType(service, start_type);
  m_start_type = error == ERROR_SUCCESS ? start_type : 0;
  return error;
}

DWORD WatchRecords::QueryImagePath(SC_HANDLE service, std::string& image_path) {
  return m_scm.QueryImagePath(service, image_path);
}

DWORD WatchRecords::QueryImagePath(SC_HANDLE service, std::wstring& image_path) {
  return m_scm.QueryImagePath(service, image_path);
}

DWORD WatchRecords::ChangeStartType(SC_HANDLE service, DWORD start_type) {
  const DWORD error = m_scm.ChangeStartType(service, start_type);
  if (error == ERROR_SUCCESS && m_start_type == SERVICE_DISABLED) {
    const std::string was = StartTypeText(m_start_type);
    m_events.ReportRepeatingAt(MSG_HOST_REENABLED, Now(), {kWatchedServiceName, was.c_str()});
  }
  return error;
}

DWORD WatchRecords::EnumActiveDependents(SC_HANDLE service, std::vector<std::string>& names) {
  return m_scm.EnumActiveDependents(service, names);
}

}  // namespace kova_monitor
