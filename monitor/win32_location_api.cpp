// The install check's view of the file system, through the Win32 calls; every handle and
// buffer is released on every path.
#include <aclapi.h>

#include <new>

#include "location_api.h"
#include "same_object.h"
#include "service_ops.h"
#include "unique_resource.h"
#include "writer_check.h"

namespace kova_monitor {

DWORD Win32LocationApi::OwnImagePath(std::string& path) {
  char buffer[kImagePathChars];
  const DWORD length = GetModuleFileNameA(/*hModule=*/nullptr, buffer, kImagePathChars);
  if (length == 0) return GetLastError();
  if (length >= kImagePathChars) return ERROR_INSUFFICIENT_BUFFER;  // cut short: not a path
  try {
    path.assign(buffer, length);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

DWORD Win32LocationApi::Inspect(const std::string& path, ObjectFacts& facts) {
  // Opened as the object itself: a reparse point at the end of the path is not followed, so
  // that a junction's own attributes are what is read, not its target's.
  const kova::UniqueFile object(CreateFileA(
      path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, /*lpSecurityAttributes=*/nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      /*hTemplateFile=*/nullptr));
  if (!object.valid()) return GetLastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(object.get(), &info)) return GetLastError();
  facts.attributes = info.dwFileAttributes;
  // Wine opens the target of a Unix symbolic link even when asked not to, and shows the link
  // only through its name; the name can add the reparse bit, never take anything away.
  const DWORD by_name = GetFileAttributesA(path.c_str());
  if (by_name != INVALID_FILE_ATTRIBUTES)
    facts.attributes |= by_name & FILE_ATTRIBUTE_REPARSE_POINT;

  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD error = GetSecurityInfo(
      object.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      /*ppsidOwner=*/nullptr, /*ppsidGroup=*/nullptr, /*ppDacl=*/nullptr, /*ppSacl=*/nullptr, &sd);
  if (error != ERROR_SUCCESS) return error;
  DWORD result = ERROR_SUCCESS;
  try {
    const auto* bytes = static_cast<const unsigned char*>(sd);
    facts.descriptor.assign(bytes, bytes + GetSecurityDescriptorLength(sd));
  } catch (const std::bad_alloc&) {
    result = ERROR_NOT_ENOUGH_MEMORY;
  }
  LocalFree(sd);
  return result;
}

bool Win32LocationApi::SameFile(const std::string& a, const std::string& b) {
  // Each opened for its attributes only, shared with everyone, links not followed further than
  // the system does for a path.
  const auto open = [](const std::string& path) {
    return kova::UniqueFile(CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, /*hTemplateFile=*/nullptr));
  };
  return kova::SameObject(open(a).get(), open(b).get());
}

std::vector<unsigned char> Win32LocationApi::Account() { return kova::CurrentUserSid(); }

Win32LocationApi& SystemLocation() {
  static Win32LocationApi api;
  return api;
}

}  // namespace kova_monitor
