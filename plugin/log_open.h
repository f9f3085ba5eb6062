// Opening a file or folder of the log's path as the object that bears the name: a reparse point
// (junction, mount point, symbolic link) there is opened itself, never followed to its target.
#pragma once

#include <windows.h>

#include "unique_resource.h"

// What a name may be for the caller: a file only (a folder at the name fails to open), or either.
enum class LogObject { kFile, kFileOrFolder };

// Sharing that lets others read, write and delete or rename the object meanwhile, and the same
// without delete: while such a handle is open nobody can rename or remove the object.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

// CreateFileA on path without following a reparse point; OPEN_ALWAYS creates a missing file with
// normal attributes. Nothing held when it fails (GetLastError tells why).
kova::UniqueFile OpenWithoutFollowing(const char* path, DWORD access, DWORD share,
                                      DWORD disposition, LogObject kind) noexcept;
