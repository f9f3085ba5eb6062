// Where the monitor may be registered from. The service runs as the local system account, so
// no account but SYSTEM, Administrators, TrustedInstaller and the one running -install may be
// able to change what it runs: the executable, the folder it lies in, or any folder above.
#pragma once

#include <windows.h>

#include <string>

#include "location_api.h"
#include "writer_check.h"

namespace kova_monitor {

using kova::kFolderAboveRights;

// Checks, in this order, the executable and its folder for every change right (a file or
// folder added beside the program, such as a DLL it loads, changes what runs), then each
// folder above up to the drive or share root for kFolderAboveRights. Each object is judged
// from a handle opened on it without following a reparse point, and a junction, mount point or
// symbolic link anywhere below the root is refused, whatever its target allows. `account` is the
// installing account (may be null). True when the location is safe; otherwise false, with
// `reason` one line naming the object and why ("C:\KOVA: account S-1-5-11 may use rights
// 0x00010156", "C:\KOVA: a junction, mount point or symbolic link (attributes 0x00000410)").
// A path that is not a full path to a file, or an object whose security cannot
// be read, is refused as well.
bool CheckInstallLocation(LocationApi& api, const std::string& image_path, PSID account,
                          std::string& reason);

}  // namespace kova_monitor
