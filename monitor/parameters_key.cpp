// Removal of the monitor's Parameters key with the monitor's service.
#include "parameters_key.h"

namespace kova_monitor {

namespace {

// Closes an open registry key when it goes out of scope.
class RegKey {
 public:
  RegKey() = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  HKEY* receive() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

DWORD delete_parameters_key(HKEY root, const char* service_key_path) {
  if (!root || !service_key_path || !*service_key_path) return ERROR_INVALID_PARAMETER;
  // The service key is opened first and the settings key deleted relative to it, so that both
  // steps name the same key. Only administrators and the system can create keys there, so what
  // is deleted is what they put there.
  RegKey service_key;
  LONG rc = RegOpenKeyExA(root, service_key_path, /*ulOptions=*/0,
                          KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | DELETE | KEY_WOW64_64KEY,
                          service_key.receive());
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;  // no service key, no settings key
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  rc = RegDeleteTreeA(service_key.get(), kParametersKeyName);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;  // nothing to delete
  return static_cast<DWORD>(rc);
}

DWORD remove_parameters_after(DWORD service_removal) {
  if (service_removal != ERROR_SUCCESS) return service_removal;
  return delete_parameters_key();
}

}  // namespace kova_monitor
