// CheckWriters over descriptors written as SDDL: the access lists met on real machines (drive
// root, Program Files, a log folder made by a service), each change right alone, look-alikes of
// the trusted accounts, and descriptors that are malformed or missing.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"
#include "writer_check.h"

namespace {

using kova::CheckWriters;
using kova::kChangeRights;
using kova::WriterCheck;
using kova::WriterVerdict;

#define SELF "S-1-5-21-1111-2222-3333-1001"
#define OTHER_USER "S-1-5-21-1111-2222-3333-1002"
#define SUPPORT_GROUP "S-1-5-21-1111-2222-3333-2001"
#define TRUSTED_INSTALLER "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"

// What a folder above the one that matters must not grant: removing or renaming what lies
// below it, or taking it over. New entries in it are harmless.
constexpr ACCESS_MASK kAboveRights = DELETE | FILE_DELETE_CHILD | WRITE_DAC | WRITE_OWNER;

const char* VerdictName(WriterVerdict verdict) {
  switch (verdict) {
    case WriterVerdict::Safe:
      return "Safe";
    case WriterVerdict::UntrustedWriter:
      return "UntrustedWriter";
    case WriterVerdict::ForeignOwner:
      return "ForeignOwner";
    case WriterVerdict::NoAccessList:
      return "NoAccessList";
  }
  return "?";
}

// A descriptor made from SDDL, freed with LocalFree.
class Sddl {
 public:
  explicit Sddl(const std::string& text) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1, &sd_,
                                                              nullptr)) {
      error_ = GetLastError();
      sd_ = nullptr;
    }
  }
  ~Sddl() { LocalFree(sd_); }
  Sddl(const Sddl&) = delete;
  Sddl& operator=(const Sddl&) = delete;
  PSECURITY_DESCRIPTOR get() const { return sd_; }
  DWORD error() const { return error_; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  DWORD error_ = 0;
};

// A SID from its string form, freed with LocalFree.
class Sid {
 public:
  explicit Sid(const char* text) {
    if (!ConvertStringSidToSidA(text, &sid_)) sid_ = nullptr;
  }
  ~Sid() { LocalFree(sid_); }
  Sid(const Sid&) = delete;
  Sid& operator=(const Sid&) = delete;
  PSID get() const { return sid_; }

 private:
  PSID sid_ = nullptr;
};

struct Case {
  const char* name;
  const char* sddl;
  ACCESS_MASK rights;
  bool childrenToo;
  WriterVerdict verdict;
  const char* offender;  // SID string the reason must name; nullptr for none
};

const Case kCases[] = {
    // Trusted accounts only.
    {"safe_system_admins_self", "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" SELF ")",
     kChangeRights, false, WriterVerdict::Safe, nullptr},
    {"safe_system_admins_self_children",
     "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" SELF ")", kChangeRights, true,
     WriterVerdict::Safe, nullptr},
    {"safe_owned_by_self", "O:" SELF "D:P(A;;FA;;;SY)(A;;FA;;;" SELF ")", kChangeRights, true,
     WriterVerdict::Safe, nullptr},
    {"safe_trusted_installer_owner",
     "O:" TRUSTED_INSTALLER "D:(A;;FA;;;" TRUSTED_INSTALLER
     ")(A;;0x1301bf;;;SY)(A;;0x1301bf;;;BA)(A;;0x1200a9;;;BU)",
     kChangeRights, false, WriterVerdict::Safe, nullptr},
    {"safe_empty_access_list", "O:SYD:P", kChangeRights, true, WriterVerdict::Safe, nullptr},
    // An administrator's read-only support group is kept.
    {"safe_with_read_only_group",
     "O:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" SELF
     ")(A;OICI;0x1200a9;;;" SUPPORT_GROUP ")",
     kChangeRights, true, WriterVerdict::Safe, nullptr},
    {"safe_with_generic_read_group", "O:SYD:(A;;FA;;;SY)(A;OICI;GRGX;;;BU)", kChangeRights, true,
     WriterVerdict::Safe, nullptr},
    {"safe_with_file_read_group", "O:SYD:(A;;FA;;;SY)(A;OICI;FRFX;;;AU)", kChangeRights, true,
     WriterVerdict::Safe, nullptr},
    // Everyone may write.
    {"everyone_write", "O:SYD:(A;;FA;;;SY)(A;;FW;;;WD)", kChangeRights, false,
     WriterVerdict::UntrustedWriter, "S-1-1-0"},
    {"everyone_add_subfolder_only", "O:SYD:(A;;FA;;;SY)(A;;0x4;;;WD)", kChangeRights, false,
     WriterVerdict::UntrustedWriter, "S-1-1-0"},
    // A folder made under the drive root inherits Modify for Authenticated Users.
    {"authenticated_users_modify_inherited",
     "O:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1200a9;;;BU)(A;OICIID;0x1301bf;;;AU)",
     kChangeRights, false, WriterVerdict::UntrustedWriter, "S-1-5-11"},
    {"authenticated_users_modify_inherited_above",
     "O:SYD:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;0x1301bf;;;AU)", kAboveRights, false,
     WriterVerdict::UntrustedWriter, "S-1-5-11"},
    // The drive root itself: every user may add a folder, and Modify is inherit-only.
    {"drive_root_as_folder_above",
     "O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;CI;0x4;;;AU)(A;OICIIO;"
     "SDGRGWGX;;;"
     "AU)",
     kAboveRights, false, WriterVerdict::Safe, nullptr},
    {"drive_root_as_folder_of_the_file",
     "O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;CI;0x4;;;AU)(A;OICIIO;"
     "SDGRGWGX;;;"
     "AU)",
     kChangeRights, false, WriterVerdict::UntrustedWriter, "S-1-5-11"},
    {"drive_root_children_too",
     "O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGRGWGX;;;AU)",
     kAboveRights, true, WriterVerdict::UntrustedWriter, "S-1-5-11"},
    // Users may delete (or rename) any entry of the folder.
    {"users_delete_child", "O:SYD:(A;;FA;;;SY)(A;;0x1200e9;;;BU)", kChangeRights, false,
     WriterVerdict::UntrustedWriter, "S-1-5-32-545"},
    {"users_delete_child_above", "O:SYD:(A;;FA;;;SY)(A;;0x1200e9;;;BU)", kAboveRights, false,
     WriterVerdict::UntrustedWriter, "S-1-5-32-545"},
    // CREATOR OWNER full control is inherit-only: it reaches new entries, not the folder.
    {"creator_owner_full_inherit_only", "O:SYD:(A;OICI;FA;;;SY)(A;OICIIO;GA;;;CO)", kChangeRights,
     false, WriterVerdict::Safe, nullptr},
    {"creator_owner_full_children_too", "O:SYD:(A;OICI;FA;;;SY)(A;OICIIO;GA;;;CO)", kChangeRights,
     true, WriterVerdict::UntrustedWriter, "S-1-3-0"},
    // An owner outside the trusted set can rewrite any access list.
    {"foreign_owner_user", "O:" OTHER_USER "D:P(A;;FA;;;SY)(A;;FA;;;BA)", kChangeRights, false,
     WriterVerdict::ForeignOwner, OTHER_USER},
    {"foreign_owner_users_group", "O:BUD:P(A;;FA;;;SY)", kAboveRights, false,
     WriterVerdict::ForeignOwner, "S-1-5-32-545"},
    {"foreign_owner_wins_over_null_list", "O:WD", kChangeRights, false, WriterVerdict::ForeignOwner,
     "S-1-1-0"},
    // Generic rights count as what they map to.
    {"generic_write_users", "O:SYD:(A;;FA;;;SY)(A;;GW;;;BU)", kChangeRights, false,
     WriterVerdict::UntrustedWriter, "S-1-5-32-545"},
    {"generic_all_everyone", "O:SYD:(A;;FA;;;SY)(A;;GA;;;WD)", kAboveRights, false,
     WriterVerdict::UntrustedWriter, "S-1-1-0"},
    {"generic_write_inherit_only", "O:SYD:(A;;FA;;;SY)(A;OICIIO;GW;;;BU)", kChangeRights, false,
     WriterVerdict::Safe, nullptr},
    {"generic_write_inherit_only_children", "O:SYD:(A;;FA;;;SY)(A;OICIIO;GW;;;BU)", kChangeRights,
     true, WriterVerdict::UntrustedWriter, "S-1-5-32-545"},
    // Generic rights asked for stand for their change part only.
    {"asked_generic_write_read_entry", "O:SYD:(A;;FA;;;SY)(A;;0x1200a9;;;BU)", GENERIC_WRITE, false,
     WriterVerdict::Safe, nullptr},
    {"asked_generic_write_write_entry", "O:SYD:(A;;FA;;;SY)(A;;0x2;;;BU)", GENERIC_WRITE, false,
     WriterVerdict::UntrustedWriter, "S-1-5-32-545"},
    // No access list at all lets everyone do everything (a NULL list: WriterCheckNullList).
    {"no_access_list_part", "O:SY", kChangeRights, false, WriterVerdict::NoAccessList, nullptr},
    // Deny entries never grant, and do not hide another account's grant.
    {"deny_everyone", "O:SYD:(D;;FA;;;WD)(A;;FA;;;SY)", kChangeRights, true, WriterVerdict::Safe,
     nullptr},
    {"deny_then_allow_users", "O:SYD:(D;;FA;;;WD)(A;;FA;;;SY)(A;;FW;;;BU)", kChangeRights, false,
     WriterVerdict::UntrustedWriter, "S-1-5-32-545"},
    // Look-alikes of the trusted accounts are not trusted.
    {"users_not_administrators", "O:SYD:(A;;FA;;;S-1-5-32-545)", kChangeRights, false,
     WriterVerdict::UntrustedWriter, "S-1-5-32-545"},
    {"system_with_extra_part", "O:SYD:(A;;FA;;;S-1-5-18-1)", kChangeRights, false,
     WriterVerdict::UntrustedWriter, "S-1-5-18-1"},
    {"system_number_other_authority", "O:SYD:(A;;FA;;;S-1-3-18)", kChangeRights, false,
     WriterVerdict::UntrustedWriter, "S-1-3-18"},
    {"trusted_installer_off_by_one",
     "O:SYD:(A;;FA;;;S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478465)",
     kChangeRights, false, WriterVerdict::UntrustedWriter,
     "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478465"},
    {"other_user_of_self_domain", "O:SYD:(A;;FA;;;" OTHER_USER ")", kChangeRights, false,
     WriterVerdict::UntrustedWriter, OTHER_USER},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WriterCheckTable : public ::testing::TestWithParam<Case> {};

TEST_P(WriterCheckTable, Verdict) {
  const Case& c = GetParam();
  Sddl sd(c.sddl);
  ASSERT_NE(sd.get(), nullptr) << "SDDL not accepted (error " << sd.error() << "): " << c.sddl;
  Sid self(SELF);
  ASSERT_NE(self.get(), nullptr);

  const WriterCheck check = CheckWriters(sd.get(), self.get(), c.rights, c.childrenToo);
  EXPECT_STREQ(VerdictName(check.verdict), VerdictName(c.verdict)) << c.sddl << "\n" << check.why;
  if (c.verdict == WriterVerdict::Safe) {
    EXPECT_EQ(check.why, "");
  } else {
    EXPECT_NE(check.why, "");
    EXPECT_EQ(check.why.find_first_of("\r\n"), std::string::npos) << check.why;
  }
  if (c.offender != nullptr) {
    // The SID followed by the end or a blank: S-1-5-18 must not match S-1-5-18-1.
    const std::string sid = c.offender;
    const size_t at = check.why.find(sid);
    ASSERT_NE(at, std::string::npos) << check.why;
    const size_t after = at + sid.size();
    EXPECT_TRUE(after == check.why.size() || check.why[after] == ' ') << check.why;
  }
}

INSTANTIATE_TEST_SUITE_P(Sddl, WriterCheckTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// Each change right granted alone to Users is found, and each read right alone is not: a bit
// missing from kChangeRights, or a read bit added to it, shows here.
TEST(WriterCheckRights, EachChangeRightAloneIsFoundEachReadRightIsNot) {
  struct Right {
    ACCESS_MASK mask;
    bool change;
  };
  const Right rights[] = {
      {FILE_WRITE_DATA, true},   {FILE_APPEND_DATA, true},
      {FILE_DELETE_CHILD, true}, {DELETE, true},
      {WRITE_DAC, true},         {WRITE_OWNER, true},
      {FILE_WRITE_EA, true},     {FILE_WRITE_ATTRIBUTES, true},
      {GENERIC_WRITE, true},     {GENERIC_ALL, true},
      {FILE_READ_DATA, false},   {FILE_READ_EA, false},
      {FILE_EXECUTE, false},     {FILE_READ_ATTRIBUTES, false},
      {READ_CONTROL, false},     {SYNCHRONIZE, false},
      {GENERIC_READ, false},     {GENERIC_EXECUTE, false},
  };
  Sid self(SELF);
  for (const Right& right : rights) {
    char text[96];
    wsprintfA(text, "O:SYD:(A;;FA;;;SY)(A;;0x%08lx;;;BU)", static_cast<unsigned long>(right.mask));
    Sddl sd(text);
    ASSERT_NE(sd.get(), nullptr) << text;
    const WriterCheck check = CheckWriters(sd.get(), self.get(), kChangeRights, false);
    EXPECT_STREQ(VerdictName(check.verdict),
                 VerdictName(right.change ? WriterVerdict::UntrustedWriter : WriterVerdict::Safe))
        << text;
  }
}

// The reason names the account and the rights it holds among those asked about.
TEST(WriterCheckReason, NamesAccountAndRights) {
  Sddl sd("O:SYD:(A;;FA;;;SY)(A;;FW;;;WD)");
  ASSERT_NE(sd.get(), nullptr);
  const WriterCheck check = CheckWriters(sd.get(), nullptr, kChangeRights, false);
  // FILE_GENERIC_WRITE less READ_CONTROL and SYNCHRONIZE: write data, append, EA, attributes.
  EXPECT_EQ(check.why, "account S-1-1-0 may use rights 0x00000116");
  Sddl owned("O:BUD:(A;;FA;;;SY)");
  ASSERT_NE(owned.get(), nullptr);
  EXPECT_EQ(CheckWriters(owned.get(), nullptr, kChangeRights, false).why, "owned by S-1-5-32-545");
}

// Without `self` only the built-in accounts are trusted; the same descriptor passes with it.
TEST(WriterCheckSelf, OnlyTheGivenAccountIsTrusted) {
  Sddl grants("O:SYD:(A;;FA;;;SY)(A;;FA;;;" SELF ")");
  Sddl owns("O:" SELF "D:(A;;FA;;;SY)");
  ASSERT_NE(grants.get(), nullptr);
  ASSERT_NE(owns.get(), nullptr);
  Sid self(SELF);
  Sid other(OTHER_USER);
  EXPECT_EQ(CheckWriters(grants.get(), self.get(), kChangeRights, false).verdict,
            WriterVerdict::Safe);
  EXPECT_EQ(CheckWriters(grants.get(), nullptr, kChangeRights, false).verdict,
            WriterVerdict::UntrustedWriter);
  EXPECT_EQ(CheckWriters(grants.get(), other.get(), kChangeRights, false).verdict,
            WriterVerdict::UntrustedWriter);
  EXPECT_EQ(CheckWriters(owns.get(), self.get(), kChangeRights, false).verdict,
            WriterVerdict::Safe);
  EXPECT_EQ(CheckWriters(owns.get(), nullptr, kChangeRights, false).verdict,
            WriterVerdict::ForeignOwner);
  // A `self` that is no valid SID trusts no one (and is not read past its header).
  unsigned char garbage[8] = {};
  EXPECT_EQ(CheckWriters(grants.get(), garbage, kChangeRights, false).verdict,
            WriterVerdict::UntrustedWriter);
}

// The one list of trusted accounts that the writer check and the log's folders both judge by:
// the three built-in accounts by their exact SIDs, and `self` only when it is a valid SID.
TEST(TrustedAccount, OnlyTheBuiltInAccountsAndSelfAreTrusted) {
  unsigned char garbage[8] = {};
  const struct {
    const char* sid;
    bool with_self, with_garbage, with_none;
  } cases[] = {
      {"S-1-5-18", true, true, true},
      {"S-1-5-32-544", true, true, true},
      {TRUSTED_INSTALLER, true, true, true},
      {SELF, true, false, false},
      {OTHER_USER, false, false, false},
      {"S-1-5-32-545", false, false, false},  // Users
      {"S-1-5-19", false, false, false},      // LOCAL SERVICE
      {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478465", false, false, false},
      {"S-1-5-80-956008885-3418522649-1831038044-1853292631", false, false, false},
  };
  Sid self(SELF);
  ASSERT_NE(self.get(), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sid);
    Sid sid(c.sid);
    ASSERT_NE(sid.get(), nullptr);
    EXPECT_EQ(c.with_self, kova::IsTrustedAccount(sid.get(), self.get()));
    EXPECT_EQ(c.with_garbage, kova::IsTrustedAccount(sid.get(), garbage));
    EXPECT_EQ(c.with_none, kova::IsTrustedAccount(sid.get(), nullptr));
  }
}

// An absolute descriptor owned by SYSTEM whose access list is the given bytes.
class HandMadeDescriptor {
 public:
  // An empty `acl` makes a NULL access list (present, but no list at all).
  explicit HandMadeDescriptor(const std::vector<unsigned char>& acl) : acl_(acl) {
    Sid system("S-1-5-18");
    owner_.assign(static_cast<unsigned char*>(system.get()),
                  static_cast<unsigned char*>(system.get()) + GetLengthSid(system.get()));
    InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorOwner(&sd_, owner_.data(), FALSE);
    SetSecurityDescriptorDacl(&sd_, TRUE,
                              acl_.empty() ? nullptr : reinterpret_cast<PACL>(acl_.data()), FALSE);
  }
  PSECURITY_DESCRIPTOR get() { return &sd_; }

 private:
  std::vector<unsigned char> acl_;
  std::vector<unsigned char> owner_;
  SECURITY_DESCRIPTOR sd_;
};

// An access list of one allowed entry for Everyone with full control, in bytes, so that a test
// can break its sizes.
std::vector<unsigned char> EveryoneFullAcl() {
  // clang-format off
  return {
      ACL_REVISION, 0, 28, 0, 1, 0, 0, 0,  // list header: revision, size 28, one entry
      ACCESS_ALLOWED_ACE_TYPE, 0, 20, 0,   // entry header: type, flags, size 20
      0xff, 0x01, 0x1f, 0x00,              // FILE_ALL_ACCESS
      1, 1, 0, 0, 0, 0, 0, 1,              // S-1-1-
      0, 0, 0, 0,                          // 0
  };
  // clang-format on
}

// An access list in bytes: SYSTEM with full control, then one entry of the given type, flags
// and body (what follows the entry header).
std::vector<unsigned char> SystemAndOneEntry(BYTE type, BYTE flags,
                                             const std::vector<unsigned char>& body) {
  // clang-format off
  std::vector<unsigned char> acl = {
      ACL_REVISION_DS, 0, 0, 0, 2, 0, 0, 0,  // list header; size filled in below, two entries
      ACCESS_ALLOWED_ACE_TYPE, 0, 20, 0,     // SYSTEM, FILE_ALL_ACCESS
      0xff, 0x01, 0x1f, 0x00,
      1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0,
  };
  // clang-format on
  const size_t entry = 4 + body.size();
  for (unsigned char byte : {type, flags, static_cast<unsigned char>(entry), uint8_t{0}}) {
    acl.push_back(byte);
  }
  for (unsigned char byte : body) acl.push_back(byte);
  acl[2] = static_cast<unsigned char>(acl.size());
  return acl;
}

void AppendWord(std::vector<unsigned char>& bytes, DWORD word) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<unsigned char>(word >> shift));
}

const std::vector<unsigned char> kSystemSid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
const std::vector<unsigned char> kEveryoneSid = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};

// An entry body of a mask, a word of object flags when `object` (no object GUIDs follow), and a
// SID: the layout of the plain, callback and object entries.
std::vector<unsigned char> MaskAndSid(ACCESS_MASK mask, const std::vector<unsigned char>& sid,
                                      bool object = false) {
  std::vector<unsigned char> body;
  AppendWord(body, mask);
  if (object) AppendWord(body, 0);
  for (unsigned char byte : sid) body.push_back(byte);
  return body;
}

// A compound entry: mask, compound type (1: impersonation) and a reserved word, then the server's
// and the client's SID.
std::vector<unsigned char> CompoundBody(ACCESS_MASK mask) {
  std::vector<unsigned char> body;
  AppendWord(body, mask);
  AppendWord(body, 1);
  for (int twice = 0; twice < 2; ++twice) {
    for (unsigned char byte : kSystemSid) body.push_back(byte);
  }
  return body;
}

// Only deny, audit and alarm entries are passed over. Any other entry the check does not read
// counts as granting every right, even when what it seems to name is a trusted account, its mask
// only reads, or it is inherit-only: an entry that cannot be read cannot be vouched for.
TEST(WriterCheckEntryTypes, OnlyDenyAuditAndAlarmEntriesArePassedOver) {
  const ACCESS_MASK kRead = 0x1200a9;
  const struct {
    const char* name;
    BYTE type;
    BYTE flags;
    std::vector<unsigned char> body;
    WriterVerdict verdict;
    const char* why;  // a part of the reason
  } rows[] = {
      {"compound, read only", 4, 0, CompoundBody(kRead), WriterVerdict::UntrustedWriter,
       "an entry of type 0x04 may use rights "},
      {"compound, inherit-only", 4, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE,
       CompoundBody(kRead), WriterVerdict::UntrustedWriter, "type 0x04"},
      {"mandatory label in the access list", SYSTEM_MANDATORY_LABEL_ACE_TYPE, 0,
       MaskAndSid(1, kSystemSid), WriterVerdict::UntrustedWriter, "type 0x11"},
      {"a type newer than the check", 0x1f, 0, MaskAndSid(kRead, kSystemSid),
       WriterVerdict::UntrustedWriter, "type 0x1f"},
      {"allowed callback, read (decoded)", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0,
       MaskAndSid(kRead, kEveryoneSid), WriterVerdict::Safe, ""},
      {"allowed callback, full (decoded)", ACCESS_ALLOWED_CALLBACK_ACE_TYPE, 0,
       MaskAndSid(FILE_ALL_ACCESS, kEveryoneSid), WriterVerdict::UntrustedWriter,
       "account S-1-1-0 may use rights "},
      {"denied", ACCESS_DENIED_ACE_TYPE, 0, MaskAndSid(FILE_ALL_ACCESS, kEveryoneSid),
       WriterVerdict::Safe, ""},
      {"denied callback", ACCESS_DENIED_CALLBACK_ACE_TYPE, 0,
       MaskAndSid(FILE_ALL_ACCESS, kEveryoneSid), WriterVerdict::Safe, ""},
      {"denied object, no GUIDs", ACCESS_DENIED_OBJECT_ACE_TYPE, 0,
       MaskAndSid(FILE_ALL_ACCESS, kEveryoneSid, /*object=*/true), WriterVerdict::Safe, ""},
      {"audit", SYSTEM_AUDIT_ACE_TYPE, 0, MaskAndSid(FILE_ALL_ACCESS, kEveryoneSid),
       WriterVerdict::Safe, ""},
      {"audit callback object", SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE, 0,
       MaskAndSid(FILE_ALL_ACCESS, kEveryoneSid, /*object=*/true), WriterVerdict::Safe, ""},
      {"alarm", SYSTEM_ALARM_ACE_TYPE, 0, MaskAndSid(FILE_ALL_ACCESS, kEveryoneSid),
       WriterVerdict::Safe, ""},
      {"alarm callback", SYSTEM_ALARM_CALLBACK_ACE_TYPE, 0,
       MaskAndSid(FILE_ALL_ACCESS, kEveryoneSid), WriterVerdict::Safe, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HandMadeDescriptor sd(SystemAndOneEntry(row.type, row.flags, row.body));
    for (ACCESS_MASK rights : {kChangeRights, kAboveRights}) {
      const WriterCheck check = CheckWriters(sd.get(), nullptr, rights, /*childrenToo=*/false);
      EXPECT_STREQ(VerdictName(row.verdict), VerdictName(check.verdict)) << check.why;
      EXPECT_NE(std::string::npos, check.why.find(row.why)) << check.why;
    }
  }
}

// A NULL access list (made by hand: Wine's SDDL reader turns "D:NO_ACCESS_CONTROL" into an
// empty list, which means the opposite) lets everyone do everything.
TEST(WriterCheckNullList, GivesNoAccessList) {
  HandMadeDescriptor sd({});
  for (bool childrenToo : {false, true}) {
    const WriterCheck check = CheckWriters(sd.get(), nullptr, kChangeRights, childrenToo);
    EXPECT_EQ(check.verdict, WriterVerdict::NoAccessList) << check.why;
    EXPECT_NE(check.why, "");
  }
}

TEST(WriterCheckBadInput, HandMadeListIsReadAsWritten) {
  // The well-formed list first: the breakages below are then the only difference.
  HandMadeDescriptor sd(EveryoneFullAcl());
  const WriterCheck check = CheckWriters(sd.get(), nullptr, kChangeRights, false);
  EXPECT_EQ(check.verdict, WriterVerdict::UntrustedWriter) << check.why;
  EXPECT_NE(check.why.find("S-1-1-0"), std::string::npos) << check.why;
}

TEST(WriterCheckBadInput, BrokenListsAreNeverSafe) {
  struct Break {
    const char* what;
    size_t offset;
    unsigned char value;
  };
  const Break breaks[] = {
      {"entry larger than the list", 8 + 2, 200}, {"entry smaller than its header", 8 + 2, 2},
      {"more entries than the list holds", 4, 3}, {"SID longer than its entry", 8 + 9, 15},
      {"list size below its header", 2, 4},
  };
  for (const Break& b : breaks) {
    std::vector<unsigned char> acl = EveryoneFullAcl();
    acl[b.offset] = b.value;
    HandMadeDescriptor sd(acl);
    const WriterCheck check = CheckWriters(sd.get(), nullptr, kChangeRights, false);
    EXPECT_NE(check.verdict, WriterVerdict::Safe) << b.what;
    EXPECT_NE(check.why, "") << b.what;
  }
}

TEST(WriterCheckBadInput, MissingOrInvalidDescriptorIsNotVouchedFor) {
  EXPECT_EQ(CheckWriters(nullptr, nullptr, kChangeRights, false).verdict,
            WriterVerdict::ForeignOwner);
  std::vector<unsigned char> zeros(64, 0);  // revision 0: no descriptor
  EXPECT_EQ(CheckWriters(zeros.data(), nullptr, kChangeRights, true).verdict,
            WriterVerdict::ForeignOwner);
  Sddl noOwner("D:(A;;FA;;;SY)");
  ASSERT_NE(noOwner.get(), nullptr);
  const WriterCheck check = CheckWriters(noOwner.get(), nullptr, kChangeRights, false);
  EXPECT_EQ(check.verdict, WriterVerdict::ForeignOwner);
  EXPECT_NE(check.why, "");
}

// The process's own account: a valid SID, and the one Wine makes the owner of what this process
// creates, so that a fresh folder of our own passes with it and not without it.
TEST(WriterCheckProcess, CurrentUserSidOwnsOurNewFolder) {
  const std::vector<unsigned char> self = kova::CurrentUserSid();
  ASSERT_GE(self.size(), 8u);
  PSID sid = const_cast<unsigned char*>(self.data());
  ASSERT_TRUE(IsValidSid(sid));
  EXPECT_EQ(GetLengthSid(sid), self.size());

  kova_test::TempDir dir("writer");
  PSECURITY_DESCRIPTOR sd = nullptr;
  PSID owner = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoA(dir.path().c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                  nullptr, nullptr, nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(EqualSid(owner, sid));
  const WriterCheck mine = CheckWriters(sd, sid, kChangeRights, false);
  EXPECT_EQ(mine.verdict, WriterVerdict::Safe) << mine.why;
  EXPECT_EQ(CheckWriters(sd, nullptr, kChangeRights, false).verdict, WriterVerdict::ForeignOwner);
  LocalFree(sd);
}

}  // namespace
