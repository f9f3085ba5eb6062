// The trace file inside the test program: the names it refuses before any open, the protected
// list of a file it creates (as the SDDL it builds and the list that SDDL makes: Wine keeps no
// lists on files), what it refuses after the open (a link, a hard-linked file, a folder, a
// pipe), and the stop at its size limit, with a test limit and at the real 64 MiB.
#include "trace_file.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <string>
#include <vector>

#include "test_util.h"
#include "trace_lines.h"
#include "unix_link.h"

namespace {

using skf::trace::TraceFile;

bool WriteWhole(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

// The limit of the files opened while the object lives.
class TestLimit {
 public:
  explicit TestLimit(ULONG64 limit) { skf::trace::SetTraceFileLimitForTest(limit); }
  ~TestLimit() { skf::trace::SetTraceFileLimitForTest(0); }
  TestLimit(const TestLimit&) = delete;
  TestLimit& operator=(const TestLimit&) = delete;
};

TEST(ShimTraceFile, OnlyAFullPathOnADriveIsTaken) {
  struct Case {
    const char* path;
    bool taken;
  } cases[] = {
      {"C:\\Temp\\skf-1234.log", true},
      {"c:\\skf.log", true},
      {"Z:\\deep\\er\\folder\\trace.txt", true},
      {"C:\\Temp\\console.log", true},  // only the whole element before the dot is a device
      {"C:\\Temp\\COM10.log", true},
      {"", false},
      {"skf.log", false},
      {"C:skf.log", false},
      {"\\Temp\\skf.log", false},
      {"1:\\skf.log", false},
      {"C:/Temp/skf.log", false},
      {"C:\\Temp\\", false},
      {"CON", false},
      {"NUL", false},
      {"COM1", false},
      {"C:\\Temp\\NUL", false},
      {"C:\\Temp\\nul.txt", false},
      {"C:\\Temp\\com1.log", false},
      {"C:\\Temp\\LPT9", false},
      {"C:\\Temp\\AUX .log", false},
      {"C:\\Temp\\CONOUT$", false},
      {"C:\\con\\skf.log", false},
      {"\\\\.\\pipe\\skf-trace", false},
      {"\\\\.\\C:\\Temp\\skf.log", false},
      {"\\\\.\\PhysicalDrive0", false},
      {"\\\\?\\C:\\Temp\\skf.log", false},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\skf.log", false},
      {"\\\\?\\UNC\\server\\share\\skf.log", false},
      {"\\\\server\\share\\skf.log", false},
      {"C:\\Temp\\skf.log:hidden", false},
      {"C:\\Temp\\skf*.log", false},
      {"C:\\Temp\\skf\".log", false},
      {"C:\\Temp\\skf\n.log", false},
  };
  for (const Case& c : cases) {
    const char* why = skf::trace::RefusedPathReason(c.path);
    EXPECT_EQ(c.taken, why == nullptr) << "\"" << c.path << "\": " << (why ? why : "taken");
  }
  EXPECT_NE(nullptr, skf::trace::RefusedPathReason(nullptr));
}

// The list a new trace file gets: protected (nothing inherited from the folder), full control
// for SYSTEM, Administrators and the user, no other entry.
TEST(ShimTraceFile, ANewFileGetsAProtectedListOfItsUserSystemAndAdministrators) {
  char sddl[256];
  ASSERT_TRUE(skf::trace::BuildNewFileSddl("S-1-5-21-1-2-3-1001", sddl, sizeof sddl));
  EXPECT_STREQ("D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1-2-3-1001)", sddl);

  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr))
      << GetLastError();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(0, control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(nullptr, dacl);
  ASSERT_EQ(3u, dacl->AceCount);
  std::vector<std::string> granted;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, ace->Header.AceType);
    EXPECT_EQ(0, ace->Header.AceFlags);
    EXPECT_EQ(static_cast<DWORD>(FILE_ALL_ACCESS), ace->Mask);
    char* sid = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidA(&ace->SidStart, &sid));
    granted.push_back(sid);
    LocalFree(sid);
  }
  EXPECT_EQ((std::vector<std::string>{"S-1-5-18", "S-1-5-32-544", "S-1-5-21-1-2-3-1001"}), granted);
  LocalFree(descriptor);

  // The process's own user, as the open uses it, makes a list that converts.
  char user[256];
  ASSERT_TRUE(skf::trace::CurrentUserSid(user, sizeof user));
  ASSERT_TRUE(skf::trace::BuildNewFileSddl(user, sddl, sizeof sddl));
  descriptor = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  LocalFree(descriptor);

  // Anything but a SID string is refused, and so is a room too small.
  for (const char* bad : {static_cast<const char*>(nullptr), "", "S-1-", "BA", "S-1-5)(A;;FA;;;WD",
                          "S-1-5-21 ", "WD"}) {
    EXPECT_FALSE(skf::trace::BuildNewFileSddl(bad, sddl, sizeof sddl)) << (bad ? bad : "null");
  }
  EXPECT_FALSE(skf::trace::BuildNewFileSddl("S-1-5-21-1-2-3-1001", sddl, 40));
}

TEST(ShimTraceFile, APlainFileIsAppendedToAndANewOneIsCreated) {
  kova_test::TempDir dir("skftracefile");
  const std::string existing = dir / "existing.log";
  ASSERT_TRUE(WriteWhole(existing, "before\r\n"));
  const char* why = nullptr;
  DWORD error = 0;
  {
    TraceFile file;
    ASSERT_TRUE(file.Open(existing.c_str(), &why, &error)) << why << " " << error;
    file.Append("after\r\n", 7);
  }
  EXPECT_EQ("before\r\nafter\r\n", kova_test::ReadFileBytes(existing));

  const std::string created = dir / "created.log";
  TraceFile file;
  ASSERT_TRUE(file.Open(created.c_str(), &why, &error)) << why << " " << error;
  file.Append("one\r\n", 5);
  file.Close();
  EXPECT_EQ("one\r\n", kova_test::ReadFileBytes(created));

  // No name, or a closed file: nothing opened, nothing written, nothing thrown.
  TraceFile none;
  EXPECT_FALSE(none.Open(nullptr, &why, &error));
  EXPECT_STREQ("the name is empty", why);
  EXPECT_FALSE(none.IsOpen());
  none.Append("two\r\n", 5);
  none.AppendAlways("two\r\n", 5);
  file.Append("two\r\n", 5);
  EXPECT_EQ("one\r\n", kova_test::ReadFileBytes(created));
}

// What the handle shows decides, whatever the name said: a name that is a link to a folder, a
// file with a second name, a folder, and names refused before any open (a pipe that would
// accept a client, a device). Nothing is written, the targets stay as they were, and the reason
// is given.
TEST(ShimTraceFile, LinksHardLinkedFilesFoldersPipesAndDevicesAreNeverWritten) {
  kova_test::TempDir dir("skftracefile");
  const char* why = nullptr;
  DWORD error = 0;

  // A protected file, and a second name for it where a trace file could be named.
  const std::string protectedFile = dir / "protected.cfg";
  ASSERT_TRUE(WriteWhole(protectedFile, "setting=1\r\n"));
  const std::string alias = dir / "alias.log";
  ASSERT_TRUE(CreateHardLinkA(alias.c_str(), protectedFile.c_str(), nullptr)) << GetLastError();
  {
    TraceFile file;
    EXPECT_FALSE(file.Open(alias.c_str(), &why, &error));
    EXPECT_STREQ("it has more than one name (hard links)", why);
    file.Append("x\r\n", 3);
  }
  EXPECT_EQ("setting=1\r\n", kova_test::ReadFileBytes(protectedFile));

  // A link (a Unix symbolic link reads as a reparse point) to a folder: neither the link is
  // followed nor a file made in the folder.
  const std::string target = dir / "target";
  ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
  const std::string link = dir / "link.log";
  kova_test::PlantedLinks links;
  ASSERT_NO_FATAL_FAILURE(links.Plant(link, target));
  {
    TraceFile file;
    EXPECT_FALSE(file.Open(link.c_str(), &why, &error));
    EXPECT_STREQ("it cannot be opened", why);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), error);
    // A file inside the linked folder, reached through the link.
    EXPECT_FALSE(file.Open((link + "\\trace.log").c_str(), &why, &error));
    EXPECT_STREQ("a folder on its way is a link (reparse point)", why);
    file.Append("x\r\n", 3);
  }
  EXPECT_TRUE(kova_test::ListTree(target).empty());
  links.RemoveAll();

  // A folder at the name.
  {
    TraceFile file;
    EXPECT_FALSE(file.Open(target.c_str(), &why, &error));
  }
  EXPECT_TRUE(kova_test::ListTree(target).empty());

  // A pipe waiting for a client: never connected to.
  const char kPipe[] = "\\\\.\\pipe\\kova-skf-trace-test";
  HANDLE pipe = CreateNamedPipeA(kPipe, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 0,
                                 4096, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, pipe) << GetLastError();
  {
    TraceFile file;
    EXPECT_FALSE(file.Open(kPipe, &why, &error));
    EXPECT_EQ(0u, error) << "refused before it was opened";
  }
  EXPECT_FALSE(ConnectNamedPipe(pipe, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_LISTENING), GetLastError()) << "no client came";
  CloseHandle(pipe);

  for (const std::string& device :
       {std::string("NUL"), std::string("CON"), dir / "NUL", dir / "com1.log"}) {
    TraceFile file;
    EXPECT_FALSE(file.Open(device.c_str(), &why, &error)) << device;
    EXPECT_EQ(0u, error) << device << ": refused before it was opened";
  }
  // (A device name "exists" by any name test, so the folder's listing tells.)
  for (const std::string& entry : kova_test::ListTree(dir.path())) {
    EXPECT_EQ(std::string::npos, entry.find("com1")) << entry;
    EXPECT_EQ(std::string::npos, entry.find("NUL")) << entry;
  }
}

// With a small test limit: the line that would pass it becomes the one stop line, nothing is
// written after it, and the summary still goes in.
TEST(ShimTraceFile, TheTraceStopsAtTheLimitWithOneLineSayingSo) {
  kova_test::TempDir dir("skftracefile");
  const std::string path = dir / "limited.log";
  TestLimit limit(100);
  const char* why = nullptr;
  DWORD error = 0;
  TraceFile file;
  ASSERT_TRUE(file.Open(path.c_str(), &why, &error)) << why;
  const std::string line(38, 'L');
  for (int i = 0; i < 5; ++i) file.Append((line + "\r\n").c_str(), 40);
  EXPECT_TRUE(file.Stopped());
  file.AppendAlways("summary\r\n", 9);
  file.Close();
  const std::vector<std::string> want = {
      line, line,
      "trace stopped: the file reached its size limit of 100 bytes; the calls after this line "
      "are not traced",
      "summary"};
  EXPECT_EQ(want, kova_test::TraceFileLines(kova_test::ReadFileBytes(path)));
}

// The real limit, 64 MiB, without writing 64 MiB: a file already 10 bytes short of it takes
// a 10-byte line, and the next line stops the trace. A file opened over the limit stops at once.
TEST(ShimTraceFile, TheRealLimitIs64MiBAndCountsWhatTheFileHeldBefore) {
  EXPECT_EQ(67108864u, skf::trace::kTraceFileLimit);
  kova_test::TempDir dir("skftracefile");
  const std::string path = dir / "big.log";
  {
    HANDLE big = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, big);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(skf::trace::kTraceFileLimit) - 10;
    EXPECT_TRUE(SetFilePointerEx(big, at, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(big));
    CloseHandle(big);
  }
  const char* why = nullptr;
  DWORD error = 0;
  TraceFile file;
  ASSERT_TRUE(file.Open(path.c_str(), &why, &error)) << why;
  file.Append("12345678\r\n", 10);
  EXPECT_FALSE(file.Stopped());
  file.Append("x\r\n", 3);
  EXPECT_TRUE(file.Stopped());
  file.Close();

  HANDLE read = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, read);
  LARGE_INTEGER from;
  from.QuadPart = static_cast<LONGLONG>(skf::trace::kTraceFileLimit) - 10;
  ASSERT_TRUE(SetFilePointerEx(read, from, nullptr, FILE_BEGIN));
  char tail[256] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(read, tail, sizeof tail - 1, &got, nullptr));
  CloseHandle(read);
  EXPECT_EQ(
      "12345678\r\ntrace stopped: the file reached its size limit of 67108864 bytes; the calls "
      "after this line are not traced\r\n",
      std::string(tail, got));

  // Already at the limit: the first line is the stop line.
  TraceFile again;
  ASSERT_TRUE(again.Open(path.c_str(), &why, &error)) << why;
  again.Append("y\r\n", 3);
  EXPECT_TRUE(again.Stopped());
}

}  // namespace
