// The monitor's settings key, HKLM\SYSTEM\CurrentControlSet\Services\KOVAWsSvrMonitor\Parameters,
// and its removal together with the service.
#pragma once

#include <windows.h>

namespace kova_monitor {

// The monitor's service key below HKEY_LOCAL_MACHINE, and the name of its settings key in it.
constexpr char kMonitorServiceKeyPath[] = "SYSTEM\\CurrentControlSet\\Services\\KOVAWsSvrMonitor";
constexpr char kParametersKeyName[] = "Parameters";

// Deletes the key `kParametersKeyName` below `root`\`service_key_path` with all its values and
// subkeys, in the 64-bit view of the registry (the monitor is a 32-bit program; SYSTEM is one
// key for both views, so the view matters only where a caller gives another key). ERROR_SUCCESS
// when the key is gone afterwards, also when it or the service key was never there; otherwise
// the error of the open or the deletion, and what could not be deleted stays. A missing or
// empty path is ERROR_INVALID_PARAMETER, and nothing is touched.
DWORD delete_parameters_key(HKEY root = HKEY_LOCAL_MACHINE,
                            const char* service_key_path = kMonitorServiceKeyPath);

// What "-remove" does after the service's deletion, given that deletion's result. When the
// service is gone, marked for deletion or was never registered (ERROR_SUCCESS), its Parameters
// key is deleted as well: the manager takes a deleted service's key with its subkeys only once
// the last handle to the service is closed, and a key the package wrote while no service was
// registered is not the manager's at all. When the deletion failed, the registration stays with
// its settings, and `service_removal` is returned unchanged.
DWORD remove_parameters_after(DWORD service_removal);

}  // namespace kova_monitor
