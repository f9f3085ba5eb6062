// The choice of HOSTDIR and SKFDIR: a folder given on the command line is taken in a first
// installation and from an administrator; in a repair or feature change by anyone else it is
// ignored (said so in the log) and the installed version's folder kept.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "folder_choice.h"

namespace kova_setup {
namespace {

struct ChoiceCase {
  const char* name;
  bool maintenance;
  bool administrator;
  const wchar_t* given;
  const wchar_t* remembered;
  const wchar_t* found;
  bool remembered_before_found;
  const wchar_t* folder;   // what is chosen
  const wchar_t* ignored;  // "" or the start of the log line that says the given one was ignored
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ChooseFolderTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseFolderTest, TakesTheGivenFolderOnlyWhereItMay) {
  const ChoiceCase& c = GetParam();
  FolderRule rule{L"HOSTDIR",
                  c.given,
                  [&c] { return std::wstring(c.remembered); },
                  [&]() -> FoundFolder {
                    if (*c.found == L'\0') return {};
                    return {c.found, L"the machine"};
                  },
                  c.remembered_before_found,
                  L"nothing known"};
  const FolderChoice choice = ChooseFolder(rule, RunFacts{c.maintenance, c.administrator});
  EXPECT_EQ(std::wstring(c.folder), choice.folder);
  const std::wstring ignored = c.ignored;
  const bool says_ignored =
      !choice.log.empty() && choice.log.front().rfind(L"HOSTDIR \"", 0) == 0 &&
      choice.log.front().find(L"given on the command line is ignored") != std::wstring::npos;
  if (ignored.empty()) {
    EXPECT_FALSE(says_ignored) << testing::PrintToString(choice.log);
  } else {
    ASSERT_TRUE(says_ignored) << testing::PrintToString(choice.log);
    EXPECT_EQ(0u, choice.log.front().rfind(ignored, 0)) << testing::PrintToString(choice.log);
  }
  // The last line always says where the folder came from, or that none is known.
  ASSERT_FALSE(choice.log.empty());
  const std::wstring last = choice.log.back();
  if (choice.folder.empty()) {
    EXPECT_EQ(L"HOSTDIR: nothing known", last);
  } else {
    EXPECT_EQ(0u, last.rfind(L"HOSTDIR = " + choice.folder + L" (from ", 0)) << last;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseFolderTest,
    ::testing::Values(
        // A first installation or an upgrade (not maintenance) takes what it is given.
        ChoiceCase{"FirstInstallTakesGiven", false, false, L"C:\\Given", L"", L"C:\\Found\\", false,
                   L"C:\\Given\\", L""},
        ChoiceCase{"UpgradeTakesGivenOverRemembered", false, false, L"C:\\Given", L"C:\\Old\\",
                   L"C:\\Found\\", true, L"C:\\Given\\", L""},
        // Maintenance by an administrator takes it too.
        ChoiceCase{"RepairByAdministratorTakesGiven", true, true, L"C:\\Given\\", L"C:\\Old\\",
                   L"C:\\Found\\", false, L"C:\\Given\\", L""},
        // Maintenance by anyone else: ignored, the remembered folder kept.
        ChoiceCase{"RepairByUserKeepsRemembered", true, false, L"C:\\Users\\Public\\x\\",
                   L"C:\\Old\\", L"C:\\Found\\", false, L"C:\\Old\\",
                   L"HOSTDIR \"C:\\Users\\Public\\x\\\" given on the command line is ignored"},
        // ... and with nothing remembered (the feature is added now), what the machine shows.
        ChoiceCase{"FeatureAddedByUserTakesFound", true, false, L"C:\\Users\\Public\\x", L"",
                   L"C:\\Found", false, L"C:\\Found\\",
                   L"HOSTDIR \"C:\\Users\\Public\\x\" given on the command line is ignored"},
        ChoiceCase{"FeatureAddedByUserNothingKnown", true, false, L"C:\\Users\\Public\\x", L"", L"",
                   false, L"", L"HOSTDIR \"C:\\Users\\Public\\x\" given"},
        // Nothing given: remembered in maintenance, found first otherwise unless the rule says
        // the remembered one comes first.
        ChoiceCase{"RepairNothingGivenRemembered", true, false, L"", L"C:\\Old", L"C:\\Found\\",
                   false, L"C:\\Old\\", L""},
        ChoiceCase{"UpgradeNothingGivenFoundFirst", false, false, L"", L"C:\\Old\\", L"C:\\Found\\",
                   false, L"C:\\Found\\", L""},
        ChoiceCase{"UpgradeNothingGivenRememberedFirst", false, false, L"", L"C:\\Old\\",
                   L"C:\\Found\\", true, L"C:\\Old\\", L""},
        ChoiceCase{"UpgradeNothingFoundRemembered", false, false, L"", L"C:\\Old\\", L"", false,
                   L"C:\\Old\\", L""},
        ChoiceCase{"NothingAnywhere", false, true, L"", L"", L"", false, L"", L""}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova_setup
