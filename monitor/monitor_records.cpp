// The monitor's Event Log records and the watch loop's view of the host service.
#include "monitor_records.h"

#include <cstdio>
#include <cstring>

#include "monitor_events.h"
#include "monitor_service.h"
#include "watch_loop.h"
#include "service_ops.h"

namespace kova_monitor {

namespace {

// The one reporter for the source; MonitorEvents hands it out, and the start, stop and install
// records below write through it directly.
kova_events::EventReporter g_events(L"KOVAWsSvrMonitor");

// Decimal text of an unsigned value, for record inserts. 32 chars hold the 20 digits of the
// largest unsigned long long, so the text is never cut.
std::string Number(unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu", value);
  return text;
}

}  // namespace

// The default reporter of RecordWatchOutcome and RecordSettings; tests pass their own instead.
kova_events::EventReporter& MonitorEvents() { return g_events; }

DWORD RegisterMonitorEventSource() {
  wchar_t file[kImagePathChars];
  // A null module asks for this executable's own path, which becomes the message file the source
  // is registered with.
  const DWORD length = GetModuleFileNameW(/*hModule=*/nullptr, file, kImagePathChars);
  if (length == 0) return GetLastError();
  if (length >= kImagePathChars) return ERROR_INSUFFICIENT_BUFFER;  // cut: not the file
  return kova_events::RegisterEventSourceFile(L"KOVAWsSvrMonitor", file);
}

DWORD RemoveMonitorEventSource() {
  return kova_events::RemoveEventSourceRegistration(L"KOVAWsSvrMonitor");
}

// The period insert is whole seconds by integer division: 5000 ms shows as "5", and 5500 ms would
// show as "5" too.
void ReportMonitorStarted() {
  g_events.Report(MSG_MONITOR_STARTED,
                  {kWatchedServiceName, Number(kWatchPeriodMs / 1000).c_str()});
}

void ReportMonitorStopping() { g_events.Report(MSG_MONITOR_STOPPING, {kWatchedServiceName}); }

// Each test stands alone; only one can match a given command and exit code. The results of
// registering or removing the source are dropped, so a failure there never changes the command's
// exit code.
void RecordCommandOutcome(MonitorCommand command, int exit_code, const std::string& line) {
  if (command == MonitorCommand::kInstall && exit_code == 0) RegisterMonitorEventSource();
  if (command == MonitorCommand::kInstall && exit_code != 0)
    g_events.Report(MSG_INSTALL_REFUSED, {line.c_str()});
  if (command == MonitorCommand::kRemove && exit_code == 0) RemoveMonitorEventSource();
}

// Start types 0 to 4 index kNames directly, and anything larger prints "unknown". For example, 2
// gives "automatic (2)" and 7 gives "unknown (7)".
std::string StartTypeText(DWORD start_type) {
  static const char* const kNames[] = {"boot", "system", "automatic", "on demand", "disabled"};
  const char* name = start_type < sizeof kNames / sizeof kNames[0] ? kNames[start_type] : "unknown";
  return std::string(name) + " (" + Number(start_type) + ")";
}

// The hex form is written to `code` before the text is looked up; a null `code` skips it.
std::string SystemErrorText(DWORD error, std::string* code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(error));
  if (code) *code = hex;
  char text[512] = {};
  // Language 0 lets the system choose. IGNORE_INSERTS leaves placeholders in the text as they are,
  // since no arguments are given. A failed lookup returns 0 and leads to the fallback text.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                /*lpSource=*/nullptr, error, /*dwLanguageId=*/0, text, sizeof text,
                                /*Arguments=*/nullptr);
  // Trailing CR, LF, spaces and periods are trimmed, so "Access is denied.\r\n" becomes "Access is
  // denied" and reads well inside the record's own sentence.
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    text[--length] = '\0';
  }
  return length > 0 ? std::string(text, length) : std::string("no text for it");
}

namespace {

// A repeating record, held at compile time to the list of repeating records.
template <DWORD Id, typename... Texts>
void Repeating(kova_events::EventReporter& events, ULONGLONG now, Texts... inserts) {
  // IsListed checks at compile time that Id is in kMonitorRepeatingRecords with this many inserts.
  // A call that drifts from the table fails to build.
  static_assert(kova_events::IsListed(kMonitorRepeatingRecords, Id, sizeof...(Texts)),
                "a repeating record not in kMonitorRepeatingRecords");
  // Each insert must already be a C string that outlives this call; the reporter adds the repeat
  // count after them.
  events.ReportRepeatingAt(Id, now, {static_cast<const char*>(inserts)...});
}

}  // namespace

void RecordWatchOutcome(const WatchOutcome& outcome, kova_events::EventReporter& events) {
  // Throttling runs on the outcome's own time, not the wall clock, so a scripted clock in a test
  // drives it as well.
  const ULONGLONG now = outcome.at_ms;
  for (const WatchEvent& e : outcome.events) {
    // All four number texts are built for every event, whatever its kind; each case uses only
    // those its message takes.
    const std::string port = Number(e.port);
    const std::string failures = Number(e.failures);
    const std::string pid = Number(e.pid);
    const std::string seconds = Number(e.seconds);
    switch (e.kind) {
      case WatchEvent::Kind::kNotRegistered:
        // This is a plain Report, so it is the one watch record that is never throttled.
        events.Report(MSG_HOST_NOT_REGISTERED, {kWatchedServiceName});
        break;
      case WatchEvent::Kind::kReEnabled: {
        const std::string was = StartTypeText(e.start_type);
        Repeating<MSG_HOST_REENABLED>(events, now, kWatchedServiceName, was.c_str());
        break;
      }
      case WatchEvent::Kind::kStarted: {
        // A since_running_ms of 12500 gives "12 s ago". A host not seen running since the monitor
        // started gets the fixed phrase instead.
        const std::string seen = e.seen_running ? Number(e.since_running_ms / 1000) + " s ago"
                                                : std::string("not since the monitor started");
        Repeating<MSG_HOST_RESTARTED>(events, now, kWatchedServiceName, seen.c_str());
        break;
      }
      case WatchEvent::Kind::kStartFailed: {
        std::string code;
        // The code (for example "0x00000005") and the system's text go in as two separate inserts
        // here.
        const std::string text = SystemErrorText(e.error, &code);
        Repeating<MSG_HOST_START_FAILED>(events, now, kWatchedServiceName, code.c_str(), text.c_str());
        break;
      }
      case WatchEvent::Kind::kNoPortAnswered: {
        Repeating<MSG_NO_PORT_ANSWERED>(events, now, kWatchedServiceName, pid.c_str());
        break;
      }
      case WatchEvent::Kind::kHungStopped: {
        Repeating<MSG_HOST_HUNG_STOPPED>(events, now, kWatchedServiceName, port.c_str(), failures.c_str(), pid.c_str(), seconds.c_str());
        break;
      }
      case WatchEvent::Kind::kHungEnded: {
        Repeating<MSG_HOST_HUNG_ENDED>(events, now, kWatchedServiceName, port.c_str(), failures.c_str(), pid.c_str(), seconds.c_str());
        break;
      }
      case WatchEvent::Kind::kHungNotBroughtDown: {
        std::string code;
        const std::string text = SystemErrorText(e.error, &code);
        // Here the code and text are folded into one "0x… (text)" insert, keeping this record at
        // the five inserts its table row lists.
        const std::string error = code + " (" + text + ")";
        Repeating<MSG_HOST_HUNG_NOT_ENDED>(events, now, kWatchedServiceName, port.c_str(), failures.c_str(), pid.c_str(), error.c_str());
        break;
      }
      case WatchEvent::Kind::kHangPaused: {
        const std::string restarts = Number(e.restarts);
        const std::string window = Number(e.window_minutes);
        Repeating<MSG_HANG_RESTARTS_PAUSED>(events, now, kWatchedServiceName, restarts.c_str(), window.c_str());
        break;
      }
      case WatchEvent::Kind::kAnsweringAgain: {
        Repeating<MSG_HOST_ANSWERING_AGAIN>(events, now, kWatchedServiceName, port.c_str());
        break;
      }
      case WatchEvent::Kind::kBackoffBegan: {
        const std::string exit_code = Number(e.exit_code);
        // Both exit codes of the failing host are shown in decimal, next to the failure count and
        // the back-off seconds.
        const std::string specific = Number(e.service_exit_code);
        Repeating<MSG_HOST_RESTART_BACKED_OFF>(events, now, kWatchedServiceName, failures.c_str(),
                                               exit_code.c_str(), specific.c_str(),
                                               seconds.c_str());
        break;
      }
      case WatchEvent::Kind::kBackoffEnded: {
        Repeating<MSG_HOST_BACKOFF_ENDED>(events, now, kWatchedServiceName, failures.c_str());
        break;
      }
    }
  }
}

void RecordSettings(const MonitorSettings& settings, const std::vector<SettingNote>& notes,
                    kova_events::EventReporter& events) {
  for (const SettingNote& note : notes) {
    const std::string used = Number(note.used);
    // A value the machine policy set is named as the policy's.
    const std::string name = std::string(note.row->name) + (note.policy ? " (policy)" : "");
    // A clamped value shows what was read, the allowed range and the value used. Every other note
    // is an unreadable one, whose `what` explains it and whose `used` is the default.
    if (note.kind == SettingNote::Kind::kClamped) {
      const std::string read = Number(note.read);
      const std::string range = RangeText(*note.row);
      events.Report(MSG_SETTING_CLAMPED, {name.c_str(), read.c_str(), range.c_str(), used.c_str()});
    } else {
      events.Report(MSG_SETTING_UNREADABLE, {name.c_str(), note.what.c_str(), used.c_str()});
    }
  }
  const std::string text = SettingsText(settings);
  // The settings in force are written after all the notes, so the complaints come first and the
  // result after them.
  events.Report(MSG_SETTINGS_IN_FORCE, {text.c_str()});
}

}  // namespace kova_monitor
