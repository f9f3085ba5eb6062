// The seam between the install check and the file system: the running program's path, what a
// handle opened on a file or folder shows of it, whether two paths name one file, and the
// account the program runs as. The program uses the Win32 implementation; tests feed
// descriptors written as SDDL and attributes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kova_monitor {

// What the install check reads of one file or folder, all of it from one handle opened on the
// object itself: a reparse point (junction, mount point, symbolic link) at the end of the path
// is opened as it is, not followed.
struct ObjectFacts {
  DWORD attributes = 0;                   // FILE_ATTRIBUTE_* bits
  std::vector<unsigned char> descriptor;  // owner and access list, self-relative
};

class LocationApi {
 public:
  virtual ~LocationApi() = default;
  // The running executable's full path, as the system reports it for the process image.
  virtual DWORD OwnImagePath(std::string& path) = 0;
  // Attributes, owner and access list of a file or folder (see ObjectFacts).
  virtual DWORD Inspect(const std::string& path, ObjectFacts& facts) = 0;
  // Whether both paths name one existing file (same volume, same file index).
  virtual bool SameFile(const std::string& a, const std::string& b) = 0;
  // The SID of the account the program runs as; empty when it cannot be read.
  virtual std::vector<unsigned char> Account() = 0;
};

class Win32LocationApi final : public LocationApi {
 public:
  DWORD OwnImagePath(std::string& path) override;
  DWORD Inspect(const std::string& path, ObjectFacts& facts) override;
  bool SameFile(const std::string& a, const std::string& b) override;
  std::vector<unsigned char> Account() override;
};

// The process-wide instance the program runs on.
Win32LocationApi& SystemLocation();

}  // namespace kova_monitor
