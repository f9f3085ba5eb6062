// What the log facility opens, opened so that no link can redirect it: the folders of the log's
// path, held for as long as the plug-in is loaded, and the files in the last of them, refused
// when they are not plain files.
#pragma once

#include <windows.h>

#include "log_why.h"
#include "unique_resource.h"

// The folders of the log's path, each opened without following a link and without delete
// sharing. While they are held nobody can rename, remove or replace a folder of the chain (a
// junction or link put in its place), so the file operations by path below it reach the folders
// that were checked. Files inside can still be created, renamed and deleted.
class CLogChain {
 public:
  CLogChain() = default;
  ~CLogChain() { Release(); }
  CLogChain(const CLogChain&) = delete;
  CLogChain& operator=(const CLogChain&) = delete;

  // Holds every folder of dir ("C:\a\b\c\": a drive, a backslash, folders each ending in a
  // backslash), creating the missing ones one by one below the drive root. A folder that is a
  // reparse point (junction, mount point, symbolic link) or no folder at all is refused, and so
  // is one whose owner is another account or whose access list cannot be made safe for its role
  // (the last one is the log folder, those above it are shared: see log_folder_acl.h). Each
  // access list repaired on the way is told to note (one line each), as it is made. On failure
  // nothing is held and why holds one line for the debugger output; on success why is empty.
  bool Hold(const char* dir, LogWhy& why, void (*note)(const char* line));
  // Closes the folders; the chain can be held again afterwards.
  void Release() noexcept;
  bool held() const { return m_count > 0; }

 private:
  static constexpr int kMaxFolders = 32;
  kova::UniqueFile m_folders[kMaxFolders];
  int m_count = 0;
};

// What the log looks at in a file it is about to write, rename or delete. Zero where it could not
// be read.
struct LogFileFacts {
  DWORD attributes = 0;
  DWORD links = 0;
};

// Reads the facts of an open file: its attributes and link count. Two queries that each cost a
// few microseconds (the volume query of GetFileInformationByHandle costs far more per line).
bool LookAtLogFile(HANDLE file, LogFileFacts* facts);

// A file the log may append to, rename or delete: no reparse point, no folder, one link only
// (a hard link to another file would let the log write to or remove that file instead).
bool IsPlainLogFile(const LogFileFacts& facts);

// Opens path for appending (created when missing), without following a reparse point. Nothing
// held, with why filled, when it cannot be opened or is not a plain file (a link planted as the
// log file: writing would change another file).
kova::UniqueFile OpenLogFileForAppend(const char* path, LogWhy& why) noexcept;

// Whether the file at path may be renamed or deleted by the rotation (operation names the call
// for the reason: "rename", "DeleteFileA"). True when it is a plain file, and also when it cannot
// be opened at all (it is missing, say): the rename or delete that follows then fails and reports
// that itself. False, with why filled, for anything else.
bool MayRotateLogFile(const char* path, const char* operation, LogWhy& why) noexcept;
