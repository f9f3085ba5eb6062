// Scripted file system for the install location check: descriptors written as SDDL and
// attributes per path, read errors, pairs of paths that name one file, and a record of every
// path read.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "location_api.h"

namespace kova_monitor_test {

// SIDs of the scripted machine's accounts.
#define KOVA_TEST_INSTALLER "S-1-5-21-1111-2222-3333-1001"  // runs -install
#define KOVA_TEST_OTHER_USER "S-1-5-21-1111-2222-3333-1002"
#define KOVA_TEST_TRUSTED_INSTALLER "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"

// Descriptors as a default Windows installation has them.
// The system drive's root: every signed-in user may add folders, and gets Modify on what is
// created below (inherit-only).
constexpr char kDriveRootSddl[] =
    "O:" KOVA_TEST_TRUSTED_INSTALLER
    "D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGRGWGX;;;AU)"
    "(A;;0x4;;;AU)";
// C:\Program Files.
constexpr char kProgramFilesSddl[] =
    "O:" KOVA_TEST_TRUSTED_INSTALLER "D:PAI(A;;FA;;;" KOVA_TEST_TRUSTED_INSTALLER
    ")(A;CIIO;GA;;;" KOVA_TEST_TRUSTED_INSTALLER
    ")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
    "(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)";
// A folder an administrator's installer made under C:\Program Files, and a file in it.
constexpr char kInstalledFolderSddl[] =
    "O:BAD:AI(A;ID;FA;;;SY)(A;OICIIOID;GA;;;SY)(A;ID;FA;;;BA)(A;OICIIOID;GA;;;BA)"
    "(A;ID;0x1200a9;;;BU)(A;OICIIOID;GXGR;;;BU)(A;OICIIOID;GA;;;CO)";
constexpr char kInstalledFileSddl[] = "O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)";
// A folder made under the drive root, and a file in it: both inherit Modify for Authenticated
// Users.
constexpr char kUnderDriveRootFolderSddl[] =
    "O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)"
    "(A;OICIIOID;SDGRGWGX;;;AU)";
constexpr char kUnderDriveRootFileSddl[] =
    "O:BAD:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)";

// Where the scripted program lies, and the descriptors of that chain.
constexpr char kInstalledExe[] = "C:\\Program Files\\KOVA\\Monitor\\KOVAWsSvrMonitor.exe";
std::map<std::string, std::string> InstalledChain();

class FakeLocation : public kova_monitor::LocationApi {
 public:
  std::string own_path = kInstalledExe;
  DWORD own_path_error = ERROR_SUCCESS;
  // Descriptors by path (exactly as asked for); a path not listed cannot be found.
  std::map<std::string, std::string> sddl = InstalledChain();
  std::map<std::string, DWORD> read_errors;
  // Attributes by path; a path not listed has none.
  std::map<std::string, DWORD> attributes;
  // Pairs of different texts that name one file (either order).
  std::vector<std::pair<std::string, std::string>> same_files;
  // SID string of the account the program runs as; empty: it cannot be read.
  std::string account = KOVA_TEST_INSTALLER;

  // Every path whose security was read, in order.
  std::vector<std::string> reads;

  DWORD OwnImagePath(std::string& path) override;
  DWORD Inspect(const std::string& path, kova_monitor::ObjectFacts& facts) override;
  bool SameFile(const std::string& a, const std::string& b) override;
  std::vector<unsigned char> Account() override;
};

}  // namespace kova_monitor_test
