// A host whose executable path has MAX_PATH characters or more: the system gives that path cut
// short, so the folder of Nolvex.conf is unknown. No file is read then, not even a Nolvex.conf at
// the root of the current drive, and one error line says so. (Wine starts no program from a path
// that long, so the child makes the system report such a path for itself.)
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "log_file_reader.h"
#include "log_fixture.h"
#include "test_util.h"

namespace {

class ConfLongHostPathTest : public kova_test::LogTest {};

TEST_F(ConfLongHostPathTest, ReadsNoConfigurationAndLogsOneErrorLine) {
  // What a cut path would lead to: a configuration at the root of the child's current drive.
  const std::string root = kova_test::LogDir().substr(0, 3);  // "C:\"
  const std::string root_conf = root + "Nolvex.conf";
  ASSERT_TRUE(kova_test::WriteFileBytes(
      root_conf, "[Default]\r\norigin=https://root.example\r\nPort=1||2\r\nProcName=x.exe\r\n"));
  struct Remover {
    std::string path;
    ~Remover() { DeleteFileA(path.c_str()); }
  } remove_conf{root_conf};

  const kova_test::ChildResult child =
      kova_test::RunChild("plugin_log_child.exe", "connect-url-long-image " + root, false);
  ASSERT_TRUE(child.finished);
  ASSERT_NE(3u, child.exit_code) << "the child could not report a long image path";
  EXPECT_EQ(0u, child.exit_code) << "the URL is empty";

  std::vector<std::string> errors;
  std::vector<std::string> others;
  for (const kova_test::LogLine& line : kova_test::ReadLogLines()) {
    if (line.pid == GetCurrentProcessId()) continue;
    (line.label == "error" ? errors : others).push_back(line.message);
  }
  ASSERT_EQ(1u, errors.size()) << "one error line";
  EXPECT_EQ(0u, errors[0].rfind("GetModuleFileNameA error,ret=260,", 0)) << errors[0];
  const std::string tail = ": Nolvex.conf not read";
  EXPECT_TRUE(errors[0].size() > tail.size() &&
              errors[0].compare(errors[0].size() - tail.size(), tail.size(), tail) == 0)
      << errors[0];
  // Nothing of the file at the root was read: no port was tried.
  EXPECT_EQ(std::vector<std::string>{}, others);
}

}  // namespace
