// Records for the Windows Event Log: the registration of an event source under the Application
// log, and a reporter that writes records with stable IDs, cuts over-long inserts, and keeps a
// condition that repeats from flooding the log (one record at once, then at most one per
// kEventRepeatPeriodMs, each saying how often the condition occurred since the last one).
// Nothing here throws, and a failure here never stops the caller: a record that cannot be
// written is dropped.
#pragma once

#include <windows.h>

#include <cstddef>
#include <initializer_list>
#include <string>

namespace kova_events {

// A record written as repeating (EventReporter::ReportRepeating): its ID and how many inserts its
// callers give before the count, which the reporter appends as the last insert. A component keeps
// the list of its repeating records, the message-table test renders each with a count, and
// IsListed holds every such report to it at compile time.
struct RepeatingRecord {
  DWORD id;
  std::size_t inserts;
};

template <std::size_t N>
constexpr bool IsListed(const RepeatingRecord (&list)[N], DWORD id, std::size_t inserts) {
  for (const RepeatingRecord& record : list) {
    if (record.id == id && record.inserts == inserts) return true;
  }
  return false;
}

// Registry folder of the Application log's sources, under HKEY_LOCAL_MACHINE.
constexpr wchar_t kApplicationSourcesKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
// Error, warning and information records.
constexpr DWORD kTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

// Registers `source` under the Application log with `message_file` (the file that carries the
// message table) as EventMessageFile and kTypesSupported; an existing registration is
// overwritten. ERROR_SUCCESS or the system error code of the step that failed.
DWORD RegisterEventSourceFile(const wchar_t* source, const wchar_t* message_file);
// Removes the registration of `source`; one that is not there counts as removed.
DWORD RemoveEventSourceRegistration(const wchar_t* source);

// A condition that repeats is recorded at once, then at most once in this period.
constexpr ULONGLONG kEventRepeatPeriodMs = 10ull * 60 * 1000;
// Characters an insert keeps; a longer one is cut and ends in kCutMark.
constexpr std::size_t kMaxInsertChars = 1024;
constexpr wchar_t kCutMark[] = L"...";
// Inserts one record takes; further ones are dropped.
constexpr std::size_t kMaxInserts = 8;

// The record type that an ID's severity bits (the top two, as the message compiler sets them)
// stand for: error, warning, or information (also for "success").
WORD EventTypeOfId(DWORD id);

// `text` as an insert: converted from the ANSI code page, cut to kMaxInsertChars characters,
// with kCutMark at the end of a cut one. A null text is empty.
std::wstring InsertText(const char* text);

// Where records go: the system's event log, or a test's stand-in.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Writes one record. False when it could not be written.
  virtual bool Write(WORD type, DWORD id, const wchar_t* const* inserts, WORD count) = 0;
};

// The system's event log for one source: RegisterEventSourceW once it is first needed (tried
// again at the next record when it failed), then ReportEventW. Works without a registration of
// the source too; the record then shows without its text.
class SystemEventSink final : public EventSink {
 public:
  explicit constexpr SystemEventSink(const wchar_t* source) : m_source(source) {}
  // The handle is left to the end of the process: a sink lives at namespace scope, and its
  // destruction runs at a DLL's unload, under the loader lock, where a call that may reach the
  // event log service does not belong.
  ~SystemEventSink() override = default;
  SystemEventSink(const SystemEventSink&) = delete;
  SystemEventSink& operator=(const SystemEventSink&) = delete;
  bool Write(WORD type, DWORD id, const wchar_t* const* inserts, WORD count) override;

 private:
  const wchar_t* m_source;
  HANDLE m_handle = nullptr;
  SRWLOCK m_lock = SRWLOCK_INIT;
};

// Occurrences of repeating conditions, per ID: whether a record is due now, and how many
// occurrences it stands for. The caller supplies the time, so that tests move it.
class EventThrottle {
 public:
  // One occurrence of `id` at `now_ms`. True when a record is due: the first occurrence, or the
  // first one kEventRepeatPeriodMs or more after the last record. `count` is then the number of
  // occurrences since the last record, this one included.
  bool Occur(DWORD id, ULONGLONG now_ms, DWORD* count);
  // Forgets `id`: its next occurrence is recorded at once.
  void Reset(DWORD id);

 private:
  struct Slot {
    DWORD id;
    DWORD pending;  // occurrences not yet in a record
    ULONGLONG last_ms;
    bool used;
  };
  static constexpr int kSlots = 16;
  Slot m_slots[kSlots] = {};
};

// Writes a component's records. Safe to use from several threads.
class EventReporter {
 public:
  explicit constexpr EventReporter(const wchar_t* source) : m_system(source) {}
  EventReporter(const EventReporter&) = delete;
  EventReporter& operator=(const EventReporter&) = delete;

  // One record of `id`, with the type its severity gives and the inserts in order.
  bool Report(DWORD id, std::initializer_list<const char*> inserts) noexcept;
  // The same for a condition that may repeat, throttled per ID (see EventThrottle) by the
  // reporter's clock; the record gets one more insert at the end: how many times the condition
  // occurred since its last record. False when no record was due or it could not be written.
  bool ReportRepeating(DWORD id, std::initializer_list<const char*> inserts) noexcept;
  // The same with the time given by the caller (a component with a clock of its own).
  bool ReportRepeatingAt(DWORD id, ULONGLONG now_ms,
                         std::initializer_list<const char*> inserts) noexcept;
  // Forgets the repeats of `id` (the condition has ended).
  void ResetRepeating(DWORD id) noexcept;

  // Tests: records go to `sink` and the clock is `clock`; nullptr puts back the system's own.
  // Every condition's repeats are forgotten.
  using ClockFn = ULONGLONG (*)();
  void SetForTest(EventSink* sink, ClockFn clock) noexcept;

 private:
  bool Write(DWORD id, const char* const* inserts, std::size_t count, const char* extra) noexcept;

  SystemEventSink m_system;
  EventSink* m_sink = nullptr;
  ClockFn m_clock = nullptr;
  EventThrottle m_throttle;
  SRWLOCK m_lock = SRWLOCK_INIT;
};

}  // namespace kova_events
