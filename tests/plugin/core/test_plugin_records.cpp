// The plug-in's Event Log records with a stand-in for the log: each condition recorded when its
// state changes and not again while it lasts, with its inserts; and the binding of a missing
// Nolvex.dll leaving its record once through the real binding code.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "nolvex_binding.h"
#include "plugin_events.h"
#include "plugin_records.h"
#include "recording_sink.h"

namespace {

using kova_test::RecordingSink;
using Inserts = std::vector<std::wstring>;
using Expected = std::vector<std::pair<DWORD, Inserts>>;

// Each test starts from reset record state with the fixture's sink installed, so that outcomes
// reported by an earlier test cannot change which records appear here.
class PluginRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetPluginRecordsForTest();
    PluginEvents().SetForTest(&sink, nullptr);
  }
  void TearDown() override {
    // The sink is uninstalled before the fixture and its `sink` member are destroyed, so the
    // events object is not left pointing at a destroyed member.
    PluginEvents().SetForTest(nullptr, nullptr);
    ResetPluginRecordsForTest();
  }
  // Reduces each sink record to its id and inserts, the form the expected tables use; the event
  // type is checked separately on `sink.records`.
  Expected Records() const {
    Expected out;
    for (const auto& r : sink.records) out.emplace_back(r.id, r.inserts);
    return out;
  }
  RecordingSink sink;
};

// Each case runs its reports from fresh state, and a record appears only when a report's outcome
// changes. For example, three kUrlEmpty reports and then kAccepted give two records. Accepted
// reports from fresh state give none, and the two report names are tracked apart.
TEST_F(PluginRecords, SyncReportsAreRecordedOncePerChangeOfState) {
  struct Step {
    const char* report;
    SyncOutcome outcome;
    const char* reason;
  };
  const SyncOutcome ok = SyncOutcome::kAccepted, empty = SyncOutcome::kUrlEmpty,
                    failed = SyncOutcome::kFailed;
  const struct {
    const char* name;
    std::vector<Step> steps;
    Expected records;
  } cases[] = {
      {"working", {{"SyncSocketState", ok, nullptr}, {"SyncSocketState", ok, nullptr}}, {}},
      {"address missing for a while",
       {{"SyncSocketState", empty, nullptr},
        {"SyncSocketState", empty, nullptr},
        {"SyncSocketState", empty, nullptr},
        {"SyncSocketState", ok, nullptr}},
       {{MSG_SYNC_URL_EMPTY, {L"SyncSocketState"}}, {MSG_SYNC_WORKS, {L"SyncSocketState"}}}},
      {"failing, working, failing",
       {{"SyncRegisterInfo", failed, "no answer came back"},
        {"SyncRegisterInfo", failed, "the answer could not be read"},
        {"SyncRegisterInfo", ok, nullptr},
        {"SyncRegisterInfo", failed, "the server did not accept it"}},
       {{MSG_SYNC_FAILED, {L"SyncRegisterInfo", L"no answer came back"}},
        {MSG_SYNC_WORKS, {L"SyncRegisterInfo"}},
        {MSG_SYNC_FAILED, {L"SyncRegisterInfo", L"the server did not accept it"}}}},
      {"from one failure to another",
       {{"SyncSocketState", empty, nullptr}, {"SyncSocketState", failed, "no answer came back"}},
       {{MSG_SYNC_URL_EMPTY, {L"SyncSocketState"}},
        {MSG_SYNC_FAILED, {L"SyncSocketState", L"no answer came back"}}}},
      {"two reports on their own",
       {{"SyncSocketState", empty, nullptr},
        {"SyncRegisterInfo", empty, nullptr},
        {"SyncSocketState", ok, nullptr},
        {"SyncRegisterInfo", empty, nullptr}},
       {{MSG_SYNC_URL_EMPTY, {L"SyncSocketState"}},
        {MSG_SYNC_URL_EMPTY, {L"SyncRegisterInfo"}},
        {MSG_SYNC_WORKS, {L"SyncSocketState"}}}},
  };
  for (const auto& c : cases) {
    // Both the record state and the sink are cleared, so each case's expected list counts only its
    // own steps.
    ResetPluginRecordsForTest();
    sink.records.clear();
    // A kFailed step's reason becomes the second insert. A repeated failure with a new reason is
    // not a change, so "the answer could not be read" never appears.
    for (const Step& step : c.steps) RecordSyncOutcome(step.report, step.outcome, step.reason);
    EXPECT_EQ(c.records, Records()) << c.name;
  }
  // The sink was cleared for each case, so this loop sees only the last case's records.
  for (const auto& r : sink.records) EXPECT_NE(EVENTLOG_ERROR_TYPE, r.type);
}

// An ok report from fresh state records nothing. Two identical stops give one record. A null
// reason while already stopped gives none. Each later change gives its own record.
TEST_F(PluginRecords, LogStoppingIsRecordedOnceThenItsReturnAndEachRepair) {
  const char* dir = "C:\\KOVAROOT\\KOVAlog\\KOVAWsCoreSvr\\";
  RecordLogChain(true, dir, "");
  RecordLogChain(false, dir, "clog-------folder C:\\KOVAROOT\\: a link");
  RecordLogChain(false, dir, "clog-------folder C:\\KOVAROOT\\: a link");
  RecordLogChain(false, dir, nullptr);
  RecordLogChain(true, dir, "");
  // A true report that carries a text is recorded as a repair, of warning type, with the text and
  // the insert "1".
  RecordLogChain(true, dir, "clog-------folder C:\\KOVAROOT\\: access list repaired");
  // A stop with a null reason is recorded with the fixed text "the folder cannot be held" as its
  // second insert.
  RecordLogChain(false, dir, nullptr);
  EXPECT_EQ((Expected{
                {MSG_LOG_STOPPED,
                 {L"C:\\KOVAROOT\\KOVAlog\\KOVAWsCoreSvr\\",
                  L"clog-------folder C:\\KOVAROOT\\: a link"}},
                {MSG_LOG_RESUMED, {L"C:\\KOVAROOT\\KOVAlog\\KOVAWsCoreSvr\\"}},
                {MSG_LOG_FOLDER_REPAIRED,
                 {L"clog-------folder C:\\KOVAROOT\\: access list repaired", L"1"}},
                {MSG_LOG_STOPPED,
                 {L"C:\\KOVAROOT\\KOVAlog\\KOVAWsCoreSvr\\", L"the folder cannot be held"}},
            }),
            Records());
  EXPECT_EQ(EVENTLOG_ERROR_TYPE, sink.records[0].type);
  EXPECT_EQ(EVENTLOG_INFORMATION_TYPE, sink.records[1].type);
  EXPECT_EQ(EVENTLOG_WARNING_TYPE, sink.records[2].type);
}

// Six calls give three records. The second not-loaded report, the repeated WS_FreeData report and
// the report with a null entry name add none. Each distinct entry name is recorded once.
TEST_F(PluginRecords, NolvexFailuresAreRecordedOnceWhileThePluginIsLoaded) {
  RecordNolvexNotLoaded("Nolvex.dll", ERROR_MOD_NOT_FOUND);
  RecordNolvexNotLoaded("Nolvex.dll", ERROR_MOD_NOT_FOUND);
  RecordNolvexEntryMissing("Nolvex.dll", "WS_FreeData", ERROR_PROC_NOT_FOUND);
  RecordNolvexEntryMissing("Nolvex.dll", "WS_DoCommand", ERROR_PROC_NOT_FOUND);
  RecordNolvexEntryMissing("Nolvex.dll", "WS_FreeData", ERROR_PROC_NOT_FOUND);
  RecordNolvexEntryMissing("Nolvex.dll", nullptr, ERROR_PROC_NOT_FOUND);
  ASSERT_EQ(3u, sink.records.size());
  EXPECT_EQ(static_cast<DWORD>(MSG_NOLVEX_NOT_LOADED), sink.records[0].id);
  ASSERT_EQ(3u, sink.records[0].inserts.size());
  EXPECT_EQ(L"Nolvex.dll", sink.records[0].inserts[0]);
  // The error code is written as eight hex digits with a 0x prefix. ERROR_MOD_NOT_FOUND gives
  // 0x0000007e. The third insert is only checked for being non-empty.
  EXPECT_EQ(L"0x0000007e", sink.records[0].inserts[1]);
  EXPECT_FALSE(sink.records[0].inserts[2].empty());
  EXPECT_EQ((Inserts{L"Nolvex.dll", L"WS_FreeData", L"0x0000007f"}), sink.records[1].inserts);
  EXPECT_EQ((Inserts{L"Nolvex.dll", L"WS_DoCommand", L"0x0000007f"}), sink.records[2].inserts);
  for (const auto& r : sink.records) EXPECT_EQ(EVENTLOG_ERROR_TYPE, r.type);
}

// The real binding returns 1 on each failing load but leaves one record for both calls.
TEST_F(PluginRecords, BindingAMissingNolvexDllLeavesOneRecordWithTheSystemsCode) {
  // No Nolvex.dll beside this test program or on the search path.
  EXPECT_EQ(1, LoadNolvexFunction());
  EXPECT_EQ(1, LoadNolvexFunction());
  ASSERT_EQ(1u, sink.records.size());
  EXPECT_EQ(static_cast<DWORD>(MSG_NOLVEX_NOT_LOADED), sink.records[0].id);
  ASSERT_EQ(3u, sink.records[0].inserts.size());
  EXPECT_EQ(L"Nolvex.dll", sink.records[0].inserts[0]);
  EXPECT_EQ(L"0x0000007e", sink.records[0].inserts[1]);
}

}  // namespace
