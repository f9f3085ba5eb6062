// Opening the log's folders and files without following links (see log_guard.h).
#include "log_guard.h"

#include <cstdio>
#include <cstring>

#include "log_folder_acl.h"

namespace {

// Holding a folder needs a data right (listing): handles with attribute rights alone take no part
// in sharing, and the point of the handle is that nobody else may open the folder for deletion.
constexpr DWORD kHoldRights =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;

bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Whether path names the object that `held` describes (same volume, same file index): the handle
// held is then the folder at that name, and the name cannot move away from it while it is held.
bool NamesObject(const char* path, const BY_HANDLE_FILE_INFORMATION& held) {
  HANDLE again =
      CreateFileA(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (again == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool looked = GetFileInformationByHandle(again, &info) != FALSE;
  CloseHandle(again);
  return looked && info.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
         info.nFileIndexHigh == held.nFileIndexHigh && info.nFileIndexLow == held.nFileIndexLow;
}

// Opens one folder of the chain, creating it first when it is missing, with its role's list (the
// log folder's own for the last one, the shared folders' for those above), and judges its owner
// and list (log_folder_acl.h). INVALID_HANDLE_VALUE, with why filled, when it cannot be held.
HANDLE HoldFolder(const char* path, bool last, LogWhy& why) {
  const LogFolderRole role = last ? LogFolderRole::kLeaf : LogFolderRole::kAbove;
  CLogFolderDescriptor descriptor(role);
  SECURITY_ATTRIBUTES* attributes = descriptor.attributes();
  if (!attributes) {
    std::snprintf(why, sizeof why,
                  "clog-------no access list for the log folder %s,GetLastError=0x%08lx", path,
                  GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  // An existing folder (or a link in its place) makes this fail; the open below looks at it.
  CreateDirectoryA(path, attributes);
  HANDLE folder =
      CreateFileA(path, kHoldRights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    std::snprintf(why, sizeof why, "clog-------CreateFileA(%s) error,GetLastError=0x%08lx", path,
                  GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  // Where the open followed a link after all (Wine does), the name still shows it.
  const DWORD path_attributes = GetFileAttributesA(path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder, &info)) {
    std::snprintf(why, sizeof why,
                  "clog-------GetFileInformationByHandle(%s) error,GetLastError=0x%08lx", path,
                  GetLastError());
  } else if (IsReparsePoint(info.dwFileAttributes)) {
    std::snprintf(why, sizeof why,
                  "clog-------%s is a reparse point (attributes=0x%08lx): no log is written", path,
                  info.dwFileAttributes);
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    std::snprintf(why, sizeof why,
                  "clog-------%s is not a folder (attributes=0x%08lx): no log is written", path,
                  info.dwFileAttributes);
  } else if (path_attributes != INVALID_FILE_ATTRIBUTES && IsReparsePoint(path_attributes)) {
    std::snprintf(why, sizeof why,
                  "clog-------%s is a reparse point (attributes=0x%08lx): no log is written", path,
                  path_attributes);
  } else if (!NamesObject(path, info)) {
    std::snprintf(why, sizeof why, "clog-------%s changed while it was opened: no log is written",
                  path);
  } else if (SecureLogFolder(folder, path, role, why)) {
    return folder;
  }
  CloseHandle(folder);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

bool CLogChain::Hold(const char* dir, LogWhy& why, void (*note)(const char* line)) {
  Release();
  why[0] = '\0';
  const std::size_t length = dir ? std::strlen(dir) : 0;
  if (length < 4 || length >= MAX_PATH || dir[1] != ':' || dir[2] != '\\' ||
      dir[length - 1] != '\\') {
    std::snprintf(why, sizeof why, "clog-------log folder (%s) is no folder path", dir ? dir : "");
    return false;
  }
  CLogChain chain;  // gives back what it holds when a folder below is refused
  char path[MAX_PATH];
  for (std::size_t end = 3; end < length; ++end) {
    if (dir[end] != '\\') continue;
    if (chain.m_count == kMaxFolders) {
      std::snprintf(why, sizeof why, "clog-------log folder (%s) is too deep", dir);
      return false;
    }
    std::memcpy(path, dir, end);
    path[end] = '\0';
    HANDLE folder = HoldFolder(path, end == length - 1, why);
    if (folder == INVALID_HANDLE_VALUE) return false;
    if (why[0] != '\0') {  // a repaired list
      if (note) note(why);
      why[0] = '\0';
    }
    chain.m_folders[chain.m_count++] = folder;
  }
  for (int i = 0; i < chain.m_count; ++i) m_folders[i] = chain.m_folders[i];
  m_count = chain.m_count;
  chain.m_count = 0;
  return true;
}

void CLogChain::Release() noexcept {
  // The deepest first: a folder is never left held while the one above it is already free.
  while (m_count > 0) CloseHandle(m_folders[--m_count]);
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

HANDLE OpenLogFileForAppend(const char* path, bool* refused, LogFileFacts* facts) {
  *refused = false;
  // The same sharing as an append-mode text file of the C library: other writers of the log,
  // in this process or another, may have it open at the same time. Without FILE_WRITE_DATA
  // every write goes to the end of the file.
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return file;
  // What cannot be looked at is not written to.
  if (LookAtLogFile(file, facts) && IsPlainLogFile(*facts)) return file;
  CloseHandle(file);
  *refused = true;
  return INVALID_HANDLE_VALUE;
}

bool MayRotateLogFile(const char* path, LogFileFacts* facts) {
  *facts = LogFileFacts();
  HANDLE file =
      CreateFileA(path, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return true;
  const bool plain = LookAtLogFile(file, facts) && IsPlainLogFile(*facts);
  CloseHandle(file);
  return plain;
}
