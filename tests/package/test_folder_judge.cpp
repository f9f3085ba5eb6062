// The judgment of the folders the package puts files into, over descriptors written as SDDL:
// the folder must be closed to every change by others, each folder above it to being removed,
// renamed or taken over; the path must be a full one and every security readable.
#include <windows.h>
// Kept after windows.h: it needs its types.
#include <gtest/gtest.h>
#include <sddl.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "folder_judge.h"

namespace kova_setup {
namespace {

#define TI "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
#define RUNNER "S-1-5-21-0-0-0-1000"

// The drive root as Windows sets it up: Authenticated Users may add folders to it, and get
// Modify on what they make (inherit only).
const wchar_t kDriveRoot[] =
    L"O:SYG:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)"
    L"(A;CI;0x4;;;AU)(A;OICIIO;0x1301bf;;;AU)";
const wchar_t kProgramFiles[] =
    L"O:" TI L"G:" TI L"D:PAI(A;;FA;;;" TI L")(A;CIIO;GA;;;" TI
    L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
    L"(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)";
// Made by an installer under Program Files: inherited entries only.
const wchar_t kUnderProgramFiles[] =
    L"O:BAG:SYD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)(A;OICIIOID;GA;;;CO)";
// Made by a user directly under the drive root: Authenticated Users inherit Modify.
const wchar_t kUnderDriveRoot[] =
    L"O:BAG:SYD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)"
    L"(A;ID;0x1301bf;;;AU)(A;OICIIOID;0x1301bf;;;AU)";
// Everyone may add files to it (a drop folder), nothing more.
const wchar_t kEveryoneAdds[] = L"O:BAG:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200ab;;;WD)";
// Users may delete what lies in it.
const wchar_t kUsersDeleteChild[] = L"O:BAG:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200e9;;;BU)";
// Owned by a user.
const wchar_t kUserOwned[] = L"O:S-1-5-21-1-2-3-1001G:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)";
// As Wine shows every folder: owned by the account the program runs as.
const wchar_t kRunnerOwned[] =
    L"O:" RUNNER L"G:" RUNNER L"D:(A;;FA;;;SY)(A;;0x1f01ff;;;" RUNNER L")(A;;0x1200a9;;;WD)";

struct JudgeCase {
  const char* name;
  const wchar_t* folder;
  std::map<std::wstring, const wchar_t*> security;  // path -> SDDL; a missing path: error 5
  bool with_runner;                                 // the installation runs as RUNNER
  bool safe;
  const wchar_t* reason;           // the start of the reason when refused
  std::vector<std::wstring> read;  // the paths judged, in order
};

void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }

class JudgeInstallFolderTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeInstallFolderTest, RefusesWhatOthersCanChange) {
  const JudgeCase& c = GetParam();
  std::vector<std::wstring> read;
  const ReadSecurity fake = [&](const std::wstring& path, std::vector<unsigned char>& out) {
    read.push_back(path);
    const auto it = c.security.find(path);
    if (it == c.security.end()) return static_cast<DWORD>(ERROR_ACCESS_DENIED);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(it->second, SDDL_REVISION_1, &sd,
                                                              nullptr)) {
      ADD_FAILURE() << "bad SDDL for " << testing::PrintToString(path);
      return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
    }
    const auto* bytes = static_cast<const unsigned char*>(sd);
    out.assign(bytes, bytes + GetSecurityDescriptorLength(sd));
    LocalFree(sd);
    return static_cast<DWORD>(ERROR_SUCCESS);
  };
  PSID runner = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"" RUNNER, &runner));
  std::wstring reason;
  const bool safe = JudgeInstallFolder(c.folder, c.with_runner ? runner : nullptr, fake, reason);
  LocalFree(runner);
  EXPECT_EQ(c.safe, safe) << testing::PrintToString(reason);
  if (!c.safe) {
    EXPECT_EQ(0u, reason.rfind(c.reason, 0)) << testing::PrintToString(reason);
  }
  EXPECT_EQ(c.read, read);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeInstallFolderTest,
    ::testing::Values(
        JudgeCase{"UnderProgramFiles",
                  L"C:\\Program Files (x86)\\Host\\",
                  {{L"C:\\", kDriveRoot},
                   {L"C:\\Program Files (x86)", kProgramFiles},
                   {L"C:\\Program Files (x86)\\Host", kUnderProgramFiles}},
                  false,
                  true,
                  L"",
                  {L"C:\\Program Files (x86)\\Host", L"C:\\Program Files (x86)", L"C:\\"}},
        // Empty parts are passed over; the root is judged once.
        JudgeCase{"EmptyPartsPassedOver",
                  L"C:\\\\Program Files (x86)\\\\Host",
                  {{L"C:\\", kDriveRoot},
                   {L"C:\\\\Program Files (x86)", kProgramFiles},
                   {L"C:\\\\Program Files (x86)\\\\Host", kUnderProgramFiles}},
                  false,
                  true,
                  L"",
                  {L"C:\\\\Program Files (x86)\\\\Host", L"C:\\\\Program Files (x86)", L"C:\\"}},
        JudgeCase{"MadeUnderTheDriveRoot",
                  L"C:\\Host\\",
                  {{L"C:\\", kDriveRoot}, {L"C:\\Host", kUnderDriveRoot}},
                  false,
                  false,
                  L"C:\\Host: account S-1-5-11 may use rights 0x000",
                  {L"C:\\Host"}},
        // Adding files beside the plug-in or the shim changes what loads.
        JudgeCase{"EveryoneMayAddFiles",
                  L"C:\\Program Files (x86)\\Host",
                  {{L"C:\\", kDriveRoot},
                   {L"C:\\Program Files (x86)", kProgramFiles},
                   {L"C:\\Program Files (x86)\\Host", kEveryoneAdds}},
                  false,
                  false,
                  L"C:\\Program Files (x86)\\Host: account S-1-1-0 may use rights 0x00000002",
                  {L"C:\\Program Files (x86)\\Host"}},
        // The folder is closed, the one above lets users delete (rename) it.
        JudgeCase{"FolderAboveOpen",
                  L"C:\\Apps\\Host",
                  {{L"C:\\", kDriveRoot},
                   {L"C:\\Apps", kUsersDeleteChild},
                   {L"C:\\Apps\\Host", kUnderProgramFiles}},
                  false,
                  false,
                  L"C:\\Apps: account S-1-5-32-545 may use rights 0x00000040",
                  {L"C:\\Apps\\Host", L"C:\\Apps"}},
        // Adding a folder above is harmless: the drive root grants it to everyone.
        JudgeCase{"FolderAboveOnlyAdds",
                  L"C:\\Apps\\Host",
                  {{L"C:\\", kDriveRoot},
                   {L"C:\\Apps", kEveryoneAdds},
                   {L"C:\\Apps\\Host", kUnderProgramFiles}},
                  false,
                  true,
                  L"",
                  {L"C:\\Apps\\Host", L"C:\\Apps", L"C:\\"}},
        JudgeCase{"OwnedByAUser",
                  L"D:\\Host",
                  {{L"D:\\", kDriveRoot}, {L"D:\\Host", kUserOwned}},
                  false,
                  false,
                  L"D:\\Host: owned by S-1-5-21-1-2-3-1001",
                  {L"D:\\Host"}},
        // The account the installation runs as is trusted like SYSTEM, and only that one.
        JudgeCase{"OwnedByTheRunner",
                  L"C:\\Host",
                  {{L"C:\\", kRunnerOwned}, {L"C:\\Host", kRunnerOwned}},
                  true,
                  true,
                  L"",
                  {L"C:\\Host", L"C:\\"}},
        JudgeCase{"OwnedByTheRunnerJudgedByAnother",
                  L"C:\\Host",
                  {{L"C:\\", kRunnerOwned}, {L"C:\\Host", kRunnerOwned}},
                  false,
                  false,
                  L"C:\\Host: owned by " RUNNER,
                  {L"C:\\Host"}},
        JudgeCase{"ShareFolder",
                  L"\\\\server\\share\\Host",
                  {{L"\\\\server\\share\\", kDriveRoot},
                   {L"\\\\server\\share\\Host", kUnderProgramFiles}},
                  false,
                  true,
                  L"",
                  {L"\\\\server\\share\\Host", L"\\\\server\\share\\"}},
        JudgeCase{"SecurityUnreadable",
                  L"C:\\Program Files (x86)\\Host",
                  {{L"C:\\", kDriveRoot}, {L"C:\\Program Files (x86)\\Host", kUnderProgramFiles}},
                  false,
                  false,
                  L"C:\\Program Files (x86): its security cannot be read (error 5)",
                  {L"C:\\Program Files (x86)\\Host", L"C:\\Program Files (x86)"}},
        // Not full paths: refused without reading anything.
        JudgeCase{"Relative", L"Host\\", {}, false, false, L"Host\\: not a full path", {}},
        JudgeCase{"Empty", L"", {}, false, false, L": not a full path", {}},
        JudgeCase{"DriveRelative", L"C:Host", {}, false, false, L"C:Host: not a full path", {}},
        JudgeCase{"DevicePath", L"\\\\?\\C:\\Host", {}, false, false, L"\\\\?\\C:\\Host: not", {}},
        JudgeCase{"ShareWithoutShare", L"\\\\server\\", {}, false, false, L"\\\\server\\: not", {}},
        JudgeCase{"ForwardSlashes", L"C:/Host", {}, false, false, L"C:/Host: not", {}}),
    [](const ::testing::TestParamInfo<JudgeCase>& info) { return std::string(info.param.name); });

// The deferred step's data: the property, "=", the folder; anything else is refused.
TEST(SplitJudgeDataTest, TakesPropertyAndFolderOnly) {
  struct Row {
    const wchar_t* data;
    bool ok;
    const wchar_t* property;
    const wchar_t* folder;
  };
  const Row rows[] = {
      {L"HOSTDIR=C:\\KOVA Host\\", true, L"HOSTDIR", L"C:\\KOVA Host\\"},
      {L"SKFDIR=C:\\a=b\\", true, L"SKFDIR", L"C:\\a=b\\"},  // split at the first "="
      {L"", false, L"", L""},
      {L"HOSTDIR", false, L"", L""},
      {L"=C:\\Host\\", false, L"", L""},
      {L"HOSTDIR=", false, L"", L""},
  };
  for (const Row& row : rows) {
    std::wstring property, folder;
    EXPECT_EQ(row.ok, SplitJudgeData(row.data, property, folder))
        << testing::PrintToString(std::wstring(row.data));
    if (row.ok) {
      EXPECT_EQ(std::wstring(row.property), property);
      EXPECT_EQ(std::wstring(row.folder), folder);
    }
  }
}

}  // namespace
}  // namespace kova_setup
