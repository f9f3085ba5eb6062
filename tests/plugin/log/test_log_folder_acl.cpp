// The log folder's access list, from the descriptors a folder may have when the plug-in finds it
// (written as SDDL): whether it is kept, repaired or refused, what a new folder gets, what a
// repair keeps and drops, and that every list built passes the "may anyone else change it" check.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <sddl.h>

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
      {"generic read for Users, kept", "O:BAD:(A;;GR;;;BU)(A;;GW;;;WD)", BASE "(A;;GR;;;BU)"},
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
      {"owned by another user", "O:" OTHER_USER BASE, LogFolderAction::kRefuse, OTHER_USER},
      {"owned by another user who left no one else a right", "O:" OTHER_USER "D:P(A;;FA;;;SY)",
       LogFolderAction::kRefuse, OTHER_USER},
  };
  std::vector<unsigned char> self = Sid(SELF);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Descriptor current(c.sddl);
    ASSERT_NE(nullptr, current.get()) << c.sddl;
    std::string why;
    EXPECT_EQ(c.action, JudgeLogFolder(current.get(), self.data(), &why)) << why;
    EXPECT_NE(std::string::npos, why.find(c.why)) << why;
  }
  std::string why;
  EXPECT_EQ(LogFolderAction::kRefuse, JudgeLogFolder(nullptr, self.data(), &why));
  // A NULL access list, made by hand (Wine's SDDL reader makes "NO_ACCESS_CONTROL" an empty
  // list): everyone may change the folder.
  std::vector<unsigned char> admins = Sid("BA");
  SECURITY_DESCRIPTOR open_to_all;
  ASSERT_TRUE(InitializeSecurityDescriptor(&open_to_all, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&open_to_all, admins.data(), FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&open_to_all, TRUE, nullptr, FALSE));
  EXPECT_EQ(LogFolderAction::kRepair, JudgeLogFolder(&open_to_all, self.data(), &why)) << why;
}

TEST(LogFolderAcl, ForAServiceOfTheSystemAccountSystemIsNotListedTwice) {
  std::vector<unsigned char> system = Sid("SY");
  std::vector<unsigned char> acl = LogFolderAcl(nullptr, system.data());
  ASSERT_FALSE(acl.empty());
  EXPECT_EQ("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", ListText(acl, system.data()));
}

TEST(LogFolderAcl, ANewFolderDescriptorNamesTheProcessAccount) {
  CLogFolderDescriptor descriptor;
  SECURITY_ATTRIBUTES* attributes = descriptor.attributes();
  ASSERT_NE(nullptr, attributes);
  EXPECT_FALSE(attributes->bInheritHandle);
  std::vector<unsigned char> self = kova::CurrentUserSid();
  ASSERT_FALSE(self.empty());
  char* self_text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidA(self.data(), &self_text));
  const std::string self_sid = self_text;
  LocalFree(self_text);
  char* text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(
      attributes->lpSecurityDescriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
      nullptr));
  const std::string sddl = text;
  LocalFree(text);
  EXPECT_EQ("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + self_sid + ")", sddl);
}

}  // namespace
