// The Event Log reporter: record types from the IDs, inserts converted and cut, the throttle of
// repeating conditions, a refusing log, and the source registration in the registry.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "event_report.h"
#include "recording_sink.h"

namespace {

using kova_events::EventReporter;
using kova_test::RecordingSink;

TEST(EventTypes, FollowTheSeverityBitsOfTheId) {
  const struct {
    DWORD id;
    WORD type;
  } cases[] = {
      {0x40000001, EVENTLOG_INFORMATION_TYPE}, {0x80000064, EVENTLOG_WARNING_TYPE},
      {0xC0000066, EVENTLOG_ERROR_TYPE},       {0x00000005, EVENTLOG_INFORMATION_TYPE},
      {0xC00000D2, EVENTLOG_ERROR_TYPE},
  };
  for (const auto& c : cases) EXPECT_EQ(c.type, kova_events::EventTypeOfId(c.id)) << c.id;
}

TEST(InsertText, ConvertsFromTheAnsiCodePageAndCutsLongTextsToTheLimit) {
  const std::size_t limit = kova_events::kMaxInsertChars;
  const std::wstring mark = kova_events::kCutMark;
  // Two GBK characters (code page 936, the tests' ANSI code page): four bytes, two characters.
  const std::string gbk = "\xc8\xd5\xd6\xbe";
  std::string many_gbk;
  for (std::size_t i = 0; i < limit; ++i) many_gbk += gbk;  // 2 * limit characters
  const struct {
    const char* name;
    std::string text;
    bool null;
    std::wstring expected;
  } cases[] = {
      {"null", "", true, L""},
      {"empty", "", false, L""},
      {"plain", "C:\\KOVAROOT", false, L"C:\\KOVAROOT"},
      {"gbk", gbk, false, L"\x65e5\x5fd7"},
      {"at the limit", std::string(limit, 'a'), false, std::wstring(limit, L'a')},
      {"one over", std::string(limit + 1, 'a'), false,
       std::wstring(limit - mark.size(), L'a') + mark},
      {"far over", std::string(100000, 'b'), false, std::wstring(limit - mark.size(), L'b') + mark},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, kova_events::InsertText(c.null ? nullptr : c.text.c_str())) << c.name;
  }
  // Cut by characters, not bytes: 2 * limit double-byte characters keep limit - 3 of them.
  const std::wstring cut = kova_events::InsertText(many_gbk.c_str());
  ASSERT_EQ(limit, cut.size());
  EXPECT_EQ(L'\x65e5', cut[0]);
  EXPECT_EQ(mark, cut.substr(limit - mark.size()));
}

ULONGLONG g_now_ms = 0;
ULONGLONG TestClock() { return g_now_ms; }

class Reporter : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now_ms = 1000000;
    events.SetForTest(&sink, &TestClock);
  }
  EventReporter events{L"kova_test_reporter"};
  RecordingSink sink;
};

TEST_F(Reporter, WritesTheIdsTypeAndTheInsertsInOrder) {
  ASSERT_TRUE(events.Report(0x80000064, {"KOVAWsCoreSvr", nullptr, "disabled (4)"}));
  ASSERT_EQ(1u, sink.records.size());
  EXPECT_EQ(EVENTLOG_WARNING_TYPE, sink.records[0].type);
  EXPECT_EQ(0x80000064u, sink.records[0].id);
  EXPECT_EQ((std::vector<std::wstring>{L"KOVAWsCoreSvr", L"", L"disabled (4)"}),
            sink.records[0].inserts);
}

TEST_F(Reporter, KeepsAtMostTheInsertsOneRecordTakes) {
  events.Report(0x40000001, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
  ASSERT_EQ(1u, sink.records.size());
  ASSERT_EQ(kova_events::kMaxInserts, sink.records[0].inserts.size());
  EXPECT_EQ(L"8", sink.records[0].inserts.back());
  // A repeating record keeps the last place for its count.
  events.ReportRepeating(0x40000002, {"1", "2", "3", "4", "5", "6", "7", "8", "9"});
  ASSERT_EQ(2u, sink.records.size());
  ASSERT_EQ(kova_events::kMaxInserts, sink.records[1].inserts.size());
  EXPECT_EQ(L"7", sink.records[1].inserts[6]);
  EXPECT_EQ(L"1", sink.records[1].inserts[7]);
}

// Occurrences of one condition at the given seconds; the records due and the counts they carry.
TEST_F(Reporter, RecordsARepeatingConditionAtOnceThenAtMostOncePerTenMinutesWithItsCount) {
  const struct {
    const char* name;
    std::vector<ULONGLONG> seconds;
    std::vector<std::wstring> counts;  // of the records written, in order
  } cases[] = {
      {"once", {0}, {L"1"}},
      {"within the period", {0, 1, 2, 599}, {L"1"}},
      {"at the period", {0, 1, 2, 599, 600}, {L"1", L"4"}},
      {"then again", {0, 1, 2, 599, 600, 601, 1199, 1200, 1300}, {L"1", L"4", L"3"}},
      {"after a long quiet", {0, 5000}, {L"1", L"1"}},
      {"every 5 s for 10 minutes", {}, {L"1"}},
  };
  for (const auto& c : cases) {
    events.SetForTest(&sink, &TestClock);  // forgets the repeats of the previous case
    sink.records.clear();
    std::vector<ULONGLONG> seconds = c.seconds;
    if (seconds.empty()) {
      for (ULONGLONG s = 0; s < 600; s += 5) seconds.push_back(s);  // 120 occurrences
    }
    for (ULONGLONG s : seconds) {
      g_now_ms = 1000000 + s * 1000;
      events.ReportRepeating(0x80000065, {"KOVAWsCoreSvr"});
    }
    std::vector<std::wstring> counts;
    for (const auto& r : sink.records) {
      EXPECT_EQ(L"KOVAWsCoreSvr", r.inserts.front()) << c.name;
      counts.push_back(r.inserts.back());
    }
    EXPECT_EQ(c.counts, counts) << c.name;
  }
}

TEST_F(Reporter, ThrottlesEachConditionOnItsOwnAndForgetsOneThatEnded) {
  events.ReportRepeating(0x80000064, {"a"});
  events.ReportRepeating(0x80000065, {"b"});  // another condition: recorded at once too
  events.ReportRepeating(0x80000064, {"a"});  // repeat: not yet
  EXPECT_EQ(2u, sink.records.size());
  events.ResetRepeating(0x80000064);
  events.ReportRepeating(0x80000064, {"a"});  // ended and came back: at once, counted afresh
  ASSERT_EQ(3u, sink.records.size());
  EXPECT_EQ(L"1", sink.records[2].inserts.back());
  // More conditions than the throttle has room for are recorded, never lost.
  sink.records.clear();
  for (DWORD id = 0x80001000; id < 0x80001000 + 40; ++id) events.ReportRepeating(id, {"x"});
  EXPECT_EQ(40u, sink.records.size());
}

TEST_F(Reporter, ALogThatRefusesRecordsIsReportedToTheCallerAndNothingElseHappens) {
  sink.refuse = true;
  EXPECT_FALSE(events.Report(0xC0000066, {"KOVAWsCoreSvr", "0x00000422", "text"}));
  EXPECT_FALSE(events.ReportRepeating(0xC0000066, {"KOVAWsCoreSvr"}));
  EXPECT_EQ(2, sink.attempts);
  sink.refuse = false;
  EXPECT_TRUE(events.Report(0x40000001, {"again"}));
  EXPECT_EQ(1u, sink.records.size());
}

TEST(SystemEventLog, WritesWithoutARegisteredSource) {
  // Wine's ReportEventW prints the strings and succeeds; a source nobody registered works too.
  kova_events::SystemEventSink sink(L"kova_test_unregistered_source");
  const wchar_t* inserts[] = {L"one", L"two"};
  EXPECT_TRUE(sink.Write(EVENTLOG_INFORMATION_TYPE, 0x40000001, inserts, 2));
  EXPECT_TRUE(sink.Write(EVENTLOG_WARNING_TYPE, 0x80000064, inserts, 0));
}

// The source's registry key as written, read back through the registry.
struct SourceValues {
  bool present = false;
  DWORD file_type = 0;
  std::wstring file;
  DWORD types = 0;
};
SourceValues ReadSource(const std::wstring& source) {
  SourceValues values;
  HKEY key = nullptr;
  const std::wstring path = std::wstring(kova_events::kApplicationSourcesKey) + L"\\" + source;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return values;
  values.present = true;
  wchar_t file[1024] = {};
  DWORD bytes = sizeof file;
  RegQueryValueExW(key, L"EventMessageFile", nullptr, &values.file_type,
                   reinterpret_cast<BYTE*>(file), &bytes);
  values.file = file;
  DWORD type = 0;
  bytes = sizeof values.types;
  RegQueryValueExW(key, L"TypesSupported", nullptr, &type, reinterpret_cast<BYTE*>(&values.types),
                   &bytes);
  if (type != REG_DWORD) values.types = 0xFFFFFFFF;
  RegCloseKey(key);
  return values;
}

TEST(EventSourceRegistration, WritesTheMessageFileAndTypesAndRemovesThem) {
  const wchar_t* source = L"kova_test_source";
  kova_events::RemoveEventSourceRegistration(source);
  ASSERT_EQ(0u, kova_events::RegisterEventSourceFile(source, L"C:\\old\\KOVAWsSvrMonitor.exe"));
  ASSERT_EQ(0u, kova_events::RegisterEventSourceFile(source, L"C:\\new\\KOVAWsSvrMonitor.exe"));
  SourceValues values = ReadSource(source);
  ASSERT_TRUE(values.present);
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), values.file_type);
  EXPECT_EQ(L"C:\\new\\KOVAWsSvrMonitor.exe", values.file);  // the last registration wins
  EXPECT_EQ(7u, values.types);

  EXPECT_EQ(0u, kova_events::RemoveEventSourceRegistration(source));
  EXPECT_FALSE(ReadSource(source).present);
  EXPECT_EQ(0u, kova_events::RemoveEventSourceRegistration(source)) << "absent counts as removed";
}

TEST(EventSourceRegistration, RefusesBadInputWithAnErrorCode) {
  const std::wstring too_long(300, L'x');  // longer than a registry key name may be
  // A name of its own: CTest runs the other case, which registers its source, at the same time.
  const wchar_t* const kRefused = L"kova_test_source_refused";
  const struct {
    const char* name;
    const wchar_t* source;
    const wchar_t* file;
  } cases[] = {
      {"null source", nullptr, L"C:\\a.exe"},
      {"empty source", L"", L"C:\\a.exe"},
      {"null file", kRefused, nullptr},
      {"empty file", kRefused, L""},
      {"over-long source", too_long.c_str(), L"C:\\a.exe"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(0u, kova_events::RegisterEventSourceFile(c.source, c.file)) << c.name;
  }
  EXPECT_FALSE(ReadSource(kRefused).present);
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER),
            kova_events::RemoveEventSourceRegistration(nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER),
            kova_events::RemoveEventSourceRegistration(L""));
}

}  // namespace
