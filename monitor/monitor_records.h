// The monitor's Event Log records: its source "KOVAWsSvrMonitor", its start and stop, the
// refusals of "-install", its settings, and what the watch loop finds and does. The records'
// IDs and texts are the message table monitor_events.mc.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "event_report.h"
#include "monitor_events.h"
#include "monitor_settings.h"
#include "service_ops.h"
#include "watch_loop.h"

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

// The records the monitor writes as repeating, each with the inserts before its count: every
// message here shows that count in its text.
inline constexpr kova_events::RepeatingRecord kMonitorRepeatingRecords[] = {
    {MSG_HOST_REENABLED, 2},      {MSG_HOST_RESTARTED, 2},       {MSG_HOST_START_FAILED, 3},
    {MSG_HOST_HUNG_STOPPED, 5},   {MSG_HOST_HUNG_ENDED, 5},      {MSG_HOST_HUNG_NOT_ENDED, 5},
    {MSG_HANG_RESTARTS_PAUSED, 3}, {MSG_HOST_ANSWERING_AGAIN, 2}, {MSG_NO_PORT_ANSWERED, 2},
    {MSG_HOST_RESTART_BACKED_OFF, 5}, {MSG_HOST_BACKOFF_ENDED, 2},
};

// The records of what one step of the watch loop found and did: set back from disabled,
// started, a start that failed, not registered, hung and what was done, restarts for a hang
// paused, answering again, no port answered, restarts backed off and the back-off ended (all but "not registered" throttled by the time of
// the outcome).
void RecordWatchOutcome(const WatchOutcome& outcome,
                        kova_events::EventReporter& events = MonitorEvents());

// At the start: one record per setting that was clamped or could not be used, then the
// settings in force.
void RecordSettings(const MonitorSettings& settings, const std::vector<SettingNote>& notes,
                    kova_events::EventReporter& events = MonitorEvents());

}  // namespace kova_monitor
