// The plug-in's Event Log records, each kept to changes of its condition.
#include "plugin_records.h"

#include <cstdio>
#include <cstring>

#include "plugin_events.h"
#include "srw_lock.h"

namespace {

kova_events::EventReporter g_events(L"kova_websocket");

// A repeating record, held to the list whose every message shows its count.
template <DWORD Id, class... Inserts>
void ReportRepeating(Inserts... inserts) {
  static_assert(kova_events::IsListed(kPluginRepeatingRecords, Id, sizeof...(Inserts)),
                "a repeating record is listed in kPluginRepeatingRecords with its inserts");
  g_events.ReportRepeating(Id, {inserts...});
}

// What has been recorded, guarded by g_records_lock.
SRWLOCK g_records_lock = SRWLOCK_INIT;
bool g_log_stopped = false;
bool g_nolvex_recorded = false;
constexpr int kSlots = 8;
const char* g_missing_entries[kSlots] = {};  // entries recorded missing
struct SyncSlot {
  const char* report;
  SyncOutcome outcome;
};
SyncSlot g_sync[kSlots] = {};

void ErrorCode(DWORD error, char (&code)[16]) {
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(error));
}

// The system's text for an error code, without its line end.
void ErrorText(DWORD error, char (&text)[256]) {
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                /*lpSource=*/nullptr, error, /*dwLanguageId=*/0, text, sizeof text,
                                /*Arguments=*/nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  text[length] = '\0';
  if (length == 0) std::snprintf(text, sizeof text, "no text for it");
}

}  // namespace

kova_events::EventReporter& PluginEvents() { return g_events; }

void RecordLogChain(bool held, const char* dir, const char* why) {
  const bool has_why = why && *why;
  bool stopped_now = false;
  bool works_again = false;
  {
    CSrwExclusive hold(g_records_lock);
    if (!held && !g_log_stopped) stopped_now = g_log_stopped = true;
    if (held && g_log_stopped) {
      g_log_stopped = false;
      works_again = true;
    }
  }
  if (stopped_now) {
    g_events.Report(MSG_LOG_STOPPED, {dir, has_why ? why : "the folder cannot be held"});
  }
  if (works_again) g_events.Report(MSG_LOG_RESUMED, {dir});
  if (held) RecordLogFolderRepaired(why);
}

void RecordLogFolderRepaired(const char* what) {
  if (what && *what) ReportRepeating<MSG_LOG_FOLDER_REPAIRED>(what);
}

void RecordNolvexNotLoaded(const char* library, DWORD error) {
  {
    CSrwExclusive hold(g_records_lock);
    if (g_nolvex_recorded) return;
    g_nolvex_recorded = true;
  }
  char code[16];
  char text[256];
  ErrorCode(error, code);
  ErrorText(error, text);
  g_events.Report(MSG_NOLVEX_NOT_LOADED, {library, code, text});
}

void RecordNolvexEntryMissing(const char* library, const char* entry, DWORD error) {
  if (!entry) return;
  {
    CSrwExclusive hold(g_records_lock);
    int free_slot = -1;
    for (int i = 0; i < kSlots; ++i) {
      if (g_missing_entries[i] && std::strcmp(g_missing_entries[i], entry) == 0) return;
      if (!g_missing_entries[i] && free_slot < 0) free_slot = i;
    }
    if (free_slot < 0) return;  // more than any binding has: recorded enough
    g_missing_entries[free_slot] = entry;
  }
  char code[16];
  ErrorCode(error, code);
  g_events.Report(MSG_NOLVEX_ENTRY_MISSING, {library, entry, code});
}

void RecordSyncOutcome(const char* report, SyncOutcome outcome, const char* reason) {
  if (!report) return;
  SyncOutcome before = SyncOutcome::kAccepted;  // a report not seen yet counts as working
  {
    CSrwExclusive hold(g_records_lock);
    SyncSlot* slot = nullptr;
    for (SyncSlot& s : g_sync) {
      if (s.report && std::strcmp(s.report, report) == 0) slot = &s;
    }
    for (SyncSlot& s : g_sync) {
      if (!slot && !s.report) slot = &s;
    }
    if (!slot) return;
    if (slot->report) before = slot->outcome;
    *slot = SyncSlot{report, outcome};
  }
  if (before == outcome) return;
  switch (outcome) {
    case SyncOutcome::kUrlEmpty:
      g_events.Report(MSG_SYNC_URL_EMPTY, {report});
      break;
    case SyncOutcome::kFailed:
      g_events.Report(MSG_SYNC_FAILED, {report, reason ? reason : "unknown reason"});
      break;
    case SyncOutcome::kAccepted:
      g_events.Report(MSG_SYNC_WORKS, {report});
      break;
  }
}

void ResetPluginRecordsForTest() {
  CSrwExclusive hold(g_records_lock);
  g_log_stopped = false;
  g_nolvex_recorded = false;
  for (const char*& entry : g_missing_entries) entry = nullptr;
  for (SyncSlot& slot : g_sync) slot = SyncSlot{};
  g_events.ResetRepeating(MSG_LOG_FOLDER_REPAIRED);
}
