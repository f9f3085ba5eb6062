// Planting and removing Unix symbolic links from a test program under Wine (see unix_link.h).
#include "unix_link.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

namespace kova_test {

namespace {

// The Unix path of a Windows path, from Wine's own kernel32 export.
std::string UnixPath(const std::string& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  // Outside Wine the export is absent and GetProcAddress gives null, so the function returns an
  // empty string, which callers report as having no Unix path.
  const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!to_unix) return "";
  std::wstring wide(path.begin(), path.end());  // the test paths are ASCII
  char* unix_path = to_unix(wide.c_str());
  if (!unix_path) return "";
  std::string result = unix_path;
  // The string returned by Wine lives on the process heap and is freed there once it has been
  // copied.
  HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}

// Starts a Unix program. Wine gives back no handle that waits for a Unix process, so the caller
// waits for the effect instead.
bool StartUnix(const std::string& command_line, std::string* error) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::string command = command_line;
  // CreateProcessA may write to the command-line buffer, so it gets a writable copy and not the
  // caller's string.
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, /*bInheritHandles=*/FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    *error = "CreateProcessA(" + command_line + ") error " + std::to_string(GetLastError());
    return false;
  }
  // Both handles are closed at once: nothing waits on the process, and callers poll for its effect
  // instead.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

template <typename Done>
bool WaitFor(Done done) {
  // 500 polls 20 ms apart, then one last check after the final sleep.
  for (int i = 0; i < 500; ++i) {  // up to 10 s
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

bool IsReparseFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool PlantFolderLink(const std::string& link, const std::string& target, std::string* error) {
  const std::string unix_link = UnixPath(link);
  const std::string unix_target = UnixPath(target);
  if (unix_link.empty() || unix_target.empty()) {
    *error = "no Unix path for " + link + " or " + target;
    return false;
  }
  // Paths are quoted for spaces; -n stops ln from descending into link when it already names a
  // link to a folder.
  if (!StartUnix("/bin/ln -s -n \"" + unix_target + "\" \"" + unix_link + "\"", error))
    return false;
  if (WaitFor([&] { return IsReparseFolder(link); })) return true;
  *error = link + " did not become a reparse point, attributes " +
           std::to_string(GetFileAttributesA(link.c_str()));
  return false;
}

bool RemoveFolderLink(const std::string& link, std::string* error) {
  const std::string unix_link = UnixPath(link);
  if (unix_link.empty()) {
    *error = "no Unix path for " + link;
    return false;
  }
  // rm -f on the link path deletes the link entry itself, never the folder it points to.
  if (!StartUnix("/bin/rm -f \"" + unix_link + "\"", error)) return false;
  if (WaitFor([&] { return GetFileAttributesA(link.c_str()) == INVALID_FILE_ATTRIBUTES; })) {
    return true;
  }
  *error = link + " is still there";
  return false;
}

void PlantedLinks::Plant(const std::string& link, const std::string& target) {
  std::string error;
  ASSERT_TRUE(PlantFolderLink(link, target, &error)) << error;
  // Recorded only after planting succeeded, because a failed ASSERT returns from this function
  // first.
  links_.push_back(link);
}

void PlantedLinks::Remove(const std::string& link) {
  std::string error;
  ASSERT_TRUE(RemoveFolderLink(link, &error)) << error;
  links_.erase(std::find(links_.begin(), links_.end(), link));
}

void PlantedLinks::RemoveAll() {
  for (const std::string& link : links_) {
    std::string error;
    // EXPECT rather than ASSERT, so one failed removal does not stop the rest from being tried;
    // the list is cleared either way.
    EXPECT_TRUE(RemoveFolderLink(link, &error)) << error;
  }
  links_.clear();
}

}  // namespace kova_test
