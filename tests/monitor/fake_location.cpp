// Scripted file system for the install location check (see fake_location.h).
#include "fake_location.h"

#include <gtest/gtest.h>
#include <sddl.h>

namespace kova_monitor_test {

// The scripted program's path and each folder above it up to the drive root, each mapped to its
// descriptor text; Inspect reports ERROR_FILE_NOT_FOUND for any path a test removes from this map.
std::map<std::string, std::string> InstalledChain() {
  return {{kInstalledExe, kInstalledFileSddl},
          {"C:\\Program Files\\KOVA\\Monitor", kInstalledFolderSddl},
          {"C:\\Program Files\\KOVA", kInstalledFolderSddl},
          {"C:\\Program Files", kProgramFilesSddl},
          {"C:\\", kDriveRootSddl}};
}

// When own_path_error is set, path is left unchanged and only that error is returned.
DWORD FakeLocation::OwnImagePath(std::string& path) {
  if (own_path_error != ERROR_SUCCESS) return own_path_error;
  path = own_path;
  return ERROR_SUCCESS;
}

DWORD FakeLocation::Inspect(const std::string& path, kova_monitor::ObjectFacts& facts) {
  // The path is recorded before any lookup, so reads also lists paths whose read then fails.
  reads.push_back(path);
  // A scripted read error takes precedence over a descriptor listed for the same path.
  auto error = read_errors.find(path);
  if (error != read_errors.end()) return error->second;
  auto text = sddl.find(path);
  if (text == sddl.end()) return ERROR_FILE_NOT_FOUND;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // SDDL text the API rejects fails the test and reports ERROR_INVALID_PARAMETER to the checker.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(text->second.c_str(), SDDL_REVISION_1,
                                                            &sd, nullptr)) {
    ADD_FAILURE() << "SDDL not accepted (error " << GetLastError() << "): " << text->second;
    return ERROR_INVALID_PARAMETER;
  }
  const auto* bytes = static_cast<const unsigned char*>(sd);
  // The descriptor's bytes are copied out so the API's allocation can be released by LocalFree
  // below.
  facts.descriptor.assign(bytes, bytes + GetSecurityDescriptorLength(sd));
  auto listed = attributes.find(path);
  facts.attributes = listed == attributes.end() ? 0 : listed->second;
  LocalFree(sd);
  return ERROR_SUCCESS;
}

bool FakeLocation::SameFile(const std::string& a, const std::string& b) {
  // Matching is exact text in either order; a path equals itself only if a pair lists it so.
  for (const auto& pair : same_files) {
    if ((pair.first == a && pair.second == b) || (pair.first == b && pair.second == a)) return true;
  }
  return false;
}

std::vector<unsigned char> FakeLocation::Account() {
  // An empty SID string yields no bytes, as does one the API rejects, which also fails the test.
  if (account.empty()) return {};
  PSID sid = nullptr;
  if (!ConvertStringSidToSidA(account.c_str(), &sid)) {
    ADD_FAILURE() << "SID not accepted: " << account;
    return {};
  }
  const auto* bytes = static_cast<const unsigned char*>(sid);
  std::vector<unsigned char> out(bytes, bytes + GetLengthSid(sid));
  LocalFree(sid);
  return out;
}

}  // namespace kova_monitor_test
