// Opening the log's folders and files without following links (see log_guard.h).
#include "log_guard.h"

#include <cstring>
#include <utility>

#include "log_folder_acl.h"
#include "log_open.h"
#include "same_object.h"

namespace {

// Holding a folder needs a data right (listing): handles with attribute rights alone take no part
// in sharing, and the point of the handle is that nobody else may open the folder for deletion.
constexpr DWORD kHoldRights =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Whether path names the object that `held` is open on: the handle held is then the folder at
// that name, and the name cannot move away from it while it is held.
bool NamesObject(const char* path, HANDLE held) {
  const kova::UniqueFile again = OpenWithoutFollowing(
      path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, OPEN_EXISTING, LogObject::kFileOrFolder);
  return kova::SameObject(again.get(), held);
}

// Opens one folder of the chain, creating it first when it is missing, with its role's list (the
// log folder's own for the last one, the shared folders' for those above), and judges its owner
// and list (log_folder_acl.h). Nothing held, with why filled, when it cannot be held; why names a
// repaired list otherwise, or is empty.
kova::UniqueFile HoldFolder(const char* path, bool last, LogWhy& why) {
  const LogFolderRole role = last ? LogFolderRole::kLeaf : LogFolderRole::kAbove;
  CLogFolderDescriptor descriptor(role);
  SECURITY_ATTRIBUTES* attributes = descriptor.attributes();
  if (!attributes) {
    why.Set("clog-------no access list for the log folder %s,GetLastError=0x%08lx", path,
            GetLastError());
    return {};
  }
  // An existing folder (or a link in its place) makes this fail; the open below looks at it.
  CreateDirectoryA(path, attributes);
  kova::UniqueFile folder = OpenWithoutFollowing(path, kHoldRights, kShareNoDelete, OPEN_EXISTING,
                                                 LogObject::kFileOrFolder);
  if (!folder) {
    why.Set("clog-------CreateFileA(%s) error,GetLastError=0x%08lx", path, GetLastError());
    return {};
  }
  // Where the open followed a link after all (Wine does), the name still shows it.
  const DWORD path_attributes = GetFileAttributesA(path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder.get(), &info)) {
    why.Set("clog-------GetFileInformationByHandle(%s) error,GetLastError=0x%08lx", path,
            GetLastError());
  } else if (IsReparsePoint(info.dwFileAttributes)) {
    why.Set("clog-------%s is a reparse point (attributes=0x%08lx): no log is written", path,
            info.dwFileAttributes);
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    why.Set("clog-------%s is not a folder (attributes=0x%08lx): no log is written", path,
            info.dwFileAttributes);
  } else if (path_attributes != INVALID_FILE_ATTRIBUTES && IsReparsePoint(path_attributes)) {
    why.Set("clog-------%s is a reparse point (attributes=0x%08lx): no log is written", path,
            path_attributes);
  } else if (!NamesObject(path, folder.get())) {
    why.Set("clog-------%s changed while it was opened: no log is written", path);
  } else if (SecureLogFolder(folder.get(), path, role, why)) {
    return folder;
  }
  return {};
}

}  // namespace

bool CLogChain::Hold(const char* dir, LogWhy& why, void (*note)(const char* line)) {
  Release();
  why.clear();
  const std::size_t length = dir ? std::strlen(dir) : 0;
  if (length < 4 || length >= MAX_PATH || dir[1] != ':' || dir[2] != '\\' ||
      dir[length - 1] != '\\') {
    why.Set("clog-------log folder (%s) is no folder path", dir ? dir : "");
    return false;
  }
  CLogChain chain;  // gives back what it holds when a folder below is refused
  char path[MAX_PATH];
  for (std::size_t end = 3; end < length; ++end) {
    if (dir[end] != '\\') continue;
    if (chain.m_count == kMaxFolders) {
      why.Set("clog-------log folder (%s) is too deep", dir);
      return false;
    }
    std::memcpy(path, dir, end);
    path[end] = '\0';
    kova::UniqueFile folder = HoldFolder(path, end == length - 1, why);
    if (!folder) return false;
    if (!why.empty()) {  // a repaired list
      if (note) note(why.c_str());
      why.clear();
    }
    chain.m_folders[chain.m_count++] = std::move(folder);
  }
  for (int i = 0; i < chain.m_count; ++i) m_folders[i] = std::move(chain.m_folders[i]);
  m_count = chain.m_count;
  chain.m_count = 0;
  return true;
}

void CLogChain::Release() noexcept {
  // The deepest first: a folder is never left held while the one above it is already free.
  while (m_count > 0) m_folders[--m_count].reset();
}

bool LookAtLogFile(HANDLE file, LogFileFacts* facts) {
  *facts = LogFileFacts();
  FILE_ATTRIBUTE_TAG_INFO tag;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
    return false;
  }
  facts->attributes = tag.FileAttributes;
  facts->links = standard.NumberOfLinks;
  if (standard.Directory) facts->attributes |= FILE_ATTRIBUTE_DIRECTORY;
  return true;
}

bool IsPlainLogFile(const LogFileFacts& facts) {
  return !IsReparsePoint(facts.attributes) && !(facts.attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         facts.links == 1;
}

kova::UniqueFile OpenLogFileForAppend(const char* path, LogWhy& why) noexcept {
  why.clear();
  // The same sharing as an append-mode text file of the C library: other writers of the log,
  // in this process or another, may have it open at the same time. Without FILE_WRITE_DATA
  // every write goes to the end of the file.
  kova::UniqueFile file =
      OpenWithoutFollowing(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           kShareNoDelete, OPEN_ALWAYS, LogObject::kFile);
  if (!file) {
    why.Set("[ERR] can not open file(%s), please make sure file permission.", path);
    return file;
  }
  // What cannot be looked at is not written to.
  LogFileFacts facts;
  if (LookAtLogFile(file.get(), &facts) && IsPlainLogFile(facts)) return file;
  why.Set("[ERR] refuse file(%s): not a plain file,attributes=0x%08lx,links=%lu", path,
          facts.attributes, facts.links);
  return {};
}

bool MayRotateLogFile(const char* path, const char* operation, LogWhy& why) noexcept {
  why.clear();
  const kova::UniqueFile file = OpenWithoutFollowing(
      path, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, OPEN_EXISTING, LogObject::kFileOrFolder);
  if (!file) return true;
  LogFileFacts facts;
  if (LookAtLogFile(file.get(), &facts) && IsPlainLogFile(facts)) return true;
  why.Set("clog-------%s(%s) refused: not a plain file,attributes=0x%08lx,links=%lu", operation,
          path, facts.attributes, facts.links);
  return false;
}
