// The trace switch's decision, and its Win32 sides: the process token and the three switches.
#include "trace_switch.h"

#include "unique_resource.h"

namespace skf {
namespace trace {

namespace {

void Clear(SwitchValue* value) {
  value->set = false;
  value->text[0] = '\0';
}

void ReadRegistry(HKEY root, const char* key, SwitchValue* value) {
  Clear(value);
  DWORD bytes = sizeof value->text;
  const LSTATUS status =
      RegGetValueA(root, key, kValueName, RRF_RT_REG_SZ, nullptr, value->text, &bytes);
  if (status == ERROR_SUCCESS) {
    value->set = true;
  } else if (status == ERROR_MORE_DATA) {
    value->set = true;  // set, but too long: off
    value->text[0] = '\0';
  } else {
    value->text[0] = '\0';
  }
}

template <class Info>
bool TokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS kind, Info* info, DWORD room) {
  DWORD needed = 0;
  return GetTokenInformation(token, kind, info, room, &needed) != FALSE;
}

}  // namespace

bool IsPrivileged(const ProcessStanding& standing) noexcept {
  return !standing.known || standing.elevated || standing.account != Account::kUser ||
         standing.integrityRid > SECURITY_MANDATORY_MEDIUM_RID;
}

TraceChoice ChooseTraceFile(TokenQuestions& token, SwitchSources& switches, SwitchValue* variable,
                            SwitchValue* user, SwitchValue* policy) noexcept {
  Clear(variable);
  Clear(user);
  Clear(policy);
  TraceChoice choice{TraceSource::kNone, nullptr, false};
  const bool privileged = IsPrivileged(token.Ask());
  switches.Variable(variable);
  // The user's registry value is consulted only without the variable, as before.
  if (!variable->set) switches.UserValue(user);
  if (privileged) {
    choice.userSwitchIgnored = variable->set || user->set;
  } else if (variable->set) {
    choice.source = TraceSource::kVariable;
    choice.path = variable->text;
  } else if (user->set) {
    choice.source = TraceSource::kUserValue;
    choice.path = user->text;
  }
  if (choice.source == TraceSource::kNone) {
    switches.Policy(policy);
    if (policy->set) {
      choice.source = TraceSource::kPolicy;
      choice.path = policy->text;
    }
  }
  if (choice.path != nullptr && choice.path[0] == '\0') {
    choice.source = TraceSource::kNone;
    choice.path = nullptr;
  }
  return choice;
}

ProcessStanding ProcessToken::Ask() noexcept {
  ProcessStanding standing{false, false, Account::kUser, 0};
  kova::UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return standing;

  TOKEN_ELEVATION elevation{};
  if (!TokenInfo(token.get(), TokenElevation, &elevation, sizeof elevation)) return standing;
  standing.elevated = elevation.TokenIsElevated != 0;

  // TOKEN_USER and TOKEN_MANDATORY_LABEL are followed by their SID.
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  if (!TokenInfo(token.get(), TokenUser, user, sizeof user)) return standing;
  const PSID sid = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
  if (IsWellKnownSid(sid, WinLocalSystemSid)) {
    standing.account = Account::kLocalSystem;
  } else if (IsWellKnownSid(sid, WinLocalServiceSid)) {
    standing.account = Account::kLocalService;
  } else if (IsWellKnownSid(sid, WinNetworkServiceSid)) {
    standing.account = Account::kNetworkService;
  }

  alignas(TOKEN_MANDATORY_LABEL) BYTE label[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
  if (!TokenInfo(token.get(), TokenIntegrityLevel, label, sizeof label)) return standing;
  const PSID level = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label)->Label.Sid;
  const UCHAR count = *GetSidSubAuthorityCount(level);
  if (count == 0) return standing;
  standing.integrityRid = *GetSidSubAuthority(level, count - 1u);
  standing.known = true;
  return standing;
}

void RegistrySwitches::Variable(SwitchValue* value) noexcept {
  Clear(value);
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableA(kVariableName, value->text, sizeof value->text);
  if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return;
  value->set = true;
  if (n >= sizeof value->text) value->text[0] = '\0';  // too long: off
}

void RegistrySwitches::UserValue(SwitchValue* value) noexcept {
  ReadRegistry(HKEY_CURRENT_USER, kUserKey, value);
}

void RegistrySwitches::Policy(SwitchValue* value) noexcept {
  ReadRegistry(HKEY_LOCAL_MACHINE, kPolicyKey, value);
}

}  // namespace trace
}  // namespace skf
