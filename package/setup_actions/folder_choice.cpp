// The choice of HOSTDIR and SKFDIR, apart from the installer so that tests can feed it.
#include "folder_choice.h"

#include "image_path.h"

namespace kova_setup {

using kova_service::WithTrailingBackslash;

// Each later source is tried only while the folder is still empty, so the first non-empty answer
// wins. For SKFDIR in an upgrade, remembered_before_found reads the remembered folder before the
// driver is looked for.
FolderChoice ChooseFolder(const FolderRule& rule, const RunFacts& run) {
  FolderChoice choice;
  const std::wstring property = rule.property;
  std::wstring source;
  if (!rule.given.empty()) {
    // Outside maintenance (a first install or an upgrade), anyone's given folder counts. In
    // maintenance, only an administrator's does.
    if (!run.maintenance || run.administrator) {
      choice.folder = rule.given;
      source = property + L" as given";
    } else {
      choice.log.push_back(property + L" \"" + rule.given +
                           L"\" given on the command line is ignored: in a repair or feature "
                           L"change only an administrator may choose the folder; the folder of "
                           L"the installed version is kept");
    }
  }
  const wchar_t* const kRemembered = L"the folder the installed version put it in";
  // An empty remembered answer here leads to a second call of remembered below, after found also
  // gives nothing.
  if (choice.folder.empty() && (run.maintenance || rule.remembered_before_found) &&
      rule.remembered) {
    choice.folder = rule.remembered();
    source = kRemembered;
  }
  if (choice.folder.empty() && rule.found) {
    FoundFolder found = rule.found();
    choice.folder = std::move(found.folder);
    source = std::move(found.source);
  }
  // This is the last try for rules that look at the machine first. An example is HOSTDIR in an
  // upgrade whose host service is no longer registered.
  if (choice.folder.empty() && rule.remembered) {
    choice.folder = rule.remembered();
    source = kRemembered;
  }
  if (choice.folder.empty()) {
    choice.log.push_back(property + L": " + rule.none);
    return choice;
  }
  // A non-empty result ends in exactly one backslash, so a remembered "C:\Host" becomes
  // "C:\Host\".
  choice.folder = WithTrailingBackslash(choice.folder);
  choice.log.push_back(property + L" = " + choice.folder + L" (from " + source + L")");
  return choice;
}

}  // namespace kova_setup
