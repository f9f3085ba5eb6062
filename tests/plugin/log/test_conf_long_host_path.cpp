// A host whose executable path has MAX_PATH characters or more: the system gives that path cut
// short, so the folder of Nolvex.conf is unknown. No file is read then, not even a Nolvex.conf at
// the root of the current drive, and one error line says so.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "log_file_reader.h"
#include "log_fixture.h"
#include "test_util.h"

namespace {

constexpr char kChild[] = "plugin_log_child.exe";

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Folders nested below `base` until a file named `name` in the deepest has a path of at least
// `length` characters; removed again, with that file, when the object goes away. Paths carry the
// \\?\ prefix, which lifts the MAX_PATH limit of the wide calls.
class DeepFolder {
 public:
  DeepFolder(const std::string& base, const std::string& name, std::size_t length)
      : file_(L"\\\\?\\" + Wide(base)) {
    while (file_.size() - 4 + name.size() < length) {
      file_ += std::wstring(60, L'd') + L"\\";
      if (!CreateDirectoryW(file_.c_str(), nullptr)) return;
      folders_.push_back(file_);
    }
    file_ += Wide(name);
  }
  ~DeepFolder() {
    DeleteFileW(file_.c_str());
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveDirectoryW(it->c_str());
  }
  const std::wstring& file() const { return file_; }  // with the \\?\ prefix
  std::wstring plain_file() const { return file_.substr(4); }

 private:
  std::wstring file_;
  std::vector<std::wstring> folders_;
};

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

  kova_test::TempDir temp("longhost");
  const DeepFolder deep(temp.path(), kChild, 300);
  ASSERT_GE(deep.plain_file().size(), static_cast<std::size_t>(MAX_PATH));
  ASSERT_TRUE(CopyFileW(Wide(kova_test::ExeDir() + kChild).c_str(), deep.file().c_str(), FALSE))
      << GetLastError();

  std::wstring command = L"\"" + deep.plain_file() + L"\" connect-url";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  ASSERT_TRUE(CreateProcessW(deep.file().c_str(), &command[0], nullptr, nullptr,
                             /*bInheritHandles=*/FALSE, 0, /*lpEnvironment=*/nullptr,
                             /*lpCurrentDirectory=*/Wide(root).c_str(), &startup, &child))
      << GetLastError();
  const DWORD waited = WaitForSingleObject(child.hProcess, 30000);
  DWORD exit_code = 1;
  GetExitCodeProcess(child.hProcess, &exit_code);
  if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 1);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  ASSERT_EQ(WAIT_OBJECT_0, waited);
  EXPECT_EQ(0u, exit_code) << "the URL is empty";

  std::vector<std::string> errors;
  std::vector<std::string> others;
  for (const kova_test::LogLine& line : kova_test::ReadLogLines()) {
    if (line.pid != child.dwProcessId) continue;
    (line.label == "error" ? errors : others).push_back(line.message);
  }
  ASSERT_EQ(1u, errors.size()) << "one error line";
  EXPECT_EQ(0u, errors[0].rfind("GetModuleFileNameA error,ret=", 0)) << errors[0];
  const std::string tail = ": Nolvex.conf not read";
  EXPECT_TRUE(errors[0].size() > tail.size() &&
              errors[0].compare(errors[0].size() - tail.size(), tail.size(), tail) == 0)
      << errors[0];
  // Nothing of the file at the root was read: no port was tried.
  EXPECT_EQ(std::vector<std::string>{}, others);
}

}  // namespace
