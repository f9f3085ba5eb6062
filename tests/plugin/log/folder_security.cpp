// A folder's or file's access list in the log tests (see folder_security.h).
#include "folder_security.h"

#include <windows.h>

#include "test_util.h"
// windows.h first: these need its types.
#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace kova_test {

bool GrantEveryoneWrite(const std::string& path) {
  // Gives SYSTEM and Administrators full access and Everyone (WD) the mask 0x1301bf. Each entry is
  // inherited by subfolders and files (OICI).
  return SetAccessList(path, "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)");
}

kova::WriterCheck CheckWritersOf(const std::string& path) {
  return CheckWritersOf(path, kova::kChangeRights, /*childrenToo=*/true);
}

// An object whose owner and list cannot be read is reported as ForeignOwner, with the error number
// in the text. An empty current-user SID is passed as null, and the descriptor is freed only after
// CheckWriters returns.
kova::WriterCheck CheckWritersOf(const std::string& path, ACCESS_MASK rights, bool childrenToo) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD error = GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, nullptr, nullptr, &sd);
  if (error != ERROR_SUCCESS) {
    return {kova::WriterVerdict::ForeignOwner, "unreadable, error " + std::to_string(error)};
  }
  std::vector<unsigned char> self = kova::CurrentUserSid();
  kova::WriterCheck check =
      kova::CheckWriters(sd, self.empty() ? nullptr : self.data(), rights, childrenToo);
  LocalFree(sd);
  return check;
}

}  // namespace kova_test
