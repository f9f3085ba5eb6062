// Links that Wine shows as reparse points: a Unix symbolic link to a folder of the prefix reads as
// a folder with FILE_ATTRIBUTE_REPARSE_POINT. Windows' own calls cannot make one under Wine
// (CreateSymbolicLinkA makes nothing), so the Unix ln and rm programs are run for it.
#pragma once

#include <string>
#include <vector>

namespace kova_test {

// Makes link (a Windows path whose folder exists) a symbolic link to the folder target and waits
// until Wine shows it as a reparse point. False (with *error) when that did not happen in time.
bool PlantFolderLink(const std::string& link, const std::string& target, std::string* error);

// Removes the symbolic link itself (not what it points to) and waits until it is gone.
bool RemoveFolderLink(const std::string& link, std::string* error);

// The links one test planted. A link that cannot be planted or removed fails the test; RemoveAll
// (from the fixture's TearDown) removes what is left, so that no link outlives its test.
class PlantedLinks {
 public:
  void Plant(const std::string& link, const std::string& target);
  void Remove(const std::string& link);
  void RemoveAll();

 private:
  std::vector<std::string> links_;
};

}  // namespace kova_test
