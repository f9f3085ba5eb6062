// Whether the package may put a file into a folder: the plug-in there runs as the local system
// account, and the shim there is loaded by every SKF application, so no account but SYSTEM,
// Administrators, TrustedInstaller and the one the installation runs as may be able to change
// the folder or take over any folder above it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "writer_check.h"

namespace kova_setup {

// Reads the owner and access list of a file or folder as a self-relative security descriptor;
// a system error code on failure.
using ReadSecurity =
    std::function<DWORD(const std::wstring& path, std::vector<unsigned char>& descriptor)>;

using kova::kFolderAboveRights;

// Judges `folder` (a full path, "C:\x\" or "\\server\share\x", trailing backslash optional) for
// every change right, then each folder above it up to the root for kFolderAboveRights. True when
// safe; otherwise false with `reason`, one line naming the folder and the account
// ("C:\Users\Public\x: account S-1-5-4 may use rights 0x00000116"). A path that is not a full
// path, or a folder whose security cannot be read, is refused as well. Never throws but for
// memory.
bool JudgeInstallFolder(const std::wstring& folder, PSID account, const ReadSecurity& read,
                        std::wstring& reason);

// Splits the deferred step's data, "HOSTDIR=C:\Host\" (the property, "=", the folder), at its first
// "=". False when there is no "=", no property name or no folder.
bool SplitJudgeData(const std::wstring& data, std::wstring& property, std::wstring& folder);

// The owner and access list of a file or folder on this machine.
DWORD ReadFileSecurity(const std::wstring& path, std::vector<unsigned char>& descriptor);

}  // namespace kova_setup
