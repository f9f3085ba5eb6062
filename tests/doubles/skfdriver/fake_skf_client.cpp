// Test-side helpers for the shim and the fake SKF driver (see fake_skf_client.h).
#include "fake_skf_client.h"

namespace kova_test {

namespace {

// Resolves one export by name. A null module gives null, so a FakeSkfDriver built from a failed
// load has every pointer null and valid() false.
template <class Fn>
Fn Find(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The first call measures the length including the NUL (n), the second converts into that many
// characters, and the resize drops the NUL: "ab" gives n = 3 and two characters. A failed
// conversion gives an empty string.
std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
  wide.resize(static_cast<size_t>(n - 1));
  return wide;
}

bool Exists(const std::string& path) {
  return GetFileAttributesW(LongPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A relative folder path of exactly length characters, in segments of at most 50.
std::string NestedFolder(size_t length) {
  std::string nested;
  while (length - nested.size() > 51) nested += std::string(50, 'd') + "\\";
  nested += std::string(length - nested.size(), 'e');
  return nested;
}

}  // namespace

std::wstring LongPath(const std::string& path) { return L"\\\\?\\" + Wide(path); }

HMODULE LoadedModule(const std::string& path) { return GetModuleHandleW(Wide(path).c_str()); }

FakeSkfDriver::FakeSkfDriver(HMODULE driver)
    : reset_(Find<PFN_FakeSkf_Reset>(driver, "FakeSkf_Reset")),
      setResult_(Find<PFN_FakeSkf_SetResult>(driver, "FakeSkf_SetResult")),
      setRecording_(Find<PFN_FakeSkf_SetRecording>(driver, "FakeSkf_SetRecording")),
      callCount_(Find<PFN_FakeSkf_CallCount>(driver, "FakeSkf_CallCount")),
      getCall_(Find<PFN_FakeSkf_GetCall>(driver, "FakeSkf_GetCall")),
      setSerialNumber_(Find<PFN_FakeSkf_SetSerialNumber>(driver, "FakeSkf_SetSerialNumber")),
      getAppStats_(Find<PFN_FakeSkf_GetAppStats>(driver, "FakeSkf_GetAppStats")),
      appHandleCloses_(Find<PFN_FakeSkf_AppHandleCloses>(driver, "FakeSkf_AppHandleCloses")),
      setCloseDelay_(Find<PFN_FakeSkf_SetCloseDelay>(driver, "FakeSkf_SetCloseDelay")),
      setReportedLength_(Find<PFN_FakeSkf_SetReportedLength>(driver, "FakeSkf_SetReportedLength")) {
}

std::vector<FakeSkfCall> FakeSkfDriver::Calls() const {
  std::vector<FakeSkfCall> calls;
  FakeSkfCall call;
  // Reads records from index 0 until GetCall answers FALSE, so the list ends at the first missing
  // index.
  for (ULONG i = 0; getCall_(i, &call); ++i) calls.push_back(call);
  return calls;
}

bool CreateFolders(const std::string& path) {
  // The search starts at index 3, past a drive root such as "C:\", and creates each parent in
  // turn. Failures, such as for a folder that already exists, are ignored; only the final
  // existence check decides the result.
  for (size_t pos = path.find('\\', 3); pos != std::string::npos; pos = path.find('\\', pos + 1)) {
    CreateDirectoryW(LongPath(path.substr(0, pos)).c_str(), nullptr);
  }
  CreateDirectoryW(LongPath(path).c_str(), nullptr);
  return Exists(path);
}

ShimInstall::ShimInstall(const ShimInstallOptions& options)
    : temp_("skfshim"), folder_(temp_.path()), shimFileName_(options.shimFileName) {
  // The nested part is as long as the difference, so the folder reaches exactly folderLength
  // characters. A length not above the temporary folder's leaves ok_ false and nothing installed.
  if (options.folderLength != 0) {
    if (options.folderLength <= folder_.size()) return;
    folder_ += NestedFolder(options.folderLength - folder_.size());
    if (!CreateFolders(folder_)) return;
    folder_ += '\\';
  }
  // Any failed copy returns before ok_ is set.
  if (!InstallBuildOutput(kShimBuild, shimPath())) return;
  if (!options.driverBuild.empty() && !PlaceDriver(options.driverBuild)) return;
  ok_ = true;
}

// The shim is freed before the tree is removed, because Windows cannot delete the file of a module
// that is still mapped.
ShimInstall::~ShimInstall() {
  Unload();
  kova_test::RemoveTree(temp_.path());
}

bool ShimInstall::PlaceDriver(const std::string& driverBuild) const {
  return InstallBuildOutput(driverBuild, driverPath());
}

bool InstallBuildOutput(const std::string& build, const std::string& path) {
  // The source beside the test program is opened by its plain wide path and the destination
  // through LongPath. An existing file is overwritten, which lets PlaceDriver replace a driver.
  return CopyFileW(Wide(ExeDir() + build).c_str(), LongPath(path).c_str(),
                   /*bFailIfExists=*/FALSE) != FALSE;
}

HMODULE ShimInstall::Load() {
  // Loads only once; later calls return the same handle without taking another reference.
  if (shim_ == nullptr) shim_ = LoadLibraryW(Wide(shimPath()).c_str());
  return shim_;
}

bool ShimInstall::Unload() {
  if (shim_ != nullptr) {
    FreeLibrary(shim_);
    shim_ = nullptr;
  }
  // Success is judged by what is loaded in the process, not by FreeLibrary: the shim stays loaded
  // while anything else still holds a reference to it.
  return LoadedModule(shimPath()) == nullptr;
}

}  // namespace kova_test
