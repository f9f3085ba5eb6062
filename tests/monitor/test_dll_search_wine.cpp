// The monitor's first step restricts the DLL search to the system folder: a library planted
// beside the program (this test program stands in for it) no longer loads by its name.
#include <gtest/gtest.h>
#include <windows.h>

#include "command_line.h"
#include "test_util.h"
#include "wine_fixture.h"

namespace kova_monitor_test {
namespace {

constexpr char kProbe[] = "kova_dll_search_probe.dll";

using DllSearch = WineServicesTest;

TEST_F(DllSearch, AfterTheMonitorsEntryOnlyTheSystemFolderIsSearched) {
  // The probe lies beside this program and loads by its name before the entry runs.
  HMODULE before = LoadLibraryA(kProbe);
  ASSERT_NE(nullptr, before) << kProbe << " beside the test program does not load by its name";
  FreeLibrary(before);
  ASSERT_EQ(nullptr, GetModuleHandleA(kProbe));

  // A word that finds nothing to do here: the monitor is not installed.
  EXPECT_EQ(0, kova_monitor::monitor_main("KOVAWsSvrMonitor.exe -remove"));

  SetLastError(0);
  HMODULE after = LoadLibraryA(kProbe);
  const DWORD error = GetLastError();
  EXPECT_EQ(nullptr, after) << kProbe << " was loaded from the program's folder";
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), error);
  if (after) FreeLibrary(after);
  // The system folder is still searched.
  HMODULE system = LoadLibraryA("version.dll");
  EXPECT_NE(nullptr, system);
  if (system) FreeLibrary(system);
}

}  // namespace
}  // namespace kova_monitor_test
