// Which folder HOSTDIR and SKFDIR name in a run: the one given, the one the installed version
// remembers, or the one the machine shows. In a repair or feature change (the product is
// installed) a folder given on the command line is taken only from an administrator: the
// installation's system side would put the plug-in or the shim there and later overwrite or
// delete files there as the local system account.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kova_setup {

struct RunFacts {
  bool maintenance;    // the product is installed (Installed): repair, feature change, removal
  bool administrator;  // the user who started the run is an administrator (AdminUser, Privileged)
};

// A folder the machine shows, and what showed it ("KOVAWsCoreSvr's image path ...").
struct FoundFolder {
  std::wstring folder;
  std::wstring source;
};

struct FolderRule {
  const wchar_t* property;                   // "HOSTDIR"
  std::wstring given;                        // the property's value when the run began
  std::function<std::wstring()> remembered;  // where the installed version put its file
  std::function<FoundFolder()> found;        // what the machine shows ({} when nothing)
  bool remembered_before_found;              // also outside maintenance (an upgrade)
  std::wstring none;                         // the reason no folder is known, for the log
};

struct FolderChoice {
  std::wstring folder;            // with one trailing backslash; "" when none is known
  std::vector<std::wstring> log;  // lines for the installer's log, without the "KOVA: " mark
};

// Takes the given folder unless the run is a maintenance run by a non-administrator (then says
// so and goes on as if none was given); else, in maintenance or where the rule says so, the
// remembered one; else the found one; else the remembered one. Never throws but for memory.
FolderChoice ChooseFolder(const FolderRule& rule, const RunFacts& run);

}  // namespace kova_setup
