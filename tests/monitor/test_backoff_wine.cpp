// The restart back-off for real: the monitor twin runs as a service of Wine's manager and watches
// a substitute "KOVAWsCoreSvr" that reports running and ends one second later, every time. Its
// starts in 150 s are counted from the substitute's events file and printed; with its default
// RestartBackoff the monitor starts it far fewer times than every 5 s (about 29 starts), and
// writes the back-off record with the quick failures, the exit codes and the wait.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wine_fixture.h"
#include "wine_services.h"

namespace kova_monitor_test {
namespace {

using RestartBackoff = WineServicesTest;

// How long the starts are counted.
constexpr DWORD kCountingMs = 150000;
// Without back-off a start every 5 s: about 29 in 150 s (measured). With it: four at that pace,
// then waits of 10, 20 and 40 s, about 7 starts.
constexpr int kMostStarts = 12;

// True when the machine policy or the local setting sets RestartBackoff (the test needs the
// default).
bool RestartBackoffSet() {
  const wchar_t* const keys[] = {L"SOFTWARE\\Policies\\KOVA\\Monitor",
                                 L"SYSTEM\\CurrentControlSet\\Services\\KOVAWsSvrMonitor\\Parameters"};
  for (const wchar_t* key : keys) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened) !=
        ERROR_SUCCESS)
      continue;
    const LONG found = RegQueryValueExW(opened, L"RestartBackoff", nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(opened);
    if (found == ERROR_SUCCESS) return true;
  }
  return false;
}

TEST_F(RestartBackoff, AHostThatEndsASecondAfterEachStartIsStartedFarLessOften) {
  ASSERT_FALSE(RestartBackoffSet()) << "RestartBackoff is set in this prefix: not the default";
  ASSERT_TRUE(kova_test::FileExists(kChannelFile))
      << "the prefix's services were started without the eventlog channel (cmake/wine-prefix.sh)";
  const size_t offset = kova_test::ReadFileBytes(kChannelFile).size();
  ASSERT_TRUE(RegisterCore("--exit-after-ms 1000"));
  ASSERT_NE(0u, InstallAndStartMonitor());
  // The monitor's first attempt starts the host at once.
  ASSERT_TRUE(WaitForEvent(Events(), "process", 5000)) << "the host was never started";
  Sleep(kCountingMs);
  const int starts = CountEvents(Events(), "process");
  std::printf("starts of a host that ends 1 s after each start, in %lu s: %d\n",
              static_cast<unsigned long>(kCountingMs / 1000), starts);
  RecordProperty("starts_in_150_s", starts);
  EXPECT_LE(starts, kMostStarts);
  // The three quick failures at the old pace, and the start after the first wait.
  EXPECT_GE(starts, 5);

  // The record of the fourth quick failure: Wine prints a line with the record's ID, then one
  // line per string: the host, the count, the Win32 and the service-specific exit code the
  // substitute reported (ERROR_SERVICE_SPECIFIC_ERROR, 1), the 10 s wait, the times.
  const std::vector<std::string> lines = ChannelLinesAfter(offset);
  std::vector<std::string> inserts;
  for (size_t i = 0; i < lines.size() && inserts.empty(); ++i) {
    if (lines[i].find(":fixme:") == std::string::npos ||
        lines[i].find(",0x80000071,") == std::string::npos)
      continue;
    for (size_t k = i + 1; k < lines.size() && k <= i + 6; ++k) {
      const size_t at = lines[k].find(":warn:eventlog:ReportEventW ");
      if (at == std::string::npos) break;
      inserts.push_back(lines[k].substr(at + std::strlen(":warn:eventlog:ReportEventW ")));
    }
  }
  EXPECT_EQ((std::vector<std::string>{"L\"KOVAWsCoreSvr\"", "L\"4\"", "L\"1066\"", "L\"1\"",
                                      "L\"10\"", "L\"1\""}),
            inserts)
      << "the back-off record (0x80000071) and its strings";
}

}  // namespace
}  // namespace kova_monitor_test
