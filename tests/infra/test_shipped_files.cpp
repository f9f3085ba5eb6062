// The files this flavour tests are the files that ship: each deliverable beside the test programs
// is byte for byte the one in dist/, and a DLL the tests load is mapped from exactly those bytes.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// dist/ as this process sees it: Wine maps the Linux root to drive Z:.
std::string DistDir() {
  std::string path = "Z:" KOVA_DIST_DIR "\\";
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::vector<std::string> ShippedFiles() {
  std::vector<std::string> files;
  std::stringstream list(KOVA_SHIPPED_FILES);
  for (std::string name; std::getline(list, name, ',');) files.push_back(name);
  return files;
}

std::string ModulePath(HMODULE module) {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
}

#if defined(__i386__)
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
#else
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
#endif

TEST(ShippedFiles, EachDeliverableUnderTestIsTheFileOfDist) {
  const std::vector<std::string> files = ShippedFiles();
  ASSERT_FALSE(files.empty());
  for (const std::string& name : files) {
    const std::string shipped = kova_test::ReadFileBytes(DistDir() + name);
    ASSERT_FALSE(shipped.empty()) << DistDir() + name << " missing: run build.sh";
    EXPECT_TRUE(shipped == kova_test::ReadFileBytes(kova_test::ExeDir() + name))
        << name << " beside the tests differs from " << DistDir() + name;
  }
}

TEST(ShippedFiles, ALoadedDeliverableIsMappedFromTheBytesOfDist) {
  int dlls = 0;
  for (const std::string& name : ShippedFiles()) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".dll") != 0) continue;
    ++dlls;
    HMODULE module = LoadLibraryA((kova_test::ExeDir() + name).c_str());
    ASSERT_NE(nullptr, module) << name << ": error " << GetLastError();
    const std::string shipped = kova_test::ReadFileBytes(DistDir() + name);
    EXPECT_TRUE(shipped == kova_test::ReadFileBytes(ModulePath(module))) << name;
    // The mapped headers are the file's headers: same machine, time stamp, checksum, sections.
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        reinterpret_cast<const char*>(module) + dos->e_lfanew);
    EXPECT_EQ(kMachine, nt->FileHeader.Machine) << name;
    const DWORD headers = nt->OptionalHeader.SizeOfHeaders;
    ASSERT_LE(headers, shipped.size());
    EXPECT_EQ(0, std::memcmp(module, shipped.data(), headers)) << name << ": mapped headers differ";
    FreeLibrary(module);
  }
  if (dlls == 0) GTEST_SKIP() << "this flavour ships no DLL";
}

}  // namespace
