// Policy values written as the templates declare them.
#include "policy_values.h"

#include "test_util.h"

namespace kova_test {

// The template folder is the executable's path cut after its last backslash, plus
// PolicyDefinitions\. An empty admx text is reported as missing.
bool LoadShippedAdmx(XmlElement* admx, std::string* error) {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  folder.resize(folder.find_last_of('\\') + 1);
  const TemplateFiles files = ReadTemplateFiles(folder + "PolicyDefinitions\\");
  if (files.admx.empty()) {
    *error = "no kova.admx in " + folder + "PolicyDefinitions";
    return false;
  }
  return ParseXml(files.admx, admx, error);
}

PolicyValue::PolicyValue(const DeclaredValue& declared, const std::string& data)
    : declared_(declared) {
  // A value the templates do not declare writes nothing and leaves ok_ as initialised.
  if (!declared.found) return;
  // The editor writes machine policy in the 64-bit view.
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, declared.key.c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return;
  }
  LSTATUS status;
  // DWORD data must be decimal text, since std::stoul throws otherwise. Other types are written as
  // text including its terminating NUL, hence size() + 1.
  if (declared.type == REG_DWORD) {
    const DWORD number = static_cast<DWORD>(std::stoul(data));
    status = RegSetValueExA(key, declared.valueName.c_str(), 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&number), sizeof number);
  } else {
    status = RegSetValueExA(key, declared.valueName.c_str(), 0, declared.type,
                            reinterpret_cast<const BYTE*>(data.c_str()),
                            static_cast<DWORD>(data.size() + 1));
  }
  RegCloseKey(key);
  ok_ = status == ERROR_SUCCESS;
}

// Only the value is deleted and the key stays; undeclared values are skipped, matching the
// constructor.
PolicyValue::~PolicyValue() {
  if (!declared_.found) return;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, declared_.key.c_str(), 0,
                    KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
    RegDeleteValueA(key, declared_.valueName.c_str());
    RegCloseKey(key);
  }
}

}  // namespace kova_test
