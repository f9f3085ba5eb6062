// The seam between the install check and the file system: the running program's path, the
// security of a file or folder, whether two paths name one file, and the account the program
// runs as. The program uses the Win32 implementation; tests feed descriptors written as SDDL.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kova_monitor {

class LocationApi {
 public:
  virtual ~LocationApi() = default;
  // The running executable's full path, as the system reports it for the process image.
  virtual DWORD OwnImagePath(std::string& path) = 0;
  // Owner and access list of a file or folder, as a self-relative security descriptor.
  virtual DWORD ReadSecurity(const std::string& path, std::vector<unsigned char>& descriptor) = 0;
  // Whether both paths name one existing file (same volume, same file index).
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;
  // The SID of the account the program runs as; empty when it cannot be read.
  virtual std::vector<unsigned char> Account() = 0;
};

class Win32LocationApi final : public LocationApi {
 public:
  DWORD OwnImagePath(std::string& path) override;
  DWORD ReadSecurity(const std::string& path, std::vector<unsigned char>& descriptor) override;
  bool SameFile(const std::string& a, const std::string& b) override;
  std::vector<unsigned char> Account() override;
};

// The process-wide instance the program runs on.
Win32LocationApi& SystemLocation();

}  // namespace kova_monitor
