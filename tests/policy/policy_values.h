// A policy value set in the registry as the template writes it: the key, the value's name and
// its registry type read from kova.admx beside the test program, never from the code's table.
#pragma once

#include <windows.h>

#include <string>

#include "template_checks.h"

namespace kova_test {

// The ADMX beside the test program, parsed; false when it cannot be read or parsed.
bool LoadShippedAdmx(XmlElement* admx, std::string* error);

// Sets the declared value for the scope, as the editor would write it when the policy is
// enabled (or disabled, for an enabled/disabled policy: `data` is then the declared number),
// and removes it at the end of the scope.
class PolicyValue {
 public:
  PolicyValue(const DeclaredValue& declared, const std::string& data);
  ~PolicyValue();
  PolicyValue(const PolicyValue&) = delete;
  PolicyValue& operator=(const PolicyValue&) = delete;
  bool ok() const { return ok_; }

 private:
  DeclaredValue declared_;
  bool ok_ = false;
};

}  // namespace kova_test
