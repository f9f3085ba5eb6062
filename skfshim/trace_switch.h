// Which switch turns the call trace on in this process. A process whose token says it is elevated,
// runs as LocalSystem, LocalService or NetworkService, or has an integrity level above medium
// obeys only the machine policy (HKLM\SOFTWARE\Policies\KOVA\SkfShim, TraceFile), which only
// administrators can write: the per-user switches (the variable KOVA_SKF_TRACE and HKCU's
// Software\KOVA\SkfShim TraceFile) can be set by the same user's unelevated code. Any other
// process takes a per-user switch where one is set, and the policy otherwise. The token and the
// three switches are read through seams, so that tests can drive every side of the decision.
#pragma once

#include <windows.h>

#include "machine_switches.h"

namespace skf {
namespace trace {

// The accounts a process can run as, as far as the decision goes.
enum class Account { kUser, kLocalSystem, kLocalService, kNetworkService };

// What the process token says.
struct ProcessStanding {
  bool known;          // false when the token could not be read: treated as privileged
  bool elevated;       // TokenElevation
  Account account;     // the token's user
  DWORD integrityRid;  // SECURITY_MANDATORY_*_RID of the token's integrity level
};

// The token questions. The Win32 side reads the process token.
class TokenQuestions {
 public:
  virtual ~TokenQuestions() = default;
  virtual ProcessStanding Ask() noexcept = 0;
};

// One switch's value: absent, or set (possibly empty). Values that do not fit their room come
// back set and empty, which keeps the trace off.
struct SwitchValue {
  bool set;
  char text[1024];
};
static_assert(kova::switches::kShimTraceFile.maximum < sizeof(SwitchValue{}.text),
              "the longest trace file name the templates take must fit a switch's value");

// The three switches. The Win32 side reads the environment and the registry.
class SwitchSources {
 public:
  virtual ~SwitchSources() = default;
  virtual void Variable(SwitchValue* value) noexcept = 0;   // KOVA_SKF_TRACE
  virtual void UserValue(SwitchValue* value) noexcept = 0;  // HKCU ... TraceFile
  virtual void Policy(SwitchValue* value) noexcept = 0;     // HKLM policy TraceFile
};

enum class TraceSource { kNone, kVariable, kUserValue, kPolicy };

struct TraceChoice {
  TraceSource source;      // where the file name comes from; kNone: no trace
  const char* path;        // the chosen value's text (in one of the caller's SwitchValues)
  bool userSwitchIgnored;  // a per-user switch was set but this process does not obey it
};

// True when the process may obey only the machine policy.
bool IsPrivileged(const ProcessStanding& standing) noexcept;

// The decision. `variable`, `user` and `policy` receive the values read; the choice points into
// one of them. An empty value that is chosen means no trace (an empty variable or user value in
// an ordinary process keeps it off, as before).
TraceChoice ChooseTraceFile(TokenQuestions& token, SwitchSources& switches, SwitchValue* variable,
                            SwitchValue* user, SwitchValue* policy) noexcept;

// The Win32 sides.
class ProcessToken final : public TokenQuestions {
 public:
  ProcessStanding Ask() noexcept override;
};
class RegistrySwitches final : public SwitchSources {
 public:
  void Variable(SwitchValue* value) noexcept override;
  void UserValue(SwitchValue* value) noexcept override;
  void Policy(SwitchValue* value) noexcept override;
};

// The names the debugger lines and the README use. The machine policy's key and value are the
// table's (common/machine_switches.h); the user's switch has the policy's value name.
inline constexpr char kVariableName[] = "KOVA_SKF_TRACE";
inline constexpr char kUserKey[] = "Software\\KOVA\\SkfShim";
inline constexpr const char* kPolicyKey = kova::switches::kShimTraceFile.key;
inline constexpr const char* kValueName = kova::switches::kShimTraceFile.value;

}  // namespace trace
}  // namespace skf
