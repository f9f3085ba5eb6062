// The log folder's access list, from the descriptors a folder may have when the plug-in finds it
// (written as SDDL): whether it is kept, repaired or refused, what a new folder gets, what a
// repair keeps and drops, and that every list built passes the "may anyone else change it" check.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <sddl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "log_folder_acl.h"
#include "writer_check.h"

namespace {

#define SELF "S-1-5-21-1111-2222-3333-1001"
#define SUPPORT_GROUP "S-1-5-21-1111-2222-3333-2001"
#define OTHER_USER "S-1-5-21-1111-2222-3333-1002"
// What every list built begins with: full control for SYSTEM, Administrators and self,
// inherited by what is made inside, and nothing inherited from above ("P").
#define BASE "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" SELF ")"

class Descriptor {
 public:
  explicit Descriptor(const std::string& sddl) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &sd_,
                                                              nullptr)) {
      sd_ = nullptr;
    }
  }
  ~Descriptor() { LocalFree(sd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  PSECURITY_DESCRIPTOR get() const { return sd_; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
};

// The SID written as text, as bytes.
std::vector<unsigned char> Sid(const char* text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidA(text, &sid)) return {};
  const auto* bytes = static_cast<const unsigned char*>(sid);
  std::vector<unsigned char> copy(bytes, bytes + GetLengthSid(sid));
  LocalFree(sid);
  return copy;
}

// A list as SDDL, in a descriptor that marks it protected the way SetSecurityInfo is asked to.
std::string ListText(std::vector<unsigned char>& acl, PSID owner) {
  SECURITY_DESCRIPTOR sd;
  InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorOwner(&sd, owner, FALSE);
  SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE);
  SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  char* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(
          &sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return "(no text, error " + std::to_string(GetLastError()) + ")";
  }
  std::string result = text;
  LocalFree(text);
  return result;
}

TEST(LogFolderAcl, KeepsOnlyTheTrustedAccountsAndReadOnlyGrantsAnAdministratorAdded) {
  const struct {
    const char* name;
    const char* current;  // null: a new folder
    const char* expected;
  } cases[] = {
      {"a new folder", nullptr, BASE},
      {"made under the drive root by the old plug-in: all inherited",
       "O:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1301bf;;;AU)(A;OICIID;0x1200a9;;;"
       "BU)",
       BASE},
      {"Everyone write", "O:BAD:(A;OICI;0x1301bf;;;WD)(A;OICI;FA;;;SY)", BASE},
      {"Users delete-child", "O:BAD:(A;;0x40;;;BU)(A;;FA;;;BA)", BASE},
      {"CREATOR OWNER full control for what is made inside",
       "O:BAD:(A;OICIIO;GA;;;CO)(A;OICI;FA;;;SY)", BASE},
      {"generic write for Users", "O:BAD:(A;;GW;;;BU)", BASE},
      {"a support group that may read",
       "O:BAD:(A;OICI;0x1301bf;;;WD)(A;OICI;0x1200a9;;;" SUPPORT_GROUP ")",
       BASE "(A;OICI;0x1200a9;;;" SUPPORT_GROUP ")"},
      {"generic read for Users, dropped: a broad group", "O:BAD:(A;;GR;;;BU)(A;;GW;;;WD)", BASE},
      {"an inherited read-only grant, dropped",
       "O:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;" SUPPORT_GROUP ")", BASE},
      {"a deny entry is dropped", "O:BAD:(D;;FA;;;" SUPPORT_GROUP ")(A;;0x1301bf;;;WD)", BASE},
      {"the trusted accounts' own entries give way to full control",
       "O:BAD:(A;;0x1200a9;;;SY)(A;;FR;;;" SELF ")(A;;0x1301bf;;;WD)", BASE},
      {"no access list part", "O:BA", BASE},
  };
  std::vector<unsigned char> self = Sid(SELF);
  ASSERT_FALSE(self.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Descriptor> current;
    if (c.current) {
      current = std::make_unique<Descriptor>(c.current);
      ASSERT_NE(nullptr, current->get()) << c.current;
    }
    std::vector<unsigned char> acl = LogFolderAcl(current ? current->get() : nullptr, self.data());
    ASSERT_FALSE(acl.empty());
    EXPECT_EQ(c.expected, ListText(acl, self.data()));
    // Owned by self with this list, the folder passes the check that decided on a repair.
    Descriptor built(std::string("O:" SELF) + ListText(acl, self.data()));
    ASSERT_NE(nullptr, built.get());
    const kova::WriterCheck check =
        kova::CheckWriters(built.get(), self.data(), kova::kChangeRights, /*childrenToo=*/true);
    EXPECT_EQ(kova::WriterVerdict::Safe, check.verdict) << check.why;
  }
}

TEST(LogFolderAcl, AnExistingFolderIsKeptRepairedOrRefusedByItsOwnerAndWhoMayChangeIt) {
  const struct {
    const char* name;
    const char* sddl;
    LogFolderAction action;
    const char* why;  // a part of the reason
  } cases[] = {
      {"made by the plug-in", "O:" SELF BASE, LogFolderAction::kKeep, ""},
      {"owned by Administrators, a support group may read",
       "O:BA" BASE "(A;OICI;0x1200a9;;;" SUPPORT_GROUP ")", LogFolderAction::kKeep, ""},
      {"a deny entry grants nothing", "O:SY" BASE "(D;;FA;;;WD)", LogFolderAction::kKeep, ""},
      {"Everyone write", "O:BAD:(A;OICI;FA;;;SY)(A;OICI;0x1301bf;;;WD)", LogFolderAction::kRepair,
       "S-1-1-0"},
      {"Authenticated Users Modify inherited from the drive root",
       "O:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1301bf;;;AU)",
       LogFolderAction::kRepair, "S-1-5-11"},
      {"Users delete-child", "O:BAD:(A;;FA;;;SY)(A;;0x40;;;BU)", LogFolderAction::kRepair,
       "S-1-5-32-545"},
      {"CREATOR OWNER: full control of every file made inside",
       "O:BAD:(A;OICI;FA;;;SY)(A;OICIIO;GA;;;CO)", LogFolderAction::kRepair, "S-1-3-0"},
      {"no access list part at all", "O:BA", LogFolderAction::kRepair, ""},
      // Folders that no other account may change, but whose list lets others read the log.
      {"moved into place: owned by SYSTEM, inherited entries only",
       "O:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;" SUPPORT_GROUP ")",
       LogFolderAction::kRepair, "inherited from above"},
      {"the drive root's default inheritance, read part only",
       "O:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)",
       LogFolderAction::kRepair, "inherited from above"},
      {"an inherited deny entry", "O:SY" BASE "(D;ID;FA;;;" OTHER_USER ")",
       LogFolderAction::kRepair, "inherited from above"},
      {"owned by another user", "O:" OTHER_USER BASE, LogFolderAction::kRefuse, OTHER_USER},
      {"owned by another user who left no one else a right", "O:" OTHER_USER "D:P(A;;FA;;;SY)",
       LogFolderAction::kRefuse, OTHER_USER},
  };
  std::vector<unsigned char> self = Sid(SELF);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Descriptor current(c.sddl);
    ASSERT_NE(nullptr, current.get()) << c.sddl;
    LogWhy why;
    EXPECT_EQ(c.action, JudgeLogFolder(current.get(), self.data(), &why)) << why.c_str();
    EXPECT_NE(std::string::npos, why.view().find(c.why)) << why.c_str();
  }
  LogWhy why;
  EXPECT_EQ(LogFolderAction::kRefuse, JudgeLogFolder(nullptr, self.data(), &why));
  // A NULL access list, made by hand (Wine's SDDL reader makes "NO_ACCESS_CONTROL" an empty
  // list): everyone may change the folder.
  std::vector<unsigned char> admins = Sid("BA");
  SECURITY_DESCRIPTOR open_to_all;
  ASSERT_TRUE(InitializeSecurityDescriptor(&open_to_all, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&open_to_all, admins.data(), FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&open_to_all, TRUE, nullptr, FALSE));
  EXPECT_EQ(LogFolderAction::kRepair, JudgeLogFolder(&open_to_all, self.data(), &why))
      << why.c_str();
}

// Every broad group, given read in any of the ways a list can say it (on the folder, inherited by
// the files only, as a generic right), makes the log folder's list be replaced; the same grants
// to a support group, and traverse alone for a broad group, do not.
TEST(LogFolderAcl, ALogFolderThatABroadGroupMayReadIsRepaired) {
  const char* const groups[] = {"S-1-1-0", "S-1-5-11", "S-1-5-32-545",
                                "S-1-5-4", "S-1-5-7",  "S-1-5-32-546"};
  const char* const reads[] = {"(A;OICI;0x1200a9;;;%s)", "(A;OIIO;FR;;;%s)", "(A;;GR;;;%s)",
                               "(A;;0x1;;;%s)"};
  std::vector<unsigned char> self = Sid(SELF);
  const auto judge = [&](const char* entry_format, const char* sid, LogWhy* why) {
    char entry[128];
    std::snprintf(entry, sizeof entry, entry_format, sid);
    Descriptor current(std::string("O:SY" BASE) + entry);
    EXPECT_NE(nullptr, current.get()) << entry;
    return JudgeLogFolder(current.get(), self.data(), why);
  };
  for (const char* group : groups) {
    for (const char* read : reads) {
      SCOPED_TRACE(std::string(group) + " " + read);
      LogWhy why;
      EXPECT_EQ(LogFolderAction::kRepair, judge(read, group, &why));
      EXPECT_NE(std::string::npos,
                why.view().find(std::string("account ") + group + " (a broad group)"))
          << why.c_str();
    }
    LogWhy why;
    EXPECT_EQ(LogFolderAction::kKeep, judge("(A;;0x100020;;;%s)", group, &why))
        << group << why.c_str();
  }
  for (const char* read : reads) {
    LogWhy why;
    EXPECT_EQ(LogFolderAction::kKeep, judge(read, SUPPORT_GROUP, &why)) << read << why.c_str();
  }
}

// The folders above the log folder, shared with other programs like the drive root.
#define TRUSTED_INSTALLER "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
// What a folder above gets when the plug-in makes it or repairs it, before what current keeps
// (LC, 0x4 on a folder: add a subfolder).
#define ABOVE_ENTRIES                                  \
  "(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" SELF \
  ")(A;OICI;0x1200a9;;;BU)(A;;LC;;;AU)"                \
  "(A;OICIIO;FA;;;CO)"
#define ABOVE_MODEL "D:P" ABOVE_ENTRIES
// A folder made directly under a drive root with the root's default list inherits this.
#define DRIVE_ROOT_INHERITED                                                                   \
  "D:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)(A;OICIIOID;SDGRGWGX;;;AU)" \
  "(A;ID;0x1301bf;;;AU)"

TEST(AboveFolderAcl, ModelledOnTheDriveRootKeepingWhatOthersCouldReadOrAdd) {
  const struct {
    const char* name;
    const char* current;  // null: a new folder
    const char* expected;
  } cases[] = {
      {"a new folder", nullptr, ABOVE_MODEL},
      {"made by the earlier version under the drive root: Modify for Authenticated Users loses "
       "delete",
       "O:SY" DRIVE_ROOT_INHERITED, ABOVE_MODEL "(A;OICIIO;0x1201bf;;;AU)(A;;0x1201bf;;;AU)"},
      {"Everyone full control", "O:BAD:(A;OICI;FA;;;WD)", ABOVE_MODEL "(A;OICI;0x1201bf;;;WD)"},
      {"a deny entry stays, first", "O:BAD:(A;;FA;;;WD)(D;OICI;FA;;;" OTHER_USER ")",
       "D:P(D;OICI;FA;;;" OTHER_USER ")" ABOVE_ENTRIES "(A;;0x1201bf;;;WD)"},
      {"a support group that may read", "O:BAD:(A;OICI;0x1200a9;;;" SUPPORT_GROUP ")",
       ABOVE_MODEL "(A;OICI;0x1200a9;;;" SUPPORT_GROUP ")"},
      {"the trusted accounts' own entries give way to the model",
       "O:BAD:(A;;FA;;;" TRUSTED_INSTALLER ")(A;;FR;;;" SELF ")(A;;0x1200a9;;;SY)", ABOVE_MODEL},
      {"what the model covers is not listed twice",
       "O:BAD:(A;OICIIO;GA;;;CO)(A;OICI;FR;;;BU)(A;;LC;;;AU)", ABOVE_MODEL},
      {"a right to delete alone goes altogether", "O:BAD:(A;;SD;;;BU)(A;;0x40;;;WD)", ABOVE_MODEL},
      {"no access list part", "O:BA", ABOVE_MODEL},
  };
  std::vector<unsigned char> self = Sid(SELF);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Descriptor> current;
    if (c.current) {
      current = std::make_unique<Descriptor>(c.current);
      ASSERT_NE(nullptr, current->get()) << c.current;
    }
    std::vector<unsigned char> acl =
        AboveFolderAcl(current ? current->get() : nullptr, self.data());
    ASSERT_FALSE(acl.empty());
    EXPECT_EQ(c.expected, ListText(acl, self.data()));
    // Owned by SYSTEM with this list, the folder is kept as it is.
    Descriptor built(std::string("O:SY") + ListText(acl, self.data()));
    ASSERT_NE(nullptr, built.get());
    LogWhy why;
    EXPECT_EQ(LogFolderAction::kKeep, JudgeAboveFolder(built.get(), self.data(), &why))
        << why.c_str();
  }
}

TEST(AboveFolderAcl, AFolderAboveIsKeptRepairedOrRefusedByItsOwnerAndWhoMayRemoveOrRepermitIt) {
  const struct {
    const char* name;
    const char* sddl;
    LogFolderAction action;
    const char* why;  // a part of the reason
  } cases[] = {
      {"made by the plug-in", "O:SY" ABOVE_MODEL, LogFolderAction::kKeep, ""},
      {"the drive root's own list: adding a folder is harmless",
       "O:SYD:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGRGWGX;;;AU)"
       "(A;;LC;;;AU)",
       LogFolderAction::kKeep, ""},
      {"others may add files and folders but not delete", "O:BAD:(A;;FA;;;SY)(A;;0x1201bf;;;AU)",
       LogFolderAction::kKeep, ""},
      {"owned by TrustedInstaller", "O:" TRUSTED_INSTALLER "D:P(A;;FA;;;SY)",
       LogFolderAction::kKeep, ""},
      {"made by the earlier version: the drive root's default inheritance",
       "O:SY" DRIVE_ROOT_INHERITED, LogFolderAction::kRepair, "account S-1-5-11"},
      {"made by the earlier version as a service owned by Administrators",
       "O:BA" DRIVE_ROOT_INHERITED, LogFolderAction::kRepair, "account S-1-5-11"},
      {"Users may delete or rename what lies inside", "O:BAD:(A;;FA;;;SY)(A;;0x1200e9;;;BU)",
       LogFolderAction::kRepair, "account S-1-5-32-545 may use rights 0x00000040"},
      {"Everyone may change its permissions", "O:SYD:(A;;FA;;;SY)(A;;WD;;;WD)",
       LogFolderAction::kRepair, "account S-1-1-0 may use rights 0x00040000"},
      {"Interactive may take it over", "O:SYD:(A;;FA;;;SY)(A;;WO;;;IU)", LogFolderAction::kRepair,
       "account S-1-5-4 may use rights 0x00080000"},
      {"no access list part at all", "O:BA", LogFolderAction::kRepair, "no access list"},
      {"owned by another user", "O:" OTHER_USER ABOVE_MODEL, LogFolderAction::kRefuse,
       "owned by " OTHER_USER},
      {"owned by the Users group", "O:BUD:P(A;OICI;FA;;;SY)", LogFolderAction::kRefuse,
       "owned by S-1-5-32-545"},
  };
  std::vector<unsigned char> self = Sid(SELF);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Descriptor current(c.sddl);
    ASSERT_NE(nullptr, current.get()) << c.sddl;
    LogWhy why;
    EXPECT_EQ(c.action, JudgeAboveFolder(current.get(), self.data(), &why)) << why.c_str();
    EXPECT_NE(std::string::npos, why.view().find(c.why)) << why.c_str();
  }
  LogWhy why;
  EXPECT_EQ(LogFolderAction::kRefuse, JudgeAboveFolder(nullptr, self.data(), &why));
  EXPECT_FALSE(why.empty());
}

TEST(LogFolderAcl, ForAServiceOfTheSystemAccountSystemIsNotListedTwice) {
  std::vector<unsigned char> system = Sid("SY");
  std::vector<unsigned char> acl = LogFolderAcl(nullptr, system.data());
  ASSERT_FALSE(acl.empty());
  EXPECT_EQ("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", ListText(acl, system.data()));
}

TEST(LogFolderAcl, ANewFolderDescriptorNamesTheProcessAccount) {
  std::vector<unsigned char> self = kova::CurrentUserSid();
  ASSERT_FALSE(self.empty());
  char* self_text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidA(self.data(), &self_text));
  const std::string self_sid = self_text;
  LocalFree(self_text);
  const struct {
    LogFolderRole role;
    std::string expected;
  } roles[] = {
      {LogFolderRole::kLeaf, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + self_sid + ")"},
      {LogFolderRole::kAbove, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + self_sid +
                                  ")(A;OICI;0x1200a9;;;BU)(A;;LC;;;AU)(A;OICIIO;FA;;;CO)"},
  };
  for (const auto& r : roles) {
    CLogFolderDescriptor descriptor(r.role);
    SECURITY_ATTRIBUTES* attributes = descriptor.attributes();
    ASSERT_NE(nullptr, attributes);
    EXPECT_FALSE(attributes->bInheritHandle);
    char* text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(
        attributes->lpSecurityDescriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
        nullptr));
    const std::string sddl = text;
    LocalFree(text);
    EXPECT_EQ(r.expected, sddl);
  }
}

}  // namespace
