// The monitor's Event Log source and records against Wine: "-install" and "-remove" write and
// remove the source's registration, and the monitor running as a real service reports its
// warnings, which Wine prints on the eventlog debug channel of the prefix's services (see
// cmake/wine-prefix.sh: C:\eventlog-channel.txt).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"
#include "wine_fixture.h"
#include "wine_services.h"

namespace kova_monitor_test {
namespace {

constexpr wchar_t kSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\KOVAWsSvrMonitor";

struct SourceRegistration {
  bool present = false;
  std::wstring file;
  DWORD file_type = 0;
  DWORD types = 0;
};

SourceRegistration ReadSource() {
  SourceRegistration source;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return source;
  source.present = true;
  wchar_t file[2048] = {};
  DWORD bytes = sizeof file - sizeof file[0];
  RegQueryValueExW(key, L"EventMessageFile", nullptr, &source.file_type,
                   reinterpret_cast<BYTE*>(file), &bytes);
  source.file = file;
  bytes = sizeof source.types;
  RegQueryValueExW(key, L"TypesSupported", nullptr, nullptr, reinterpret_cast<BYTE*>(&source.types),
                   &bytes);
  RegCloseKey(key);
  return source;
}

// Writes a registration of the source naming another file, as an older install would leave.
bool PlantStaleSource() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  const wchar_t stale[] = L"C:\\old\\KOVAWsSvrMonitor.exe";
  const bool ok = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                                 reinterpret_cast<const BYTE*>(stale), sizeof stale) == 0;
  RegCloseKey(key);
  return ok;
}

std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());  // the test's paths are ASCII
}

using EventSource = WineServicesTest;

TEST_F(EventSource, InstallRegistersTheSourceWithThisFileAndRemoveRemovesIt) {
  ASSERT_TRUE(PlantStaleSource());
  ASSERT_EQ("install ok.", Monitor(" -install").out);
  const SourceRegistration source = ReadSource();
  ASSERT_TRUE(source.present);
  EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), source.file_type);
  EXPECT_EQ(0, _wcsicmp(Widen(MonitorExe()).c_str(), source.file.c_str())) << MonitorExe();
  EXPECT_EQ(7u, source.types);  // error, warning, information

  ASSERT_EQ("remove ok.", Monitor(" -remove").out);
  EXPECT_FALSE(ReadSource().present);
  EXPECT_TRUE(WaitForServiceGone(kMonitor, 2000));
  // Nothing left to remove: still fine.
  EXPECT_EQ("remove ok.", Monitor(" -remove").out);
}

// Polls the channel file until a warning line carries `text`; false after `timeout_ms`.
bool WaitForWarning(size_t offset, const std::string& text, DWORD timeout_ms) {
  return WaitForChannelLine(offset, {":warn:eventlog:", text}, timeout_ms);
}

TEST_F(EventSource, DisabledAndStoppedHostLeavesTheTwoWarningsOfTheRunningMonitor) {
  ASSERT_TRUE(kova_test::FileExists(kChannelFile))
      << "the prefix's services were started without the eventlog channel (cmake/wine-prefix.sh)";
  const size_t offset = kova_test::ReadFileBytes(kChannelFile).size();
  // The host runs before the monitor comes: its first attempt finds nothing to report.
  ASSERT_TRUE(RegisterCore());
  ASSERT_EQ(0u, StartByName(kCore));
  ASSERT_TRUE(WaitForServiceState(kCore, SERVICE_RUNNING, 3000));
  ASSERT_NE(0u, InstallAndStartMonitor());
  // Without its registration the source still reports.
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey));

  ASSERT_TRUE(SetStartType(kCore, SERVICE_DISABLED));
  ASSERT_EQ(0u, SendStop(kCore));
  ASSERT_TRUE(WaitForServiceState(kCore, SERVICE_STOPPED, 3000));
  ASSERT_TRUE(WaitForServiceState(kCore, SERVICE_RUNNING, 5000 + 3000));

  EXPECT_TRUE(WaitForWarning(offset, "L\"disabled (4)\"", 2000));
  EXPECT_TRUE(WaitForWarning(offset, " s ago\"", 2000));
  // One record each. (The probe's own record that no port has answered since the host started
  // names the host too: it is not one of these two.)
  int reenabled = 0;
  int restarted = 0;
  for (const std::string& line : ChannelLinesAfter(offset)) {
    if (line.find(":warn:eventlog:") == std::string::npos) continue;
    if (line.find("L\"disabled (4)\"") != std::string::npos) ++reenabled;
    if (line.find(" s ago\"") != std::string::npos) ++restarted;
  }
  EXPECT_EQ(1, reenabled) << "one per warning";
  EXPECT_EQ(1, restarted) << "one per warning";
  // Their IDs, from the line Wine writes before each record's strings.
  std::string ids;
  for (const std::string& line : ChannelLinesAfter(offset)) {
    if (line.find("ReportEventW") != std::string::npos && line.find(":fixme:") != std::string::npos)
      ids += line + "\n";
  }
  EXPECT_NE(std::string::npos, ids.find(",0x80000064,")) << ids;
  EXPECT_NE(std::string::npos, ids.find(",0x80000065,")) << ids;
}

}  // namespace
}  // namespace kova_monitor_test
