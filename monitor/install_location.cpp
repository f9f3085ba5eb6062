// The install location check: the shared writer decision applied to each object of the chain
// from the executable up to the root.
#include "install_location.h"

#include <cstdio>
#include <vector>

#include "writer_check.h"

namespace kova_monitor {

namespace {

// Length of the root of a full path, its closing backslash included: "C:\" (3), "\\?\C:\",
// "\\server\share\" and "\\?\UNC\server\share\"; 0 for anything else.
size_t RootLength(const std::string& path) {
  if (path.size() >= 3 && path[1] == ':' && path[2] == '\\' && path[0] != '\\') return 3;
  if (path.compare(0, 2, "\\\\") != 0) return 0;
  // The root ends at the 4th backslash ("\\?\C:\", "\\server\share\"), or at the 6th behind
  // the "\\?\UNC\" prefix; no part of it may be empty.
  const size_t wanted = path.compare(0, 8, "\\\\?\\UNC\\") == 0 ? 6 : 4;
  size_t seen = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '\\') continue;
    if (++seen > 2 && path[i - 1] == '\\') return 0;
    if (seen == wanted) return i + 1;
  }
  return 0;
}

std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(value));
  return text;
}

// Decides one object of the chain; false with `reason` when someone else may change it, or when
// it is a reparse point below the root: a junction, mount point or symbolic link is a name that a
// user may have made and may later point elsewhere, whatever its target allows today.
bool CheckObject(LocationApi& api, const std::string& path, bool below_root, PSID account,
                 ACCESS_MASK rights, std::string& reason) {
  ObjectFacts facts;
  const DWORD error = api.Inspect(path, facts);
  if (error != ERROR_SUCCESS || facts.descriptor.empty()) {
    reason = path + ": its security cannot be read, error " +
             Hex(error != ERROR_SUCCESS ? error : ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  if (below_root && (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    reason = path + ": a junction, mount point or symbolic link (attributes " +
             Hex(facts.attributes) + ")";
    return false;
  }
  const kova::WriterCheck check =
      kova::CheckWriters(facts.descriptor.data(), account, rights, /*childrenToo=*/false);
  if (check.verdict == kova::WriterVerdict::Safe) return true;
  reason = path + ": " + (check.why.empty() ? "another account may change it" : check.why);
  return false;
}

}  // namespace

bool CheckInstallLocation(LocationApi& api, const std::string& image_path, PSID account,
                          std::string& reason) {
  const size_t root = RootLength(image_path);
  const size_t slash = image_path.find_last_of('\\');
  if (root == 0 || slash == std::string::npos || slash + 1 >= image_path.size() ||
      slash + 1 < root) {
    reason = image_path + ": not a full path to a file";
    return false;
  }
  if (!CheckObject(api, image_path, /*below_root=*/true, account, kova::kChangeRights, reason)) {
    return false;
  }
  // The executable's folder (the root itself for a program that lies there), then each folder
  // above; empty parts of a path ("C:\a\\b") are passed over.
  std::string folder = image_path.substr(0, slash);
  ACCESS_MASK rights = kova::kChangeRights;
  for (;;) {
    while (folder.size() > root && folder.back() == '\\') folder.pop_back();
    if (folder.size() <= root) folder = image_path.substr(0, root);
    if (!CheckObject(api, folder, folder.size() > root, account, rights, reason)) return false;
    if (folder.size() <= root) return true;
    folder.erase(folder.find_last_of('\\'));
    rights = kFolderAboveRights;
  }
}

}  // namespace kova_monitor
