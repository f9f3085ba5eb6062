// What the shim does when a process loads and unloads it.
#pragma once

#include <windows.h>

namespace skf {

// Creates the handle manager, builds the driver path from the shim's own file name and loads
// the driver from there. When
// that path cannot be built whole, nothing is loaded and every export answers
// SAR_NOTSUPPORTYETERR. Never fails the attach.
void OnProcessAttach(HMODULE self) noexcept;

// When the shim is unloaded: writes the call trace's summary and closes its file, frees the
// driver (once), forgets its path, and deletes the handle manager with every record still
// listed. Calls no driver function.
// When the process is ending (processExit): does nothing that could wait or unload. Other
// threads were ended wherever they were, possibly inside a manager operation holding its lock,
// so the lock is not taken (the trace's summary is written without one), the driver is not freed
// (now or by the holder's destructor), and no heap block is given back; the process takes
// everything with it.
void OnProcessDetach(bool processExit) noexcept;

}  // namespace skf
