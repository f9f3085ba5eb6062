// The log of the real kova_websocket.dll (in the i686 flavour the shipped file) under the
// substitute host, against an attacker: links planted in place of the log's folders or as its
// files, its folders held while it is loaded, a folder everyone may write, and requests, paths
// and answers that try to forge log lines. Whatever the log refuses, every request is answered.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "core_fixture.h"
#include "folder_security.h"
#include "log_file_reader.h"
#include "test_util.h"
#include "unix_link.h"

namespace {

using kova_test::BackupPath;
using kova_test::FileExists;
using kova_test::LogChainFolders;
using kova_test::LogDir;
using kova_test::LogPath;
using kova_test::ReadFileBytes;
using kova_test::WriteFileBytes;
using nolvex_double::Behaviour;
using nolvex_double::Entry;
using nolvex_double::Variant;

constexpr unsigned long long kThreshold = 10485760;
const char kAnswer[] = "{\"code\":0,\"msg\":\"ok\"}";

void MakeChain() {
  for (const std::string& folder : LogChainFolders()) CreateDirectoryA(folder.c_str(), nullptr);
}

// Every file below a folder with its bytes: what a planted link must leave as it was.
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> contents;
  for (const std::string& entry : kova_test::ListTree(folder)) {
    if (entry.back() == '\\') {
      contents[entry] = "";
    } else {
      const std::string name = entry.substr(0, entry.rfind(' '));
      contents[name] = ReadFileBytes(folder + name);
    }
  }
  return contents;
}

class LogGuardPluginTest : public kova_test::PluginCoreTest {
 protected:
  void SetUp() override {
    PluginCoreTest::SetUp();
    nolvex_double::SetBehaviour(Entry::kDoCommand, Behaviour::Answer(kAnswer));
  }
  void TearDown() override {
    PluginCoreTest::TearDown();  // unloads the plug-in first
    links_.RemoveAll();
  }

  void PlantLink(const std::string& link, const std::string& target) { links_.Plant(link, target); }
  void RemoveLink(const std::string& link) { links_.Remove(link); }

  // Sends a message and checks that the library's answer went back for it.
  void MessageAnswered(const std::string& request) {
    const std::size_t sent_before = server_.Sends().size();
    EXPECT_EQ(0, Message(request));
    const std::vector<host_double::FakeServer::Sent> sends = server_.Sends();
    ASSERT_EQ(sent_before + 1, sends.size());
    EXPECT_EQ(kAnswer, sends.back().bytes);
  }

  // The requests the plug-in logged, in order.
  static std::vector<std::string> LoggedRequests() {
    std::vector<std::string> requests;
    for (const std::string& message :
         kova_test::MessagesOf(kova_test::ReadLogLines(), "wbs_on_message")) {
      if (message.rfind("wbs_on_message,client request data(", 0) == 0) requests.push_back(message);
    }
    return requests;
  }

  kova_test::PlantedLinks links_;
};

TEST_F(LogGuardPluginTest, ALinkInPlaceOfAFolderOfTheChainLeavesItsTargetUntouched) {
  const std::vector<std::string> folders = LogChainFolders();
  ASSERT_EQ(3u, folders.size());
  for (std::size_t level = 0; level < folders.size(); ++level) {
    for (const bool full : {false, true}) {
      SCOPED_TRACE(folders[level] + (full ? ", before a rotation" : ", before the first line"));
      host_.reset();
      ASSERT_TRUE(kova_test::RemoveLogTree());
      kova_test::TempDir target("linktarget");
      // Below the target, what the rest of the log's path reaches through the link: a victim
      // where the log file would be and, before a rotation, a full one and all ten backups.
      const std::string inside = kova_test::MirrorChainBelow(target.path(), level);
      ASSERT_FALSE(inside.empty());
      ASSERT_TRUE(WriteFileBytes(inside + "wsPlugin.log",
                                 full ? std::string(kThreshold, 'v') : std::string("victim")));
      if (full) {
        for (int n = 1; n <= 10; ++n) {
          char name[32];
          std::snprintf(name, sizeof name, "wsPlugin-%03d.log", n);
          ASSERT_TRUE(WriteFileBytes(inside + name, "victim " + std::to_string(n)));
        }
      }
      for (std::size_t above = 0; above < level; ++above) {
        ASSERT_TRUE(CreateDirectoryA(folders[above].c_str(), nullptr));
      }
      PlantLink(folders[level], target.path().substr(0, target.path().size() - 1));
      const std::map<std::string, std::string> before = Contents(target.path());

      Start(Variant::kFull);
      MessageAnswered("{\"method\":\"ping\"}");
      MessageAnswered("{\"method\":\"ping\",\"n\":2}");
      EXPECT_TRUE(before == Contents(target.path())) << "the link's target was changed";

      RemoveLink(folders[level]);
      MessageAnswered("{\"method\":\"after the link\"}");
      EXPECT_EQ(std::vector<std::string>{"wbs_on_message,client request data({\"method\":\"after "
                                         "the link\"})..."},
                LoggedRequests());
      EXPECT_TRUE(before == Contents(target.path())) << "the link's target was changed";
    }
  }
}

TEST_F(LogGuardPluginTest, AHardLinkAsTheLogFileOrABackupLeavesItsVictimUntouched) {
  const struct {
    const char* name;
    std::string path;  // made a second name of the victim
    bool full;         // the log file at the threshold and all ten backups present
  } cases[] = {
      {"the log file", LogPath(), false},
      {"the log file at the threshold", LogPath(), true},
      {"the oldest backup", BackupPath(1), true},
      {"a backup the shift renames", BackupPath(5), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.reset();
    ASSERT_TRUE(kova_test::RemoveLogTree());
    MakeChain();
    kova_test::TempDir victims("victims");
    const std::string victim = victims / "victim.txt";
    const std::string victim_bytes =
        c.path == LogPath() && c.full ? std::string(kThreshold, 'v') : std::string("victim bytes");
    ASSERT_TRUE(WriteFileBytes(victim, victim_bytes));
    if (c.full) {
      if (c.path != LogPath()) {
        ASSERT_TRUE(WriteFileBytes(LogPath(), std::string(kThreshold, 'x')));
      }
      for (int n = 1; n <= 10; ++n) {
        if (BackupPath(n) != c.path) {
          ASSERT_TRUE(WriteFileBytes(BackupPath(n), "backup " + std::to_string(n)));
        }
      }
    }
    ASSERT_TRUE(CreateHardLinkA(c.path.c_str(), victim.c_str(), nullptr)) << GetLastError();

    Start(Variant::kFull);
    for (int i = 0; i < 3; ++i) MessageAnswered("{\"method\":\"ping\"}");
    EXPECT_TRUE(victim_bytes == ReadFileBytes(victim)) << "the victim was changed";
    EXPECT_TRUE(victim_bytes == ReadFileBytes(c.path)) << "the link was written, moved or removed";
  }
}

TEST_F(LogGuardPluginTest, WhileLoadedTheFoldersStayButFilesInsideMayBeDeleted) {
  Start(Variant::kFull);
  MessageAnswered("{\"method\":\"first\"}");
  ASSERT_TRUE(FileExists(LogPath()));
  kova_test::ExpectLogChainHeld();
  ASSERT_TRUE(DeleteFileA(LogPath().c_str())) << GetLastError();
  MessageAnswered("{\"method\":\"after the delete\"}");
  EXPECT_EQ(std::vector<std::string>{"wbs_on_message,client request data({\"method\":\"after "
                                     "the delete\"})..."},
            LoggedRequests());

  // Unloading lets go of the folders.
  host_.reset();
  const std::string top = LogChainFolders()[0];
  EXPECT_TRUE(MoveFileA(top.c_str(), (top + "-moved").c_str())) << GetLastError();
  EXPECT_TRUE(kova_test::RemoveTree(top + "-moved"));
}

TEST_F(LogGuardPluginTest, ALogFolderThatEveryoneMayWriteIsRepairedAndItsFileSetAside) {
  MakeChain();
  const std::string old_lines = "made while everyone could write here\r\n";
  ASSERT_TRUE(WriteFileBytes(LogPath(), old_lines));
  for (const std::string& path : {LogDir(), LogPath()}) {
    ASSERT_TRUE(kova_test::GrantEveryoneWrite(path));
    const kova::WriterCheck before = kova_test::CheckWritersOf(path);
    ASSERT_EQ(kova::WriterVerdict::UntrustedWriter, before.verdict) << path << ": " << before.why;
  }
  Start(Variant::kFull);
  const kova::WriterCheck after = kova_test::CheckWritersOf(LogDir());
  EXPECT_EQ(kova::WriterVerdict::Safe, after.verdict) << after.why;
  MessageAnswered("{\"method\":\"ping\"}");
  EXPECT_EQ(1u, LoggedRequests().size());
  EXPECT_EQ(old_lines, ReadFileBytes(BackupPath(1)));
  const kova::WriterCheck file = kova_test::CheckWritersOf(LogPath());
  EXPECT_EQ(kova::WriterVerdict::Safe, file.verdict) << file.why;
}

// Bytes below 0x20 (but CR LF as a line's end) or 0x7F anywhere in the file.
std::string StrayControlBytes(const std::string& bytes) {
  std::string found;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const bool line_end = (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ||
                          (byte == '\n' && i > 0 && bytes[i - 1] == '\r');
    if ((byte < 0x20 || byte == 0x7f) && !line_end) {
      found += "0x" + std::to_string(byte) + " at " + std::to_string(i) + "; ";
    }
  }
  return found;
}

TEST_F(LogGuardPluginTest, OutsideBytesCannotForgeALine) {
  // A genuine line of this log, for the forgery.
  Start(Variant::kFull);
  const std::size_t init_lines = kova_test::ReadLogLines().size();
  server_.SetClient(4242, "C:\\clients\\app.exe");
  MessageAnswered("{\"method\":\"ping\"}");
  const std::string plain = ReadFileBytes(LogPath());
  const std::size_t message_lines = kova_test::ReadLogLines().size() - init_lines;
  ASSERT_GT(message_lines, 0u);
  const std::string genuine = plain.substr(0, plain.find("\r\n"));

  const std::string request = "{\"a\":1}\r\n" + genuine + "\r\n\x1b[2J\x1a\x7f" + "end";
  nolvex_double::SetBehaviour(Entry::kDoCommand,
                              Behaviour::Answer(std::string(kAnswer) + "\r\n" + genuine));
  server_.SetClient(4242, "C:\\clients\\app\r\n" + genuine + ".exe");
  EXPECT_EQ(0, Message(request));

  const std::string bytes = ReadFileBytes(LogPath());
  EXPECT_EQ("", StrayControlBytes(bytes));
  std::string error;
  const std::vector<kova_test::LogLine> lines = kova_test::ParseLog(bytes, &error);
  ASSERT_EQ("", error);
  // Exactly the plug-in's own lines: as many as for the plain message, each with its header.
  EXPECT_EQ(init_lines + 2 * message_lines, lines.size());
  std::size_t line_ends = 0;
  for (std::size_t at = bytes.find("\r\n"); at != std::string::npos;
       at = bytes.find("\r\n", at + 2))
    ++line_ends;
  EXPECT_EQ(lines.size(), line_ends);

  const auto escaped = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        out += hex;
      } else {
        out.push_back(c);
      }
    }
    return out;
  };
  const std::vector<std::string> messages = kova_test::MessagesOf(lines, "wbs_on_message");
  const auto has = [&](const std::string& message) {
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  };
  EXPECT_TRUE(has("wbs_on_message,client request data(" + escaped(request) + ")..."));
  EXPECT_TRUE(has("wbs_on_message,do_call_ax ret(0) response(" +
                  escaped(std::string(kAnswer) + "\r\n" + genuine) + ")..."));
  EXPECT_TRUE(has("wbs_on_message,client pid(4242) client path(" +
                  escaped("C:\\clients\\app\r\n" + genuine + ".exe") + ") do request..."));
  // What reached the library and went back to the client is unchanged.
  ASSERT_FALSE(nolvex_double::DoCommandCalls().empty());
  EXPECT_EQ(request, nolvex_double::DoCommandCalls().back().request);
  EXPECT_EQ(std::string(kAnswer) + "\r\n" + genuine, server_.Sends().back().bytes);
}

// Several host processes share the log, each holding the folders: all of them write, the file
// is rotated while they do, and each one's lines keep their order. Under Wine two processes'
// appends can overlap (the old plug-in's as well: one line then overwrites part of another), so
// only whole lines are looked at.
TEST_F(LogGuardPluginTest, ProcessesSharingTheLogAllWriteInTheirOwnOrderAcrossARotation) {
  MakeChain();
  // Room for about a third of the lines: the file is rotated while the processes write.
  const std::string prefill = std::string(kThreshold - 200000, 'p') + "\r\n";
  ASSERT_TRUE(WriteFileBytes(LogPath(), prefill));
  constexpr int kChildren = 3;
  constexpr int kConnects = 600;
  std::vector<HANDLE> children;
  for (int i = 0; i < kChildren; ++i) {
    HANDLE child = kova_test::StartChild("plugin_log_child.exe",
                                         "plugin-connects " + std::to_string(kConnects));
    ASSERT_NE(nullptr, child);
    children.push_back(child);
  }
  const DWORD waited = WaitForMultipleObjects(kChildren, children.data(), TRUE, 120000);
  for (HANDLE child : children) {
    DWORD code = 1;
    GetExitCodeProcess(child, &code);
    EXPECT_EQ(0u, code) << "a callback did not answer";
    CloseHandle(child);
  }
  ASSERT_EQ(WAIT_OBJECT_0, waited);

  const std::string first_backup = ReadFileBytes(BackupPath(1));
  ASSERT_EQ(prefill, first_backup.substr(0, prefill.size())) << "no rotation";
  std::vector<std::string> texts = {first_backup.substr(prefill.size())};
  for (int n = 2; n <= 10 && FileExists(BackupPath(n)); ++n) {
    texts.push_back(ReadFileBytes(BackupPath(n)));
  }
  texts.push_back(ReadFileBytes(LogPath()));
  static const std::regex kConnectLine(
      R"(\[trace\] \[plugin_log_child\.exe\]\((\d+)\.\d+\) \[kova_websocket\.cpp\(\d+\)\] )"
      R"(\[wbs_on_connect\]: wbs_on_connect,client pid\((\d+)\) client path\(C:\\clients\\child\.exe\) )"
      R"(connected\.\.\.\r\n)");
  std::map<unsigned long, std::vector<int>> clients_of_process;
  std::size_t in_last_file = 0;
  for (const std::string& text : texts) {
    in_last_file = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), kConnectLine), end; it != end; ++it) {
      clients_of_process[std::stoul((*it)[1])].push_back(std::stoi((*it)[2]));
      ++in_last_file;
    }
  }
  EXPECT_GT(in_last_file, 0u) << "nothing written after the rotation";
  ASSERT_EQ(static_cast<std::size_t>(kChildren), clients_of_process.size());
  for (const auto& process : clients_of_process) {
    SCOPED_TRACE("process " + std::to_string(process.first));
    const std::vector<int>& clients = process.second;
    EXPECT_TRUE(std::is_sorted(clients.begin(), clients.end()));
    EXPECT_TRUE(std::adjacent_find(clients.begin(), clients.end()) == clients.end());
    EXPECT_GT(clients.size(), static_cast<std::size_t>(kConnects / 2));
  }
}

TEST_F(LogGuardPluginTest, AChineseRequestIsLoggedByteForByte) {
  Start(Variant::kFull);
  const std::string request =
      "{\"method\":\"echo\",\"data\":\"\xe4\xb8\xad\xe6\x96\x87\xe8\xaf\xb7\xe6\xb1\x82\"}";
  MessageAnswered(request);
  EXPECT_EQ(std::vector<std::string>{"wbs_on_message,client request data(" + request + ")..."},
            LoggedRequests());
}

}  // namespace
