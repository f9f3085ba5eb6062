// Where -install may register the monitor from: the chain from the executable up to the root,
// fed with descriptors as SDDL and attributes (reparse points), and what the command prints and
// registers for each outcome (an unsafe location, a registration for another file, another spelling
// of this file).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "command_line.h"
#include "fake_location.h"
#include "fake_scm.h"
#include "install_location.h"

namespace kova_monitor_test {
namespace {

using kova_monitor::CheckInstallLocation;
using kova_monitor::CommandResult;
using kova_monitor::MonitorCommand;
using kova_monitor::RunCommand;
using kova_service_test::FakeScm;
using kova_service_test::FakeScmTest;

// The two folders between kInstalledExe and C:\Program Files; a case that changes one of them
// expects the walk to stop there, so its reads end with that folder.
constexpr char kMonitorFolder[] = "C:\\Program Files\\KOVA\\Monitor";
constexpr char kKovaFolder[] = "C:\\Program Files\\KOVA";

// The whole chain of kInstalledExe, in the order it is read.
const std::vector<std::string> kInstalledReads = {kInstalledExe, kMonitorFolder, kKovaFolder,
                                                  "C:\\Program Files", "C:\\"};

// One walk of CheckInstallLocation: the descriptors the fake serves, the reason expected, and the
// objects expected to be read, in order, up to the one refused (or the whole chain when safe).
struct ChainCase {
  const char* name;
  std::string path;
  // An empty descriptor here is not served as SDDL: the test turns it into a read that fails with
  // access denied for that path.
  std::map<std::string, std::string> changes;  // descriptors replacing the installed chain's
  std::string reason;                          // "" when the location is safe
  std::vector<std::string> reads;
  // The empty string in one case makes location.Account() empty, so the test passes a null account
  // and only the built-in accounts are trusted.
  const char* account = KOVA_TEST_INSTALLER;
  // Compared against FILE_ATTRIBUTE_REPARSE_POINT by the check; the reason prints them as hex,
  // 0x410 for a linked folder (0x10 | 0x400) and 0x420 for a linked file (0x20 | 0x400).
  std::map<std::string, DWORD> attributes = {};  // as the handle shows them; none when not listed
};

// Attributes of a junction or mount point (a folder), and of a symbolic link to a file.
constexpr DWORD kLinkedFolder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
constexpr DWORD kLinkedFile = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT;
// Each link reason is the object's path, this text, the attributes in eight hex digits, then ")".
constexpr char kLinkWhy[] = ": a junction, mount point or symbolic link (attributes ";

// Lets gtest print only the case name when a parameterized case fails, rather than dumping every
// field.
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

// A descriptor of the installed folder with one entry added.
std::string FolderWith(const std::string& entry) { return kInstalledFolderSddl + entry; }

// Each expected reason names the first object, walking from the file up to the root, that fails.
// The rights printed are only part of the mask granted: 0x1201bf for BU on the program reports
// 0x00000116, and the same grant on a folder above is harmless. Which rights count depends on
// position: the default drive-root descriptor passes as a folder above (first case) but is refused
// with 0x00000004 once the root is the program's own folder. In the doubled-backslash case the
// empty segment is skipped, so kKovaFolder is read once and the walk goes on to C:\.
const ChainCase kChainCases[] = {
    {"program_files_as_installed", kInstalledExe, {}, "", kInstalledReads},
    {"folder_made_under_drive_root",
     "C:\\KOVA\\KOVAWsSvrMonitor.exe",
     {{"C:\\KOVA\\KOVAWsSvrMonitor.exe", kUnderDriveRootFileSddl},
      {"C:\\KOVA", kUnderDriveRootFolderSddl}},
     "C:\\KOVA\\KOVAWsSvrMonitor.exe: account S-1-5-11 may use rights 0x00010116",
     {"C:\\KOVA\\KOVAWsSvrMonitor.exe"}},
    {"folder_made_under_drive_root_file_repaired",
     "C:\\KOVA\\KOVAWsSvrMonitor.exe",
     {{"C:\\KOVA\\KOVAWsSvrMonitor.exe", kInstalledFileSddl},
      {"C:\\KOVA", kUnderDriveRootFolderSddl}},
     "C:\\KOVA: account S-1-5-11 may use rights 0x00010116",
     {"C:\\KOVA\\KOVAWsSvrMonitor.exe", "C:\\KOVA"}},
    {"program_written_by_users",
     kInstalledExe,
     {{kInstalledExe, std::string(kInstalledFileSddl) + "(A;;0x1201bf;;;BU)"}},
     std::string(kInstalledExe) + ": account S-1-5-32-545 may use rights 0x00000116",
     {kInstalledExe}},
    {"file_added_beside_the_program",
     kInstalledExe,
     {{kMonitorFolder, FolderWith("(A;;0x1200ab;;;BU)")}},
     std::string(kMonitorFolder) + ": account S-1-5-32-545 may use rights 0x00000002",
     {kInstalledExe, kMonitorFolder}},
    {"folder_added_beside_the_program",
     kInstalledExe,
     {{kMonitorFolder, FolderWith("(A;;0x4;;;WD)")}},
     std::string(kMonitorFolder) + ": account S-1-1-0 may use rights 0x00000004",
     {kInstalledExe, kMonitorFolder}},
    {"entries_added_in_a_folder_above_are_harmless",
     kInstalledExe,
     {{kKovaFolder, FolderWith("(A;;0x1201bf;;;BU)")}},
     "",
     kInstalledReads},
    {"delete_child_in_a_folder_above",
     kInstalledExe,
     {{kKovaFolder, FolderWith("(A;;0x1200e9;;;BU)")}},
     std::string(kKovaFolder) + ": account S-1-5-32-545 may use rights 0x00000040",
     {kInstalledExe, kMonitorFolder, kKovaFolder}},
    {"delete_of_a_folder_above",
     kInstalledExe,
     {{"C:\\Program Files", std::string(kProgramFilesSddl) + "(A;;SD;;;WD)"}},
     "C:\\Program Files: account S-1-1-0 may use rights 0x00010000",
     {kInstalledExe, kMonitorFolder, kKovaFolder, "C:\\Program Files"}},
    {"permissions_of_a_folder_above",
     kInstalledExe,
     {{kKovaFolder, FolderWith("(A;;WD;;;BU)")}},
     std::string(kKovaFolder) + ": account S-1-5-32-545 may use rights 0x00040000",
     {kInstalledExe, kMonitorFolder, kKovaFolder}},
    {"owner_of_a_folder_above",
     kInstalledExe,
     {{kKovaFolder, FolderWith("(A;;WO;;;AU)")}},
     std::string(kKovaFolder) + ": account S-1-5-11 may use rights 0x00080000",
     {kInstalledExe, kMonitorFolder, kKovaFolder}},
    {"drive_root_owned_by_a_user",
     kInstalledExe,
     {{"C:\\", "O:" KOVA_TEST_OTHER_USER "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"}},
     "C:\\: owned by " KOVA_TEST_OTHER_USER,
     kInstalledReads},
    {"program_owned_and_written_by_the_installer",
     kInstalledExe,
     {{kInstalledExe, "O:" KOVA_TEST_INSTALLER "D:(A;;FA;;;" KOVA_TEST_INSTALLER ")(A;;FA;;;SY)"}},
     "",
     kInstalledReads},
    {"installer_unknown_trusts_only_the_built_in_accounts",
     kInstalledExe,
     {{kInstalledExe, "O:" KOVA_TEST_INSTALLER "D:(A;;FA;;;" KOVA_TEST_INSTALLER ")(A;;FA;;;SY)"}},
     std::string(kInstalledExe) + ": owned by " KOVA_TEST_INSTALLER,
     {kInstalledExe},
     ""},
    {"program_without_an_access_list",
     kInstalledExe,
     {{kInstalledExe, "O:BA"}},
     std::string(kInstalledExe) + ": no access list: everyone may change it",
     {kInstalledExe}},
    {"program_in_the_drive_root",
     "C:\\KOVAWsSvrMonitor.exe",
     {{"C:\\KOVAWsSvrMonitor.exe", kInstalledFileSddl}},
     "C:\\: account S-1-5-11 may use rights 0x00000004",
     {"C:\\KOVAWsSvrMonitor.exe", "C:\\"}},
    {"share_path_walks_up_to_the_share",
     "\\\\srv\\share\\KOVA\\KOVAWsSvrMonitor.exe",
     {{"\\\\srv\\share\\KOVA\\KOVAWsSvrMonitor.exe", kInstalledFileSddl},
      {"\\\\srv\\share\\KOVA", kInstalledFolderSddl},
      {"\\\\srv\\share\\", kInstalledFolderSddl}},
     "",
     {"\\\\srv\\share\\KOVA\\KOVAWsSvrMonitor.exe", "\\\\srv\\share\\KOVA", "\\\\srv\\share\\"}},
    {"long_path_prefix_walks_up_to_the_drive",
     "\\\\?\\C:\\KOVA\\KOVAWsSvrMonitor.exe",
     {{"\\\\?\\C:\\KOVA\\KOVAWsSvrMonitor.exe", kInstalledFileSddl},
      {"\\\\?\\C:\\KOVA", kInstalledFolderSddl},
      {"\\\\?\\C:\\", kDriveRootSddl}},
     "",
     {"\\\\?\\C:\\KOVA\\KOVAWsSvrMonitor.exe", "\\\\?\\C:\\KOVA", "\\\\?\\C:\\"}},
    {"doubled_backslash_reads_each_folder_once",
     "C:\\Program Files\\KOVA\\\\Monitor\\KOVAWsSvrMonitor.exe",
     {{"C:\\Program Files\\KOVA\\\\Monitor\\KOVAWsSvrMonitor.exe", kInstalledFileSddl},
      {"C:\\Program Files\\KOVA\\\\Monitor", kInstalledFolderSddl}},
     "",
     {"C:\\Program Files\\KOVA\\\\Monitor\\KOVAWsSvrMonitor.exe",
      "C:\\Program Files\\KOVA\\\\Monitor", kKovaFolder, "C:\\Program Files", "C:\\"}},
    {"folder_that_cannot_be_read",
     kInstalledExe,
     {{kKovaFolder, ""}},  // see the test: read fails with access denied
     std::string(kKovaFolder) + ": its security cannot be read, error 0x00000005",
     {kInstalledExe, kMonitorFolder, kKovaFolder}},
    // A user's junction in the drive root pointing into an administrators-only folder: what the
    // handle reads through it is safe, but the user may point it elsewhere afterwards.
    {"users_junction_into_an_administrators_folder",
     "C:\\KOVA\\KOVAWsSvrMonitor.exe",
     {{"C:\\KOVA\\KOVAWsSvrMonitor.exe", kInstalledFileSddl}, {"C:\\KOVA", kInstalledFolderSddl}},
     std::string("C:\\KOVA") + kLinkWhy + "0x00000410)",
     {"C:\\KOVA\\KOVAWsSvrMonitor.exe", "C:\\KOVA"},
     KOVA_TEST_INSTALLER,
     {{"C:\\KOVA", kLinkedFolder}}},
    {"mount_point_as_the_programs_folder",
     kInstalledExe,
     {},
     std::string(kMonitorFolder) + kLinkWhy + "0x00000410)",
     {kInstalledExe, kMonitorFolder},
     KOVA_TEST_INSTALLER,
     {{kMonitorFolder, kLinkedFolder}}},
    {"junction_as_a_folder_above",
     kInstalledExe,
     {},
     std::string(kKovaFolder) + kLinkWhy + "0x00000410)",
     {kInstalledExe, kMonitorFolder, kKovaFolder},
     KOVA_TEST_INSTALLER,
     {{kKovaFolder, kLinkedFolder}}},
    {"symbolic_link_as_the_program",
     kInstalledExe,
     {},
     std::string(kInstalledExe) + kLinkWhy + "0x00000420)",
     {kInstalledExe},
     KOVA_TEST_INSTALLER,
     {{kInstalledExe, kLinkedFile}}},
};

// Parameterized over kChainCases by INSTANTIATE_TEST_SUITE_P below.
class InstallChain : public ::testing::TestWithParam<ChainCase> {};

// Builds a FakeLocation from the case, runs the check once and compares the verdict, the reason
// and the exact order of reads.
TEST_P(InstallChain, RefusesTheFirstObjectAnotherAccountMayChange) {
  const ChainCase& c = GetParam();
  FakeLocation location;
  for (const auto& change : c.changes) {
    if (change.second.empty()) {
      // An empty descriptor in the case stands for a security read that fails; the expected reason
      // then carries error 0x00000005.
      location.read_errors[change.first] = ERROR_ACCESS_DENIED;
    } else {
      location.sddl[change.first] = change.second;
    }
  }
  location.account = c.account;
  location.attributes = c.attributes;
  // Kept alive in a local so the pointer passed below stays valid for the whole call.
  const std::vector<unsigned char> account = location.Account();
  // Preset so that a failure message shows whether the check wrote a reason at all.
  std::string reason = "untouched";
  // const_cast only because the check takes a non-const pointer; the account bytes come from the
  // fake.
  const bool safe = CheckInstallLocation(
      location, c.path, account.empty() ? nullptr : const_cast<unsigned char*>(account.data()),
      reason);
  // The reason is compared only for refusals; a safe walk may leave it as it likes.
  EXPECT_EQ(c.reason.empty(), safe) << reason;
  if (!c.reason.empty()) {
    EXPECT_EQ(c.reason, reason);
  }
  // Proves both the order of the walk and that it stops at the first refused object: nothing above
  // it is read.
  EXPECT_EQ(c.reads, location.reads);
}

// Case names become the test names, so each must be unique and use only letters, digits and
// underscores, as all of them do.
INSTANTIATE_TEST_SUITE_P(Sddl, InstallChain, ::testing::ValuesIn(kChainCases),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                           return std::string(info.param.name);
                         });

// Relative, drive-relative, rooted without a drive, bare roots, trailing backslashes, a server
// without a share and an empty share segment are each refused with the same reason and without any
// read.
TEST(InstallChainPaths, WhatIsNoFullPathToAFileIsRefusedUnread) {
  for (const char* path : {"", "KOVAWsSvrMonitor.exe", "KOVA\\KOVAWsSvrMonitor.exe",
                           "C:KOVAWsSvrMonitor.exe", "C:\\", "C:\\KOVA\\", "\\\\srv\\share\\",
                           "\\\\srv\\\\x.exe", "\\\\srv", "\\KOVA\\KOVAWsSvrMonitor.exe"}) {
    FakeLocation location;
    std::string reason;
    EXPECT_FALSE(CheckInstallLocation(location, path, nullptr, reason)) << path;
    EXPECT_EQ(std::string(path) + ": not a full path to a file", reason);
    EXPECT_TRUE(location.reads.empty()) << path;
  }
}

// -install as the program runs it: what it prints, what it returns, what reaches the manager.
class InstallCommand : public FakeScmTest {
 protected:
  // The same fake manager is passed for both manager parameters; with a default FakeLocation the
  // program's own path is kInstalledExe, as SafeLocationRegistersThePathTheSystemReports expects.
  CommandResult Install() { return RunCommand(MonitorCommand::kInstall, scm, scm, location); }
  FakeLocation location;
};

TEST_F(InstallCommand, UnsafeLocationIsRefusedBeforeTheManagerIsAsked) {
  // A program under a folder made in the drive root: the file passes, its folder grants
  // Authenticated Users rights, so the walk stops there.
  location.own_path = "C:\\KOVA\\KOVAWsSvrMonitor.exe";
  location.sddl = {{"C:\\KOVA\\KOVAWsSvrMonitor.exe", kInstalledFileSddl},
                   {"C:\\KOVA", kUnderDriveRootFolderSddl},
                   {"C:\\", kDriveRootSddl}};
  const CommandResult result = Install();
  // The refusal is printed as "install refused, " + reason + "." and exits with 1.
  EXPECT_EQ("install refused, C:\\KOVA: account S-1-5-11 may use rights 0x00010116.", result.text);
  EXPECT_EQ(1, result.exit_code);
  // The location is checked before the manager is opened: no call reaches it.
  EXPECT_TRUE(scm.calls.empty());
}

TEST_F(InstallCommand, SafeLocationRegistersThePathTheSystemReports) {
  const CommandResult result = Install();
  EXPECT_EQ("install ok.", result.text);
  EXPECT_EQ(0, result.exit_code);
  ASSERT_EQ(1u, scm.created.size());
  // The registered image path is the own path wrapped in quotes, which keeps the space in Program
  // Files from splitting it.
  EXPECT_EQ("\"" + std::string(kInstalledExe) + "\"", scm.created[0].image_path);
  EXPECT_EQ(kInstalledReads, location.reads);
}

// An existing service whose image names another file is left as it is: nothing is created and the
// old path survives.
TEST_F(InstallCommand, RegistrationForAnotherFileIsReportedAndKept) {
  const std::string old = "\"D:\\Old Place\\KOVAWsSvrMonitor.exe\"";
  scm.services["KOVAWsSvrMonitor"].image_path = old;
  const CommandResult result = Install();
  EXPECT_EQ("install failed, KOVAWsSvrMonitor is registered for " + old + ".", result.text);
  EXPECT_EQ(1, result.exit_code);
  EXPECT_TRUE(scm.created.empty());
  EXPECT_EQ(old, scm.services["KOVAWsSvrMonitor"].image_path);
}

// The exact quoted path, a different letter case and the unquoted form are accepted without asking
// the file system; only the short-name spelling needs the location to report both texts as one
// file.
TEST_F(InstallCommand, RegistrationForThisFileIsOkHoweverItIsSpelt) {
  struct Case {
    std::string registered;
    bool same_file;  // the file system says both texts name one file
  };
  for (const Case& c : {Case{"\"" + std::string(kInstalledExe) + "\"", false},
                        Case{"\"c:\\program files\\kova\\monitor\\kovawssvrmonitor.EXE\"", false},
                        Case{"C:\\Program Files\\KOVA\\Monitor\\KOVAWsSvrMonitor.exe", false},
                        Case{"C:\\PROGRA~1\\KOVA\\Monitor\\KOVAWS~1.EXE", true}}) {
    // A fresh manager and location per case, so no registration or open handle carries over
    // between spellings.
    FakeScm fresh;
    fresh.services["KOVAWsSvrMonitor"].image_path = c.registered;
    FakeLocation here;
    if (c.same_file) here.same_files.push_back({c.registered, kInstalledExe});
    const CommandResult result = RunCommand(MonitorCommand::kInstall, fresh, fresh, here);
    EXPECT_EQ("install ok.", result.text) << c.registered;
    EXPECT_EQ(0, result.exit_code) << c.registered;
    EXPECT_TRUE(fresh.created.empty()) << c.registered;
    // Every handle opened on the fake manager while checking the existing registration must be
    // closed again.
    EXPECT_EQ(0u, fresh.OpenHandles());
  }
}

TEST_F(InstallCommand, OwnPathThatCannotBeReadFailsWithItsError) {
  // ERROR_INSUFFICIENT_BUFFER is 122, printed as 0x0000007a; the command stops before reading any
  // descriptor or calling the manager.
  location.own_path_error = ERROR_INSUFFICIENT_BUFFER;
  const CommandResult result = Install();
  EXPECT_EQ("install failed, error 0x0000007a.", result.text);
  EXPECT_EQ(1, result.exit_code);
  EXPECT_TRUE(scm.calls.empty());
  EXPECT_TRUE(location.reads.empty());
}

}  // namespace
}  // namespace kova_monitor_test
