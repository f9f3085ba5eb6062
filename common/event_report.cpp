// Event Log records: source registration, the system's sink, the throttle and the reporter.
#include "event_report.h"

#include <cstdio>
#include <cwchar>
#include <new>

#include "srw_lock.h"

namespace kova_events {

namespace {

// Closes a registry key at the end of its scope.
class KeyHold {
 public:
  KeyHold() = default;
  // The key is closed only if an open or create call actually filled it in through receive.
  ~KeyHold() {
    if (m_key) RegCloseKey(m_key);
  }
  KeyHold(const KeyHold&) = delete;
  KeyHold& operator=(const KeyHold&) = delete;
  HKEY* receive() { return &m_key; }
  HKEY get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

// This is the default time source of ReportRepeating when no test clock is set.
ULONGLONG SystemClock() { return GetTickCount64(); }

}  // namespace

DWORD RegisterEventSourceFile(const wchar_t* source, const wchar_t* message_file) {
  if (!source || !*source || !message_file || !*message_file) return ERROR_INVALID_PARAMETER;
  std::wstring path;
  try {
    // Building the wide string can throw bad_alloc, which is turned into a Win32 error code
    // instead.
    path = std::wstring(kApplicationSourcesKey) + L"\\" + source;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  KeyHold key;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), /*Reserved=*/0,
                                   /*lpClass=*/nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                   /*lpSecurityAttributes=*/nullptr, key.receive(),
                                   /*lpdwDisposition=*/nullptr);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  // The byte count includes the terminating null: for example, a 5-character file name gives (5 +
  // 1) * 2 = 12 bytes.
  const DWORD file_bytes = static_cast<DWORD>((std::wcslen(message_file) + 1) * sizeof(wchar_t));
  status = RegSetValueExW(key.get(), L"EventMessageFile", /*Reserved=*/0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(message_file), file_bytes);
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  const DWORD types = kTypesSupported;
  status = RegSetValueExW(key.get(), L"TypesSupported", /*Reserved=*/0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&types), sizeof types);
  return static_cast<DWORD>(status);
}

DWORD RemoveEventSourceRegistration(const wchar_t* source) {
  if (!source || !*source) return ERROR_INVALID_PARAMETER;
  KeyHold sources;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kApplicationSourcesKey, /*ulOptions=*/0,
                                 KEY_ALL_ACCESS, sources.receive());
  // A missing sources key, or a missing source key below it, counts as success, so removal can be
  // repeated safely.
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (status != ERROR_SUCCESS) return static_cast<DWORD>(status);
  status = RegDeleteKeyW(sources.get(), source);
  if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  return static_cast<DWORD>(status);
}

WORD EventTypeOfId(DWORD id) {
  // The top two bits of the id give the severity: 0xC0000001 >> 30 is 3 (error), 0x80000001 is 2
  // (warning), and 0 or 1 mean information.
  switch (id >> 30) {
    case 3:
      return EVENTLOG_ERROR_TYPE;
    case 2:
      return EVENTLOG_WARNING_TYPE;
    default:
      return EVENTLOG_INFORMATION_TYPE;
  }
}

std::wstring InsertText(const char* text) {
  std::wstring out;
  if (!text || !*text) return out;
  // With -1 as the length, the count includes the terminating null, so a result of 1 or less means
  // an empty result or a failed conversion.
  const int chars = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (chars <= 1) return out;
  out.resize(static_cast<std::size_t>(chars));
  MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], chars);
  // This drops the terminating null that was counted in chars.
  out.resize(static_cast<std::size_t>(chars - 1));
  if (out.size() > kMaxInsertChars) {
    // The ANSI code pages of the target systems map every character into the 16-bit range, so
    // a cut never falls inside a surrogate pair.
    out.resize(kMaxInsertChars - (sizeof kCutMark / sizeof kCutMark[0] - 1));
    out += kCutMark;
  }
  return out;
}

bool SystemEventSink::Write(WORD type, DWORD id, const wchar_t* const* inserts, WORD count) {
  CSrwExclusive hold(m_lock);
  if (!m_handle) m_handle = RegisterEventSourceW(/*lpUNCServerName=*/nullptr, m_source);
  if (!m_handle) return false;  // tried again at the next record
  return ReportEventW(m_handle, type, /*wCategory=*/0, id, /*lpUserSid=*/nullptr, count,
                      /*dwDataSize=*/0, const_cast<const wchar_t**>(inserts),
                      /*lpRawData=*/nullptr) != FALSE;
}

bool EventThrottle::Occur(DWORD id, ULONGLONG now_ms, DWORD* count) {
  Slot* slot = nullptr;
  Slot* free_slot = nullptr;
  // A single pass finds both the slot already tracking this id and the first unused slot.
  for (Slot& s : m_slots) {
    if (s.used && s.id == id) slot = &s;
    if (!s.used && !free_slot) free_slot = &s;
  }
  if (!slot) {
    if (!free_slot) {  // more conditions than slots: not throttled, never lost
      if (count) *count = 1;
      return true;
    }
    *free_slot = Slot{id, 0, now_ms, true};
    if (count) *count = 1;
    return true;
  }
  // pending stops at its maximum instead of wrapping back to zero.
  if (slot->pending < 0xFFFFFFFFu) ++slot->pending;
  // Within the period an occurrence is only counted. Trace: a report at 0 gives count 1; calls at
  // 100 and 200 inside the period are suppressed; the next call after the period reports count 3.
  if (now_ms - slot->last_ms < kEventRepeatPeriodMs) return false;
  if (count) *count = slot->pending;
  slot->pending = 0;
  slot->last_ms = now_ms;
  return true;
}

void EventThrottle::Reset(DWORD id) {
  for (Slot& s : m_slots) {
    // The slot becomes unused, so the next occurrence of this id reports at once.
    if (s.used && s.id == id) s = Slot{};
  }
}

bool EventReporter::Report(DWORD id, std::initializer_list<const char*> inserts) noexcept {
  return Write(id, inserts.begin(), inserts.size(), nullptr);
}

bool EventReporter::ReportRepeating(DWORD id, std::initializer_list<const char*> inserts) noexcept {
  ClockFn clock;
  {
    CSrwExclusive hold(m_lock);
    // The clock is picked under the lock but called outside it.
    clock = m_clock ? m_clock : &SystemClock;
  }
  return ReportRepeatingAt(id, clock(), inserts);
}

bool EventReporter::ReportRepeatingAt(DWORD id, ULONGLONG now_ms,
                                      std::initializer_list<const char*> inserts) noexcept {
  DWORD count = 0;
  {
    CSrwExclusive hold(m_lock);
    // Only the throttle decision is made under the lock; converting the text and writing the
    // record happen outside it.
    if (!m_throttle.Occur(id, now_ms, &count)) return false;
  }
  char times[16];
  // The count becomes the final insert, in decimal.
  std::snprintf(times, sizeof times, "%lu", static_cast<unsigned long>(count));
  return Write(id, inserts.begin(), inserts.size(), times);
}

void EventReporter::ResetRepeating(DWORD id) noexcept {
  CSrwExclusive hold(m_lock);
  m_throttle.Reset(id);
}

void EventReporter::SetForTest(EventSink* sink, ClockFn clock) noexcept {
  CSrwExclusive hold(m_lock);
  m_sink = sink;
  m_clock = clock;
  // A fresh throttle keeps slots from earlier records out of the test that follows.
  m_throttle = EventThrottle{};
}

bool EventReporter::Write(DWORD id, const char* const* inserts, std::size_t count,
                          const char* extra) noexcept {
  try {
    // texts owns the wide strings that pointers refers to, so both must stay alive until the
    // sink's Write returns.
    std::wstring texts[kMaxInserts];
    const wchar_t* pointers[kMaxInserts];
    std::size_t n = 0;
    // When extra is given, one slot is kept free for it; inserts beyond the limit are dropped.
    for (std::size_t i = 0; i < count && n < kMaxInserts - (extra ? 1 : 0); ++i) {
      texts[n] = InsertText(inserts[i]);
      pointers[n] = texts[n].c_str();
      ++n;
    }
    if (extra) {
      texts[n] = InsertText(extra);
      pointers[n] = texts[n].c_str();
      ++n;
    }
    EventSink* sink;
    {
      CSrwExclusive hold(m_lock);
      // The test sink is used when one is set; otherwise the system sink is used.
      sink = m_sink ? m_sink : &m_system;
    }
    return sink->Write(EventTypeOfId(id), id, pointers, static_cast<WORD>(n));
  } catch (...) {
    return false;  // out of memory: the record is dropped, the caller goes on
  }
}

}  // namespace kova_events
