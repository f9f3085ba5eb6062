// The host's folder as read from a service's image path: quoted or not, with arguments, with
// blanks, with or without the files on disk.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#include "image_path.h"

namespace kova_service {
namespace {

struct ImagePathCase {
  const char* name;
  const wchar_t* image_path;
  std::set<std::wstring> files;  // what exists
  const wchar_t* program;
};

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const ImagePathCase& c, std::ostream* os) { *os << c.name; }

class ProgramFromImagePathTest : public ::testing::TestWithParam<ImagePathCase> {};

TEST_P(ProgramFromImagePathTest, NamesTheProgramTheSystemRuns) {
  const ImagePathCase& c = GetParam();
  const FileExists exists = [&c](const std::wstring& path) { return c.files.count(path) > 0; };
  EXPECT_EQ(std::wstring(c.program), ProgramFromImagePath(c.image_path, exists))
      << "image path: " << testing::PrintToString(std::wstring(c.image_path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramFromImagePathTest,
    ::testing::Values(
        // Quoted: up to the closing quote, whatever exists and whatever follows.
        ImagePathCase{"QuotedWithArguments",
                      L"\"C:\\KOVA Host\\KOVAWsCoreSvr.exe\" --port 1",
                      {},
                      L"C:\\KOVA Host\\KOVAWsCoreSvr.exe"},
        ImagePathCase{
            "QuotedAfterBlanks", L"  \"C:\\KOVA Host\\core.exe\"", {}, L"C:\\KOVA Host\\core.exe"},
        ImagePathCase{"QuotedWithoutClosingQuote",
                      L"\"C:\\KOVA Host\\core.exe",
                      {},
                      L"C:\\KOVA Host\\core.exe"},
        // Unquoted with arguments, the program exists.
        ImagePathCase{"UnquotedWithArguments",
                      L"C:\\Host\\core.exe --port 1",
                      {L"C:\\Host\\core.exe"},
                      L"C:\\Host\\core.exe"},
        // Unquoted with blanks: the first text before a blank that exists is what runs.
        ImagePathCase{"UnquotedWithBlanksExisting",
                      L"C:\\Program Files\\KOVA\\core.exe -x",
                      {L"C:\\Program Files\\KOVA\\core.exe"},
                      L"C:\\Program Files\\KOVA\\core.exe"},
        ImagePathCase{"UnquotedCutAtFirstExistingBlank",
                      L"C:\\Program Files\\KOVA\\core.exe",
                      {L"C:\\Program.exe", L"C:\\Program Files\\KOVA\\core.exe"},
                      L"C:\\Program.exe"},
        // The system adds ".exe" to a name without it.
        ImagePathCase{"ExeAddedToAnExistingName",
                      L"C:\\Host\\core --port 1",
                      {L"C:\\Host\\core.exe"},
                      L"C:\\Host\\core.exe"},
        // Nothing exists: up to ".exe" before a blank, else up to the first blank.
        ImagePathCase{"NothingExistsUpToExeAndBlank",
                      L"C:\\Program Files\\KOVA\\core.exe --port 1",
                      {},
                      L"C:\\Program Files\\KOVA\\core.exe"},
        ImagePathCase{"NothingExistsUpperCaseExe",
                      L"C:\\Program Files\\KOVA\\core.EXE",
                      {},
                      L"C:\\Program Files\\KOVA\\core.EXE"},
        ImagePathCase{"NothingExistsNoExeUpToBlank", L"C:\\Host\\core --x", {}, L"C:\\Host\\core"},
        ImagePathCase{"Empty", L"", {}, L""}, ImagePathCase{"OnlyBlanks", L"   ", {}, L""}),
    [](const ::testing::TestParamInfo<ImagePathCase>& info) {
      return std::string(info.param.name);
    });

// Without a file system to ask (the monitor compares a registration as it stands), an unquoted
// path is taken whole; narrow texts with a file system read as wide ones do.
TEST(ProgramFromImagePathNarrowTest, UnquotedIsWholeWithoutAFileSystem) {
  const struct {
    const char* image_path;
    const char* program;
  } cases[] = {
      {"\"C:\\Program Files\\KOVA\\mon.exe\" -x", "C:\\Program Files\\KOVA\\mon.exe"},
      {"C:\\Program Files\\KOVA\\mon.exe -x", "C:\\Program Files\\KOVA\\mon.exe -x"},
      {"C:\\KOVA\\mon", "C:\\KOVA\\mon"},
      {"\"C:\\unclosed\\mon.exe", "C:\\unclosed\\mon.exe"},
      {"  \"C:\\KOVA\\mon.exe\"", "C:\\KOVA\\mon.exe"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(c.program), ProgramFromImagePath(std::string(c.image_path), nullptr))
        << c.image_path;
  }
  const FileExistsOf<char> exists = [](const std::string& path) {
    return path == "C:\\Program Files\\KOVA\\mon.exe";
  };
  EXPECT_EQ("C:\\Program Files\\KOVA\\mon.exe",
            ProgramFromImagePath(std::string("C:\\Program Files\\KOVA\\mon.exe -x"), exists));
  EXPECT_EQ("C:\\Program", ProgramFromImagePath(std::string("C:\\Program Files\\x -y"), exists));
}

TEST(FolderOfTest, KeepsTheTrailingBackslashAndNothingWithoutOne) {
  EXPECT_EQ(L"C:\\KOVA Host\\", FolderOf(L"C:\\KOVA Host\\core.exe"));
  EXPECT_EQ(L"C:\\", FolderOf(L"C:\\core.exe"));
  EXPECT_EQ(L"", FolderOf(L"core.exe"));
  EXPECT_EQ(L"", FolderOf(L""));
}

TEST(WithTrailingBackslashTest, EndsWithExactlyOne) {
  EXPECT_EQ(L"C:\\KOVA Host\\", WithTrailingBackslash(L"C:\\KOVA Host"));
  EXPECT_EQ(L"C:\\KOVA Host\\", WithTrailingBackslash(L"C:\\KOVA Host\\\\"));
  EXPECT_EQ(L"C:\\", WithTrailingBackslash(L"C:\\"));
  EXPECT_EQ(L"", WithTrailingBackslash(L""));
}

}  // namespace
}  // namespace kova_service
