// The judgment of an installation folder: the shared writer decision applied to the folder and
// to each folder above it.
#include "folder_judge.h"

#include <aclapi.h>

#include "writer_check.h"

namespace kova_setup {
namespace {

// Length of the root of a full path, its closing backslash included: "C:\" (3) and
// "\\server\share\"; 0 for anything else (relative paths, "\\?\" forms, empty parts).
size_t RootLength(const std::wstring& path) {
  // "C:\x" gives 3. "C:x" and "C:" fail this test and then the UNC test, so they give 0.
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\' && iswalpha(path[0])) return 3;
  // Only "\\" forms pass on, and "\\?" forms are excluded.
  if (path.compare(0, 2, L"\\\\") != 0 || path.compare(0, 3, L"\\\\?") == 0) return 0;
  const size_t server_end = path.find(L'\\', 2);
  // "\\\x" has an empty server name and gives 0.
  if (server_end == std::wstring::npos || server_end == 2) return 0;
  const size_t share_end = path.find(L'\\', server_end + 1);
  if (share_end == std::wstring::npos || share_end == server_end + 1) return 0;
  // "\\srv\share\x" has server_end 5 and share_end 11, so it gives 12. "\\srv\share" has no
  // closing backslash and gives 0.
  return share_end + 1;
}

// Each char becomes one wchar_t with no code-page conversion.
std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool JudgeOne(const std::wstring& path, PSID account, ACCESS_MASK rights, const ReadSecurity& read,
              std::wstring& reason) {
  std::vector<unsigned char> descriptor;
  const DWORD error = read(path, descriptor);
  // A descriptor that reads successfully but is empty is refused too, and is reported as
  // ERROR_INVALID_SECURITY_DESCR.
  if (error != ERROR_SUCCESS || descriptor.empty()) {
    reason = path + L": its security cannot be read (error " +
             std::to_wstring(error != ERROR_SUCCESS ? error : ERROR_INVALID_SECURITY_DESCR) + L")";
    return false;
  }
  const kova::WriterCheck check =
      kova::CheckWriters(descriptor.data(), account, rights, /*childrenToo=*/false);
  if (check.verdict == kova::WriterVerdict::Safe) return true;
  // When the check gives no reason of its own, a generic one is used.
  reason = path + L": " + (check.why.empty() ? L"another account may change it" : Widen(check.why));
  return false;
}

}  // namespace

bool JudgeInstallFolder(const std::wstring& folder, PSID account, const ReadSecurity& read,
                        std::wstring& reason) {
  const size_t root = RootLength(folder);
  // Forward slashes are refused because the walk upward splits only at backslashes.
  if (root == 0 || folder.find(L'/') != std::wstring::npos) {
    reason = folder + L": not a full path to a folder";
    return false;
  }
  std::wstring at = folder;
  ACCESS_MASK rights = kova::kChangeRights;
  for (;;) {
    // Empty parts ("C:\a\\b") are passed over; the root keeps its backslash.
    while (at.size() > root && at.back() == L'\\') at.pop_back();
    // This keeps `at` from ever being shorter than the root's own text.
    if (at.size() < root) at = folder.substr(0, root);
    if (!JudgeOne(at, account, rights, read, reason)) return false;
    // The walk ends once the root itself has passed.
    if (at.size() <= root) return true;
    // For "C:\a\b\" the walk judges "C:\a\b", then "C:\a", then "C:\", and the first refusal stops
    // it.
    at.erase(at.find_last_of(L'\\') + 1);
    rights = kFolderAboveRights;
  }
}

bool SplitJudgeData(const std::wstring& data, std::wstring& property, std::wstring& folder) {
  const size_t equals = data.find(L'=');
  // The split is at the first "=". "=C:\x" (no property) and "HOSTDIR=" (no folder) both give
  // false.
  if (equals == std::wstring::npos || equals == 0 || equals + 1 == data.size()) return false;
  property = data.substr(0, equals);
  folder = data.substr(equals + 1);
  return true;
}

DWORD ReadFileSecurity(const std::wstring& path, std::vector<unsigned char>& descriptor) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, nullptr, nullptr, &sd);
  if (error != ERROR_SUCCESS) return error;
  const DWORD length = GetSecurityDescriptorLength(sd);
  // The copy is guarded so that sd is freed even if assign throws; the throw then becomes
  // ERROR_NOT_ENOUGH_MEMORY.
  try {
    const auto* bytes = static_cast<const unsigned char*>(sd);
    descriptor.assign(bytes, bytes + length);
  } catch (...) {
    LocalFree(sd);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  LocalFree(sd);
  return ERROR_SUCCESS;
}

}  // namespace kova_setup
