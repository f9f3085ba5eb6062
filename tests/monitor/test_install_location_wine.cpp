// -install run for real: from folders that Wine reports as writable by everyone (the program's
// folder, a folder above it, the program itself), or through a link, it registers nothing;
// from the folders a normal installation uses it registers. Wine keeps no access lists: an access
// list that gives Everyone Modify sets the "others" mode bits, which Wine reads back as Everyone
// write.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "test_util.h"
#include "unix_link.h"
#include "wine_fixture.h"
#include "wine_services.h"
#include "writer_check.h"

namespace kova_monitor_test {
namespace {

class InstallLocation : public WineServicesTest {
 protected:
  void TearDown() override {
    links_.RemoveAll();
    WineServicesTest::TearDown();
  }
  kova_test::PlantedLinks links_;
};

// Gives Everyone Modify on a file or folder; SYSTEM and this account keep full control (Wine
// turns a list without this account into mode 000).
bool OpenToEveryone(const std::string& path) {
  const std::vector<unsigned char> self = kova::CurrentUserSid();
  char* self_text = nullptr;
  if (self.empty() ||
      !ConvertSidToStringSidA(const_cast<unsigned char*>(self.data()), &self_text)) {
    return false;
  }
  const std::string sddl =
      std::string("D:(A;;FA;;;SY)(A;;FA;;;") + self_text + ")(A;;0x1301bf;;;WD)";
  LocalFree(self_text);
  return kova_test::SetAccessList(path, sddl);
}

// Does the access list Wine reports now let Everyone write data (add a file, for a folder)?
bool EveryoneMayWrite(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
  bool writes = false;
  for (DWORD i = 0; dacl != nullptr && everyone != nullptr && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) break;
    if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && (ace->Mask & FILE_WRITE_DATA) &&
        EqualSid(&ace->SidStart, everyone)) {
      writes = true;
    }
  }
  FreeSid(everyone);
  LocalFree(sd);
  return writes;
}

// A copy of the monitor in `folder` (made with the folders above it that are missing, under
// `top`); `top` is removed with everything in it afterwards.
class CopyIn {
 public:
  CopyIn(const std::string& top, const std::string& folder)
      : top_(top), exe_(folder + "\\KOVAWsSvrMonitor.exe") {
    kova_test::RemoveTree(top_);
    for (size_t at = top_.size(); at != std::string::npos; at = folder.find('\\', at + 1)) {
      CreateDirectoryA(folder.substr(0, at).c_str(), nullptr);
    }
    CreateDirectoryA(folder.c_str(), nullptr);
    copied_ = kova_test::CopyFileTo(MonitorExe(), exe_);
  }
  ~CopyIn() { kova_test::RemoveTree(top_); }
  CopyIn(const CopyIn&) = delete;
  CopyIn& operator=(const CopyIn&) = delete;
  bool ok() const { return copied_; }
  const std::string& exe() const { return exe_; }

 private:
  std::string top_;
  std::string exe_;
  bool copied_ = false;
};

TEST_F(InstallLocation, WorldWritableFolderOrProgramIsRefusedAndNothingIsRegistered) {
  struct Case {
    const char* folder;  // where the program lies, under C:\kova-open
    const char* opened;  // what everyone may write
    const char* text;    // what -install prints
  };
  const Case cases[] = {
      // Anyone could put a DLL beside the program, or replace it.
      {"C:\\kova-open", "C:\\kova-open",
       "install refused, C:\\kova-open: account S-1-1-0 may use rights 0x00010156."},
      // Anyone could rename the program's folder away and put another in its place.
      {"C:\\kova-open\\Monitor", "C:\\kova-open",
       "install refused, C:\\kova-open: account S-1-1-0 may use rights 0x00010040."},
      // Anyone could write the program itself.
      {"C:\\kova-open\\Monitor", "C:\\kova-open\\Monitor\\KOVAWsSvrMonitor.exe",
       "install refused, C:\\kova-open\\Monitor\\KOVAWsSvrMonitor.exe: account S-1-1-0 may use "
       "rights 0x00010156."},
  };
  for (const Case& c : cases) {
    CopyIn copy("C:\\kova-open", c.folder);
    ASSERT_TRUE(copy.ok()) << c.folder;
    ASSERT_FALSE(EveryoneMayWrite(c.opened)) << c.opened << " is writable before the test opens it";
    ASSERT_TRUE(OpenToEveryone(c.opened)) << c.opened;
    ASSERT_TRUE(EveryoneMayWrite(c.opened))
        << "Wine does not report " << c.opened << " as writable by Everyone";
    const ProgramRun install = Monitor(" -install", copy.exe());
    ASSERT_TRUE(install.started);
    EXPECT_EQ(c.text, install.out);
    EXPECT_EQ(1u, install.exit_code) << c.opened;
    EXPECT_FALSE(ServiceExists(kMonitor)) << c.opened;
  }
}

// A link in the drive root to a folder an installation made (a user's junction on Windows; here a
// Unix symbolic link, which Wine shows as a reparse point). Everything reached through it is as
// safe as the folder it points to, but whoever made the link may point it elsewhere later.
TEST_F(InstallLocation, LinkOnThePathIsRefusedAndNothingIsRegistered) {
  constexpr char kTarget[] = "C:\\Program Files\\KOVA Link Target";
  constexpr char kLink[] = "C:\\kova-link";
  struct Case {
    const char* folder;  // where the program lies behind the link
    const char* exe;     // the path it is run from
  };
  const Case cases[] = {
      {kTarget, "C:\\kova-link\\KOVAWsSvrMonitor.exe"},
      {"C:\\Program Files\\KOVA Link Target\\Monitor",
       "C:\\kova-link\\Monitor\\KOVAWsSvrMonitor.exe"},
  };
  for (const Case& c : cases) {
    CopyIn copy(kTarget, c.folder);
    ASSERT_TRUE(copy.ok()) << c.folder;
    links_.Plant(kLink, kTarget);
    if (HasFatalFailure()) return;
    const ProgramRun install = Monitor(" -install", c.exe);
    links_.Remove(kLink);
    ASSERT_TRUE(install.started) << c.exe;
    EXPECT_EQ(std::string("install refused, ") + kLink +
                  ": a junction, mount point or symbolic link (attributes 0x00000410).",
              install.out);
    EXPECT_EQ(1u, install.exit_code) << c.exe;
    EXPECT_FALSE(ServiceExists(kMonitor)) << c.exe;
  }
}

// Where demo.sh and a normal installation put the monitor: a folder made under
// C:\Program Files, with the prefix's default folders above it.
TEST_F(InstallLocation, ProgramFilesFolderPassesAndRegisters) {
  CopyIn copy("C:\\Program Files\\KOVA", "C:\\Program Files\\KOVA\\Monitor");
  ASSERT_TRUE(copy.ok());
  const ProgramRun install = Monitor(" -install", copy.exe());
  EXPECT_EQ("install ok.", install.out);
  EXPECT_EQ(0u, install.exit_code);
  ServiceConfig config;
  ASSERT_TRUE(ReadServiceConfig(kMonitor, config));
  EXPECT_EQ("\"" + copy.exe() + "\"", config.binary_path);
  ASSERT_TRUE(RemoveServiceForTest(kMonitor));
}

}  // namespace
}  // namespace kova_monitor_test
