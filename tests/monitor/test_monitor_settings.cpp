// The monitor's settings through the one table: defaults when nothing is set, values in range
// kept, values out of range clamped with a note naming the value, a wrong type or size or a
// failed read taken as not set with a note; and the records those notes and the settings in
// force leave.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "monitor_events.h"
#include "monitor_records.h"
#include "monitor_settings.h"
#include "recording_sink.h"

namespace {

using kova_monitor::MonitorSettings;
using kova_monitor::Setting;
using kova_monitor::SettingNote;

// Values by name; a name not here is not set.
class TableStore final : public kova_monitor::SettingsStore {
 public:
  struct Value {
    LONG error = ERROR_SUCCESS;
    DWORD type = REG_DWORD;
    std::vector<BYTE> data;
  };
  std::map<std::string, Value> values;
  std::vector<std::string> asked;

  void Dword(const char* name, DWORD value) {
    Value v;
    v.data.resize(sizeof value);
    std::memcpy(v.data.data(), &value, sizeof value);
    values[name] = v;
  }
  LONG Read(const char* name, DWORD& type, std::vector<BYTE>& data) override {
    asked.push_back(name);
    const auto it = values.find(name);
    if (it == values.end()) return ERROR_FILE_NOT_FOUND;
    if (it->second.error != ERROR_SUCCESS) return it->second.error;
    type = it->second.type;
    data = it->second.data;
    return ERROR_SUCCESS;
  }
};

TEST(MonitorSettings, NothingSetGivesTheDefaultsAndEverySettingIsAsked) {
  TableStore store;
  std::vector<SettingNote> notes;
  const MonitorSettings s = kova_monitor::ReadMonitorSettings(store, notes);
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(10u, s.Get(Setting::kProbePeriodSeconds));
  EXPECT_EQ(3u, s.Get(Setting::kProbeTimeoutSeconds));
  EXPECT_EQ(3u, s.Get(Setting::kProbeFailureThreshold));
  EXPECT_EQ(30u, s.Get(Setting::kHangStopWaitSeconds));
  EXPECT_EQ(0u, s.Get(Setting::kProbePort));
  EXPECT_EQ(1u, s.Get(Setting::kRestartBackoff));
  EXPECT_EQ((std::vector<std::string>{"ProbePeriodSeconds", "ProbeTimeoutSeconds",
                                      "ProbeFailureThreshold", "HangStopWaitSeconds", "ProbePort",
                                      "RestartBackoff"}),
            store.asked);
}

TEST(MonitorSettings, EachValueIsKeptClampedOrTakenAsNotSet) {
  enum Note { kNone, kClamped, kUnreadable };
  const struct {
    const char* name;
    Setting setting;
    TableStore::Value value;  // data empty: a DWORD `dword`
    DWORD dword;
    DWORD used;
    Note note;
  } cases[] = {
      {"ProbePeriodSeconds", Setting::kProbePeriodSeconds, {}, 60, 60, kNone},
      {"ProbePeriodSeconds", Setting::kProbePeriodSeconds, {}, 0, 0, kNone},  // off
      {"ProbePeriodSeconds", Setting::kProbePeriodSeconds, {}, 1, 5, kClamped},
      {"ProbePeriodSeconds", Setting::kProbePeriodSeconds, {}, 0xFFFFFFFFu, 3600, kClamped},
      {"ProbeTimeoutSeconds", Setting::kProbeTimeoutSeconds, {}, 4, 4, kNone},
      {"ProbeTimeoutSeconds", Setting::kProbeTimeoutSeconds, {}, 0, 1, kClamped},
      {"ProbeTimeoutSeconds", Setting::kProbeTimeoutSeconds, {}, 60, 4, kClamped},
      {"ProbeFailureThreshold", Setting::kProbeFailureThreshold, {}, 0, 1, kClamped},
      {"ProbeFailureThreshold", Setting::kProbeFailureThreshold, {}, 1000, 100, kClamped},
      {"HangStopWaitSeconds", Setting::kHangStopWaitSeconds, {}, 0, 1, kClamped},
      {"HangStopWaitSeconds", Setting::kHangStopWaitSeconds, {}, 120, 120, kNone},
      {"ProbePort", Setting::kProbePort, {}, 8080, 8080, kNone},
      {"ProbePort", Setting::kProbePort, {}, 0, 0, kNone},
      {"ProbePort", Setting::kProbePort, {}, 70000, 65535, kClamped},
      {"RestartBackoff", Setting::kRestartBackoff, {}, 0, 0, kNone},  // the old 5 s for ever
      {"RestartBackoff", Setting::kRestartBackoff, {}, 1, 1, kNone},
      {"RestartBackoff", Setting::kRestartBackoff, {}, 2, 1, kClamped},
      {"RestartBackoff", Setting::kRestartBackoff, {ERROR_SUCCESS, REG_SZ, {'0', 0, 0, 0}}, 0, 1,
       kUnreadable},
      // Wrong types and sizes, and a read that fails: the default, with a note.
      {"ProbePort", Setting::kProbePort, {ERROR_SUCCESS, REG_SZ, {'8', 0, '0', 0, 0, 0}}, 0, 0,
       kUnreadable},
      {"ProbePeriodSeconds", Setting::kProbePeriodSeconds,
       {ERROR_SUCCESS, REG_QWORD, {60, 0, 0, 0, 0, 0, 0, 0}}, 0, 10, kUnreadable},
      {"ProbePeriodSeconds", Setting::kProbePeriodSeconds,
       {ERROR_SUCCESS, REG_DWORD, {60, 0}}, 0, 10, kUnreadable},
      {"ProbePeriodSeconds", Setting::kProbePeriodSeconds,
       {ERROR_SUCCESS, REG_BINARY, {60, 0, 0, 0}}, 0, 10, kUnreadable},
      {"ProbePeriodSeconds", Setting::kProbePeriodSeconds,
       {ERROR_SUCCESS, REG_DWORD_BIG_ENDIAN, {0, 0, 0, 60}}, 0, 10, kUnreadable},
      {"HangStopWaitSeconds", Setting::kHangStopWaitSeconds, {ERROR_ACCESS_DENIED, 0, {}}, 0, 30,
       kUnreadable},
  };
  for (const auto& c : cases) {
    TableStore store;
    if (c.value.data.empty() && c.value.error == ERROR_SUCCESS) {
      store.Dword(c.name, c.dword);
    } else {
      store.values[c.name] = c.value;
    }
    std::vector<SettingNote> notes;
    const MonitorSettings s = kova_monitor::ReadMonitorSettings(store, notes);
    const std::string what = std::string(c.name) + " " + std::to_string(c.dword);
    EXPECT_EQ(c.used, s.Get(c.setting)) << what;
    if (c.note == kNone) {
      EXPECT_TRUE(notes.empty()) << what;
      continue;
    }
    ASSERT_EQ(1u, notes.size()) << what;
    EXPECT_STREQ(c.name, notes[0].row->name) << what;
    EXPECT_EQ(c.used, notes[0].used) << what;
    EXPECT_EQ(c.note == kClamped ? SettingNote::Kind::kClamped : SettingNote::Kind::kUnreadable,
              notes[0].kind)
        << what;
    if (c.note == kClamped) {
      EXPECT_EQ(c.dword, notes[0].read) << what;
    } else {
      EXPECT_FALSE(notes[0].what.empty()) << what;
    }
    // The other settings keep their defaults.
    for (size_t i = 0; i < kova_monitor::kSettingCount; ++i) {
      if (static_cast<Setting>(i) == c.setting) continue;
      EXPECT_EQ(kova_monitor::kMonitorSettings[i].default_value, s.values[i]) << what;
    }
  }
}

TEST(MonitorSettings, NotesLeaveOneRecordEachAndTheSettingsInForceOne) {
  TableStore store;
  store.Dword("ProbeTimeoutSeconds", 60);
  store.values["ProbePort"] = {ERROR_SUCCESS, REG_SZ, {'x', 0, 0, 0}};
  std::vector<SettingNote> notes;
  const MonitorSettings s = kova_monitor::ReadMonitorSettings(store, notes);
  kova_test::RecordingSink sink;
  kova_events::EventReporter events(L"KOVAWsSvrMonitor");
  events.SetForTest(&sink, nullptr);
  kova_monitor::RecordSettings(s, notes, events);
  ASSERT_EQ(3u, sink.records.size());
  EXPECT_EQ(static_cast<DWORD>(MSG_SETTING_CLAMPED), sink.records[0].id);
  EXPECT_EQ((std::vector<std::wstring>{L"ProbeTimeoutSeconds", L"60", L"1..4", L"4"}),
            sink.records[0].inserts);
  EXPECT_EQ(static_cast<DWORD>(MSG_SETTING_UNREADABLE), sink.records[1].id);
  EXPECT_EQ((std::vector<std::wstring>{L"ProbePort", L"type REG_SZ (1)", L"0"}),
            sink.records[1].inserts);
  EXPECT_EQ(static_cast<DWORD>(MSG_SETTINGS_IN_FORCE), sink.records[2].id);
  EXPECT_EQ((std::vector<std::wstring>{
                L"ProbePeriodSeconds=10, ProbeTimeoutSeconds=4, ProbeFailureThreshold=3, "
                L"HangStopWaitSeconds=30, ProbePort=none (the host's listening ports), "
                L"RestartBackoff=1"}),
            sink.records[2].inserts);
}

// The machine policy wins over the local setting value by value: a value the policy holds is
// taken (clamped like any) even where the local one differs, one it cannot use gives the default
// and not the local value, and one it lacks comes from the local setting. The records name what
// came from the policy.
TEST(MonitorSettings, APolicyValueWinsOverTheLocalOneAndTheRecordsSaySo) {
  TableStore policy;
  TableStore local;
  policy.Dword("ProbePeriodSeconds", 30);
  local.Dword("ProbePeriodSeconds", 60);
  policy.Dword("ProbeTimeoutSeconds", 9);  // clamped to 4
  local.Dword("ProbeTimeoutSeconds", 2);
  policy.values["HangStopWaitSeconds"] = {ERROR_SUCCESS, REG_SZ, {'5', 0}};
  local.Dword("HangStopWaitSeconds", 5);
  local.Dword("ProbePort", 8080);
  policy.Dword("RestartBackoff", 0);
  local.Dword("RestartBackoff", 1);
  std::vector<SettingNote> notes;
  const MonitorSettings s = kova_monitor::ReadMonitorSettings(policy, local, notes);
  EXPECT_EQ(30u, s.Get(Setting::kProbePeriodSeconds));
  EXPECT_EQ(4u, s.Get(Setting::kProbeTimeoutSeconds));
  EXPECT_EQ(3u, s.Get(Setting::kProbeFailureThreshold));
  EXPECT_EQ(30u, s.Get(Setting::kHangStopWaitSeconds)) << "the default, not the local 5";
  EXPECT_EQ(8080u, s.Get(Setting::kProbePort));
  EXPECT_EQ(0u, s.Get(Setting::kRestartBackoff)) << "the policy's 0, not the local 1";
  EXPECT_EQ(kova_monitor::kSettingCount, policy.asked.size()) << "every value asked of the policy";

  kova_test::RecordingSink sink;
  kova_events::EventReporter events(L"KOVAWsSvrMonitor");
  events.SetForTest(&sink, nullptr);
  kova_monitor::RecordSettings(s, notes, events);
  ASSERT_EQ(3u, sink.records.size());
  EXPECT_EQ((std::vector<std::wstring>{L"ProbeTimeoutSeconds (policy)", L"9", L"1..4", L"4"}),
            sink.records[0].inserts);
  EXPECT_EQ((std::vector<std::wstring>{L"HangStopWaitSeconds (policy)", L"type REG_SZ (1)", L"30"}),
            sink.records[1].inserts);
  EXPECT_EQ((std::vector<std::wstring>{
                L"ProbePeriodSeconds=30 (policy), ProbeTimeoutSeconds=4 (policy), "
                L"ProbeFailureThreshold=3, HangStopWaitSeconds=30 (policy), ProbePort=8080, "
                L"RestartBackoff=0 (a restart every 5 s, no back-off) (policy)"}),
            sink.records[2].inserts);
}

}  // namespace

namespace {

// The registry's side, in the test's own prefix: the Parameters key under the monitor's service
// key, made for the test and removed after it.
class RegistrySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, kova_monitor::kParametersKey, 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &key_, nullptr));
  }
  void TearDown() override {
    if (key_) RegCloseKey(key_);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kova_monitor::kParametersKey);
  }
  void Set(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size));
  }
  HKEY key_ = nullptr;
};

TEST_F(RegistrySettings, ValuesAreReadWithTheirTypeAndAnOverlongOneIsNotTakenForASetting) {
  const DWORD port = 8080;
  Set("ProbePort", REG_DWORD, &port, sizeof port);
  Set("ProbePeriodSeconds", REG_SZ, "60", 3);
  const BYTE long_value[40] = {1};
  Set("HangStopWaitSeconds", REG_DWORD, long_value, sizeof long_value);  // a DWORD of 40 bytes
  std::vector<SettingNote> notes;
  kova_monitor::RegistrySettingsStore store;
  const MonitorSettings s = kova_monitor::ReadMonitorSettings(store, notes);
  EXPECT_EQ(8080u, s.Get(Setting::kProbePort));
  EXPECT_EQ(10u, s.Get(Setting::kProbePeriodSeconds));
  EXPECT_EQ(30u, s.Get(Setting::kHangStopWaitSeconds));
  EXPECT_EQ(3u, s.Get(Setting::kProbeTimeoutSeconds));
  ASSERT_EQ(2u, notes.size());
  EXPECT_STREQ("ProbePeriodSeconds", notes[0].row->name);
  EXPECT_EQ("type REG_SZ (1)", notes[0].what);
  EXPECT_STREQ("HangStopWaitSeconds", notes[1].row->name);
  EXPECT_EQ(SettingNote::Kind::kUnreadable, notes[1].kind);
}

TEST(RegistrySettingsWithoutKey, NoKeyMeansNotSet) {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kova_monitor::kParametersKey);
  kova_monitor::RegistrySettingsStore store;
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, store.Read("ProbePort", type, data));
}

}  // namespace
