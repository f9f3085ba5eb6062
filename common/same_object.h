// Whether two open handles are one file or folder, by the identity the file system gives it: the
// serial number of its volume and its file index. A name can be made to point elsewhere between
// two opens (a link swapped in); comparing what the handles hold tells whether it did.
#pragma once

#include <windows.h>

namespace kova {

// True when both handles are open on the same object (two names of one file by a hard link
// count as the same). False when either handle is invalid or its identity cannot be read.
bool SameObject(HANDLE a, HANDLE b) noexcept;

}  // namespace kova
