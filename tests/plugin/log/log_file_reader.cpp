// Reading the plug-in's log file back in tests (see log_file_reader.h).
#include "log_file_reader.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <regex>

#include "test_util.h"

namespace kova_test {

namespace {

std::string SystemDrive() {
  char dir[MAX_PATH] = {};
  GetSystemDirectoryA(dir, sizeof dir);
  // Only the first character of the system directory is kept, which is its drive letter.
  return std::string(1, dir[0]);
}

}  // namespace

std::string LogDir() { return SystemDrive() + ":\\KOVAROOT\\KOVAlog\\KOVAWsCoreSvr\\"; }

std::string LogPath() { return LogDir() + "wsPlugin.log"; }

std::string BackupPath(int number) {
  char name[32];
  // %03d pads the number to three digits, so 1 gives wsPlugin-001.log.
  std::snprintf(name, sizeof name, "wsPlugin-%03d.log", number);
  return LogDir() + name;
}

std::vector<std::string> LogChainFolders() {
  const std::string dir = LogDir();
  std::vector<std::string> folders;
  // Starting at index 3 skips the backslash of "C:\", so the drive root is never listed. Each
  // later backslash, including LogDir's trailing one, ends a folder. This gives C:\KOVAROOT, then
  // ...\KOVAlog, then ...\KOVAWsCoreSvr.
  for (std::size_t end = 3; end < dir.size(); ++end) {
    if (dir[end] == '\\') folders.push_back(dir.substr(0, end));
  }
  return folders;
}

std::string MirrorChainBelow(const std::string& root, std::size_t level) {
  const std::vector<std::string> folders = LogChainFolders();
  std::string inside = root;
  for (std::size_t below = level + 1; below < folders.size(); ++below) {
    inside += folders[below].substr(folders[below].rfind('\\') + 1) + "\\";
    if (!CreateDirectoryA(inside.c_str(), nullptr)) {
      ADD_FAILURE() << "cannot make " << inside << ", error " << GetLastError();
      return "";
    }
  }
  return inside;
}

void ExpectLogChainHeld() {
  for (const std::string& folder : LogChainFolders()) {
    SCOPED_TRACE(folder);
    EXPECT_FALSE(MoveFileA(folder.c_str(), (folder + "-moved").c_str()));
    // GetLastError is read straight after MoveFileA, before any call that could overwrite it.
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
    EXPECT_FALSE(RemoveDirectoryA(folder.c_str()));
    EXPECT_TRUE(FileExists(folder));
  }
}

bool RemoveLogTree() { return RemoveTree(SystemDrive() + ":\\KOVAROOT"); }

std::vector<LogLine> ParseLog(const std::string& bytes, std::string* error) {
  // The pattern is compiled once. Its groups are the timestamp, the five-character label, the host
  // exe, pid, tid, file, line and function, and the message is whatever follows the final ": ".
  static const std::regex kHeader(
      R"(^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\] \[([ a-z]{5})\] \[([^\]]*)\]\((\d+)\.(\d+)\) )"
      R"(\[([^\]]*)\((\d+)\)\] \[([^\]]*)\]: )");
  std::vector<LogLine> lines;
  error->clear();
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) {
      *error = "text after the last CR LF: " + bytes.substr(pos, 80);
      break;
    }
    const std::string text = bytes.substr(pos, end - pos);
    pos = end + 2;
    // CR LF has already been split off, so any line feed left in the text had no carriage return
    // before it.
    if (text.find('\n') != std::string::npos) {
      *error = "line feed without carriage return: " + text.substr(0, 80);
      break;
    }
    std::smatch m;
    // The pattern is anchored with ^. A line without a header at its start is taken as the
    // continuation of the line before.
    if (std::regex_search(text, m, kHeader)) {
      LogLine line;
      line.timestamp = m[1];
      line.label = m[2];
      line.host_exe = m[3];
      line.pid = std::stoul(m[4]);
      line.tid = std::stoul(m[5]);
      line.file = m[6];
      line.line = std::stoi(m[7]);
      line.function = m[8];
      line.message = m.suffix();
      lines.push_back(line);
    } else if (!lines.empty()) {
      lines.back().message += "\n" + text;  // continuation of a message with a line feed
    } else {
      *error = "first line has no header: " + text.substr(0, 80);
      break;
    }
  }
  // After an error the lines parsed up to that point are still returned, along with the message in
  // *error.
  return lines;
}

std::vector<LogLine> ReadLogLines() {
  std::string error;
  std::vector<LogLine> lines = ParseLog(ReadFileBytes(LogPath()), &error);
  EXPECT_EQ("", error) << "in " << LogPath();
  return lines;
}

std::vector<std::string> MessagesOf(const std::vector<LogLine>& lines,
                                    const std::string& function) {
  std::vector<std::string> messages;
  for (const LogLine& line : lines) {
    if (line.function == function) messages.push_back(line.message);
  }
  return messages;
}

}  // namespace kova_test
