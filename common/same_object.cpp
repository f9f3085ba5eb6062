// The "same object" comparison of two open handles (see same_object.h).
#include "same_object.h"

namespace kova {

bool SameObject(HANDLE a, HANDLE b) noexcept {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  if (a == INVALID_HANDLE_VALUE || b == INVALID_HANDLE_VALUE || a == nullptr || b == nullptr ||
      !GetFileInformationByHandle(a, &first) || !GetFileInformationByHandle(b, &second)) {
    return false;
  }
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace kova
