// The plug-in's Event Log records (source "kova_websocket"): the log stopping and working again,
// a log folder's access list repaired, Nolvex.dll not loaded or missing an entry, and the sync
// reports' address missing or the reports failing. Each is recorded when its state changes, never
// per request or per log line, and no record holds text that came from a client or a server.
// The IDs and texts are the message table plugin_events.mc.
#pragma once

#include <windows.h>

#include "event_report.h"
#include "plugin_events.h"

// The records the plug-in writes as repeating, each with the inserts before its count: every
// message here shows that count in its text.
inline constexpr kova_events::RepeatingRecord kPluginRepeatingRecords[] = {
    {MSG_LOG_FOLDER_REPAIRED, 1},
};

// The plug-in's reporter.
kova_events::EventReporter& PluginEvents();

// After an attempt to hold the log's folders: not held is recorded once until they are held
// again (then "works again" is recorded); held with `why` set means an access list was repaired.
void RecordLogChain(bool held, const char* dir, const char* why);
// One access list of the log's folders repaired (`what` names the folder and the change).
void RecordLogFolderRepaired(const char* what);

// Nolvex.dll not loaded, or without one of its entries: each recorded once while the plug-in is
// loaded (the binding is tried again at every timer run).
void RecordNolvexNotLoaded(const char* library, DWORD error);
void RecordNolvexEntryMissing(const char* library, const char* entry, DWORD error);

// How one sync report ended. A change from one outcome to another is recorded: the address
// empty, the report failed (with `reason`, a fixed text of the plug-in), or working again.
enum class SyncOutcome { kAccepted, kUrlEmpty, kFailed };
void RecordSyncOutcome(const char* report, SyncOutcome outcome, const char* reason);

// Tests: forgets what was recorded, so that each condition is recorded again.
void ResetPluginRecordsForTest();
