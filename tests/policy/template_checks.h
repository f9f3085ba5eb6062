// The Group Policy templates held to the table of machine switches (common/machine_switches.h):
// the ADMX and both ADMLs parsed, and every way in which they can disagree with the table or with
// each other named as one problem.
#pragma once

#include <string>
#include <vector>

#include "machine_switches.h"
#include "xml_tree.h"

namespace kova_test {

// The three files' bytes.
struct TemplateFiles {
  std::string admx;  // PolicyDefinitions\kova.admx
  std::string enUS;  // PolicyDefinitions\en-US\kova.adml
  std::string zhCN;  // PolicyDefinitions\zh-CN\kova.adml
};

// Reads the three files from a PolicyDefinitions folder ("...\PolicyDefinitions\"); a file that
// cannot be read is left empty.
TemplateFiles ReadTemplateFiles(const std::string& folder);

// The templates' category of each component.
const char* ComponentCategory(kova::switches::Component component);

// Every problem found, empty when the templates and the table agree.
std::vector<std::string> CheckTemplates(const TemplateFiles& files,
                                        const std::vector<kova::switches::MachineSwitch>& table);

// The table as the components have it.
std::vector<kova::switches::MachineSwitch> ComponentTable();

// Where the ADMX writes one value: the policy's key (or the element's own key), the value's
// name, and the registry type the editor writes (REG_SZ, REG_EXPAND_SZ or REG_DWORD).
struct DeclaredValue {
  bool found = false;
  std::string key;
  std::string valueName;
  unsigned long type = 0;
  std::string enabledValue;   // an enabled/disabled policy: what enabling writes
  std::string disabledValue;  // and disabling
};
// The value `valueName` of policy `policy` as the parsed ADMX declares it.
DeclaredValue FindDeclaredValue(const XmlElement& admx, const std::string& policy,
                                const std::string& valueName);

}  // namespace kova_test
