// The log facility against an attacker who may plant links: the folders of the log's path held
// while it is set up, a link in place of any of them refused (and nothing done in its target),
// hard links as the log file or a backup left alone, and a folder others may change repaired.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clog.h"
#include "clog_internal.h"
#include "folder_security.h"
#include "log_file_reader.h"
#include "log_fixture.h"
#include "log_folder_acl.h"
#include "test_util.h"
#include "unix_link.h"

namespace {

using kova_test::BackupPath;
using kova_test::FileExists;
using kova_test::LogDir;
using kova_test::LogPath;
using kova_test::ReadFileBytes;
using kova_test::ReadLogLines;
using kova_test::WriteFileBytes;

class LogGuardTest : public kova_test::LogTest {
 protected:
  void TearDown() override {
    links_.RemoveAll();
    LogTest::TearDown();
  }

  // The folders of the chain, from the top: C:\KOVAROOT, ...\KOVAlog, ...\KOVAWsCoreSvr.
  static std::vector<std::string> ChainFolders() { return kova_test::LogChainFolders(); }

  void PlantLink(const std::string& link, const std::string& target) { links_.Plant(link, target); }
  void RemoveLink(const std::string& link) { links_.Remove(link); }

  static void WriteLine(const char* message) {
    clog_write(CLOG_TRACE, "g.cpp", 1, "guard", "%s", message);
  }

  kova_test::PlantedLinks links_;
};

TEST_F(LogGuardTest, ALinkInPlaceOfAnyFolderOfTheChainIsRefusedUntilItIsGone) {
  const std::vector<std::string> folders = ChainFolders();
  ASSERT_EQ(3u, folders.size());
  for (std::size_t level = 0; level < folders.size(); ++level) {
    SCOPED_TRACE(folders[level]);
    clog_detail::ReleaseChainForTest();
    ASSERT_TRUE(kova_test::RemoveLogTree());
    kova_test::TempDir target("linktarget");
    // The target holds what the rest of the path would reach through the link: a victim where
    // the log file would be.
    const std::string inside = kova_test::MirrorChainBelow(target.path(), level);
    ASSERT_FALSE(inside.empty());
    ASSERT_TRUE(WriteFileBytes(inside + "wsPlugin.log", "victim"));
    for (std::size_t above = 0; above < level; ++above) {
      ASSERT_TRUE(CreateDirectoryA(folders[above].c_str(), nullptr));
    }
    PlantLink(folders[level], target.path().substr(0, target.path().size() - 1));
    const std::vector<std::string> listing_before = kova_test::ListTree(target.path());
    const std::size_t texts_before = DebugTexts().size();

    WriteLine("dropped");
    EXPECT_EQ("victim", ReadFileBytes(inside + "wsPlugin.log"));
    EXPECT_EQ(listing_before, kova_test::ListTree(target.path()));
    const std::vector<std::string> texts = DebugTexts();
    ASSERT_EQ(texts_before + 1, texts.size());
    EXPECT_EQ(0u, texts.back().find("clog-------" + folders[level] + " is a reparse point"))
        << texts.back();

    RemoveLink(folders[level]);
    WriteLine("written once the link is gone");
    const std::vector<kova_test::LogLine> lines = ReadLogLines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("written once the link is gone", lines[0].message);
    EXPECT_EQ("victim", ReadFileBytes(inside + "wsPlugin.log"));
  }
}

// A hard link planted as the log file or as a backup, to a victim file elsewhere: whatever the
// facility does (lines, a full rotation), the victim keeps its bytes.
class HardLinkTest : public LogGuardTest {
 protected:
  void SetUp() override {
    LogGuardTest::SetUp();
    for (const std::string& folder : ChainFolders()) CreateDirectoryA(folder.c_str(), nullptr);
  }

  // Makes path a second name of a new victim file holding `bytes`.
  std::string PlantHardLink(const std::string& path, const std::string& bytes) {
    const std::string victim = victims_ / ("victim-" + std::to_string(count_++));
    EXPECT_TRUE(WriteFileBytes(victim, bytes));
    EXPECT_TRUE(CreateHardLinkA(path.c_str(), victim.c_str(), nullptr)) << GetLastError();
    return victim;
  }

  kova_test::TempDir victims_{"victims"};
  int count_ = 0;
};

TEST_F(HardLinkTest, AsTheLogFileItIsNeitherWrittenNorRotated) {
  const struct {
    const char* name;
    unsigned long long size;
    std::string text;  // the debugger text, up to the attributes
  } cases[] = {
      {"below the threshold: appending refused", 10, "[ERR] refuse file(" + LogPath() + ")"},
      {"at the threshold: renaming refused", clog_detail::kRotateBytes,
       "clog-------rename(" + LogPath() + ") refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileA(LogPath().c_str());
    const std::string bytes(static_cast<std::size_t>(c.size), 'v');
    const std::string victim = PlantHardLink(LogPath(), bytes);
    const std::size_t texts_before = DebugTexts().size();
    WriteLine("dropped");
    WriteLine("dropped too");
    EXPECT_EQ(bytes, ReadFileBytes(victim));
    EXPECT_FALSE(FileExists(BackupPath(1)));
    // One refusal for each line (a rotation also reports its empty backup listing first).
    const std::vector<std::string> texts = DebugTexts();
    int refusals = 0;
    for (std::size_t i = texts_before; i < texts.size(); ++i) {
      if (texts[i].find(c.text) != 0) continue;
      ++refusals;
      EXPECT_NE(std::string::npos, texts[i].find("links=2")) << texts[i];
    }
    EXPECT_EQ(2, refusals);
  }
  // Once an administrator removed the link, the next line starts a new file.
  ASSERT_TRUE(DeleteFileA(LogPath().c_str()));
  WriteLine("a new file");
  ASSERT_EQ(1u, ReadLogLines().size());
}

TEST_F(HardLinkTest, AsABackupItIsNeitherDeletedNorRenamedByAFullRotation) {
  const struct {
    int number;
    std::string text;
    int kept_from;  // the shift moved the backups below this number down
  } cases[] = {
      {1, "clog-------DeleteFileA(" + BackupPath(1) + ") refused", 1},
      {5, "clog-------rename(" + BackupPath(5) + ") refused", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    clog_detail::ReleaseChainForTest();
    ASSERT_TRUE(kova_test::RemoveLogTree());
    for (const std::string& folder : ChainFolders()) CreateDirectoryA(folder.c_str(), nullptr);
    MakeFileOfSize(LogPath(), clog_detail::kRotateBytes);
    std::string victim;
    for (int n = 1; n <= 10; ++n) {
      if (n == c.number) {
        victim = PlantHardLink(BackupPath(n), "victim bytes");
      } else {
        ASSERT_TRUE(WriteFileBytes(BackupPath(n), "backup " + std::to_string(n)));
      }
    }
    const std::size_t texts_before = DebugTexts().size();
    WriteLine("dropped");
    EXPECT_EQ("victim bytes", ReadFileBytes(victim));
    EXPECT_EQ("victim bytes", ReadFileBytes(BackupPath(c.number)));
    const std::vector<std::string> texts = DebugTexts();
    ASSERT_LT(texts_before, texts.size());
    EXPECT_EQ(0u, texts.back().find(c.text)) << texts.back();
    EXPECT_EQ(clog_detail::kRotateBytes, ReadFileBytes(LogPath()).size()) << "the line was dropped";
    // The backups below the link moved down one; the link and those above it stayed.
    for (int n = 1; n < c.kept_from - 1; ++n) {
      EXPECT_EQ("backup " + std::to_string(n + 1), ReadFileBytes(BackupPath(n)));
    }
    for (int n = c.kept_from + 1; n <= 10; ++n) {
      EXPECT_EQ("backup " + std::to_string(n), ReadFileBytes(BackupPath(n)));
    }
    WriteLine("later line");
    EXPECT_EQ("victim bytes", ReadFileBytes(victim));
  }
}

TEST_F(LogGuardTest, WhileHeldNoFolderOfTheChainCanBeMovedOrRemovedButFilesInsideCan) {
  WriteLine("first");
  ASSERT_TRUE(FileExists(LogPath()));
  kova_test::ExpectLogChainHeld();
  EXPECT_TRUE(DeleteFileA(LogPath().c_str())) << GetLastError();
  WriteLine("after the file was deleted");
  const std::vector<kova_test::LogLine> lines = ReadLogLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("after the file was deleted", lines[0].message);

  // Let go (as unloading does): then the folders can be moved.
  clog_detail::ReleaseChainForTest();
  const std::string top = ChainFolders()[0];
  ASSERT_TRUE(MoveFileA(top.c_str(), (top + "-moved").c_str())) << GetLastError();
  EXPECT_TRUE(kova_test::RemoveTree(top + "-moved"));
}

TEST_F(LogGuardTest, ALogFolderThatEveryoneMayWriteIsRepairedAndThenUsed) {
  for (const std::string& folder : ChainFolders()) CreateDirectoryA(folder.c_str(), nullptr);
  ASSERT_TRUE(kova_test::GrantEveryoneWrite(LogDir()));
  ASSERT_EQ(kova::WriterVerdict::UntrustedWriter, kova_test::CheckWritersOf(LogDir()).verdict);

  WriteLine("after the repair");
  const kova::WriterCheck after = kova_test::CheckWritersOf(LogDir());
  EXPECT_EQ(kova::WriterVerdict::Safe, after.verdict) << after.why;
  const std::vector<std::string> texts = DebugTexts();
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ(0u, texts[0].find("clog-------log folder " + LogDir().substr(0, LogDir().size() - 1) +
                              ": account S-1-1-0 may use rights"))
      << texts[0];
  EXPECT_NE(std::string::npos, texts[0].find("access list repaired")) << texts[0];
  const std::vector<kova_test::LogLine> lines = ReadLogLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("after the repair", lines[0].message);
}

// C:\KOVAROOT as an earlier version could leave it, open to others (here: Everyone may delete
// it), is judged when the chain is taken and never used as it is: repaired, and then the log is
// written; or, when the repaired list does not read back safe, refused. Wine shows the others'
// write bit as delete rights too, so there the repaired list (which keeps what Everyone could
// add) reads back as open and the log is refused; the lists themselves are covered by the
// descriptor tables (test_log_folder_acl.cpp).
TEST_F(LogGuardTest, AFolderAboveTheLogThatOthersMayRemoveIsNeverUsedAsItIs) {
  const std::vector<std::string> folders = ChainFolders();
  for (const std::string& folder : folders) CreateDirectoryA(folder.c_str(), nullptr);
  ASSERT_TRUE(kova_test::GrantEveryoneWrite(folders[0]));
  ASSERT_EQ(kova::WriterVerdict::UntrustedWriter,
            kova_test::CheckWritersOf(folders[0], kFolderAboveRights, false).verdict);

  WriteLine("a line");
  const std::vector<std::string> texts = DebugTexts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(
      0u, texts[0].find("clog-------log folder " + folders[0] + ": account S-1-1-0 may use rights"))
      << texts[0];
  const kova::WriterCheck after = kova_test::CheckWritersOf(folders[0], kFolderAboveRights, false);
  if (after.verdict == kova::WriterVerdict::Safe) {
    EXPECT_NE(std::string::npos, texts[0].find(": access list repaired")) << texts[0];
    ASSERT_EQ(1u, ReadLogLines().size());
  } else {
    EXPECT_NE(std::string::npos, texts[0].find(": still after the repair: no log is written"))
        << texts[0];
    EXPECT_FALSE(FileExists(LogPath()));
  }
}

// While the chain cannot be taken, every line is dropped, but the reason is told once; the log
// resumes by itself once the cause is gone.
TEST_F(LogGuardTest, ARefusalIsToldOnceWhileItLastsAndTheLogResumesAfterIt) {
  clog_detail::ReleaseChainForTest();
  ASSERT_TRUE(kova_test::RemoveLogTree());
  kova_test::TempDir target("linktarget");
  const std::string top = ChainFolders()[0];
  PlantLink(top, target.path().substr(0, target.path().size() - 1));
  const std::size_t texts_before = DebugTexts().size();
  for (int i = 0; i < 3; ++i) WriteLine("dropped");
  const std::vector<std::string> texts = DebugTexts();
  ASSERT_EQ(texts_before + 1, texts.size());
  EXPECT_EQ(0u, texts.back().find("clog-------" + top + " is a reparse point")) << texts.back();

  RemoveLink(top);
  WriteLine("written once the link is gone");
  const std::vector<kova_test::LogLine> lines = ReadLogLines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("written once the link is gone", lines[0].message);
}

TEST_F(LogGuardTest, ALogFileOthersMayChangeIsSetAsideBeforeTheNextLine) {
  for (const std::string& folder : ChainFolders()) CreateDirectoryA(folder.c_str(), nullptr);
  ASSERT_TRUE(WriteFileBytes(LogPath(), "written while the folder was open to everyone\r\n"));
  ASSERT_TRUE(kova_test::GrantEveryoneWrite(LogPath()));
  ASSERT_EQ(kova::WriterVerdict::UntrustedWriter, kova_test::CheckWritersOf(LogPath()).verdict);

  WriteLine("in a new file");
  WriteLine("and the next line too");
  EXPECT_EQ("written while the folder was open to everyone\r\n", ReadFileBytes(BackupPath(1)));
  const std::vector<kova_test::LogLine> lines = ReadLogLines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("in a new file", lines[0].message);
  const kova::WriterCheck check = kova_test::CheckWritersOf(LogPath());
  EXPECT_EQ(kova::WriterVerdict::Safe, check.verdict) << check.why;
  // The folder made here with the default list (others may read it) is repaired first; then
  // the file is set aside, once.
  std::vector<std::string> texts = DebugTexts();
  texts.erase(std::remove_if(
                  texts.begin(), texts.end(),
                  [](const std::string& text) { return text.find("clog-------log file ") != 0; }),
              texts.end());
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ(0u,
            texts[0].find("clog-------log file " + LogPath() + ": account S-1-1-0 may use rights"))
      << texts[0];
  EXPECT_NE(std::string::npos, texts[0].find(": set aside")) << texts[0];
  EXPECT_FALSE(FileExists(BackupPath(2))) << "set aside once only";
}

TEST_F(LogGuardTest, AFolderTheLogCreatesPassesTheCheckAtOnce) {
  WriteLine("first");
  EXPECT_TRUE(DebugTexts().empty());
  const kova::WriterCheck check = kova_test::CheckWritersOf(LogDir());
  EXPECT_EQ(kova::WriterVerdict::Safe, check.verdict) << check.why;
}

}  // namespace
