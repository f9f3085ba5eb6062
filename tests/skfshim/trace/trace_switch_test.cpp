// Which switch turns the trace on, for every kind of process: ordinary, elevated, the three
// service accounts, an integrity level above medium, and a token that cannot be read, each with
// the variable, the user's registry value and the machine policy set or not. And the real token
// of a process under Wine, where every process is elevated.
#include "trace_switch.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

namespace {

using skf::trace::Account;
using skf::trace::ProcessStanding;
using skf::trace::SwitchValue;
using skf::trace::TraceChoice;
using skf::trace::TraceSource;

class ScriptedToken final : public skf::trace::TokenQuestions {
 public:
  explicit ScriptedToken(ProcessStanding standing) : standing_(standing) {}
  ProcessStanding Ask() noexcept override { return standing_; }

 private:
  ProcessStanding standing_;
};

// Each switch: null when not set, else its text. Counts the reads of each.
class ScriptedSwitches final : public skf::trace::SwitchSources {
 public:
  ScriptedSwitches(const char* variable, const char* user, const char* policy)
      : variable_(variable), user_(user), policy_(policy) {}
  void Variable(SwitchValue* value) noexcept override { Put(variable_, value); }
  void UserValue(SwitchValue* value) noexcept override { Put(user_, value); }
  void Policy(SwitchValue* value) noexcept override { Put(policy_, value); }

 private:
  static void Put(const char* text, SwitchValue* value) {
    value->set = text != nullptr;
    std::strcpy(value->text, text != nullptr ? text : "");
  }
  const char* variable_;
  const char* user_;
  const char* policy_;
};

constexpr DWORD kMedium = SECURITY_MANDATORY_MEDIUM_RID;
constexpr DWORD kHigh = SECURITY_MANDATORY_HIGH_RID;
constexpr DWORD kSystemLevel = SECURITY_MANDATORY_SYSTEM_RID;

struct Process {
  const char* what;
  ProcessStanding standing;
  bool privileged;
};
const Process kProcesses[] = {
    {"ordinary", {true, false, Account::kUser, kMedium}, false},
    {"ordinary at low integrity", {true, false, Account::kUser, SECURITY_MANDATORY_LOW_RID}, false},
    {"elevated", {true, true, Account::kUser, kHigh}, true},
    {"LocalSystem", {true, false, Account::kLocalSystem, kSystemLevel}, true},
    {"LocalService", {true, false, Account::kLocalService, kSystemLevel}, true},
    {"NetworkService", {true, false, Account::kNetworkService, kSystemLevel}, true},
    // Not elevated by its token, but above medium all the same (a UAC-exempt high process).
    {"high integrity, not elevated", {true, false, Account::kUser, kHigh}, true},
    {"a service account at medium integrity", {true, false, Account::kLocalService, kMedium}, true},
    {"token not readable", {false, false, Account::kUser, 0}, true},
};

TEST(ShimTraceSwitch, PrivilegedProcessesAreToldFromTheirToken) {
  for (const Process& p : kProcesses) {
    EXPECT_EQ(p.privileged, skf::trace::IsPrivileged(p.standing)) << p.what;
  }
}

// Every process against every combination of the three switches: an ordinary process takes the
// variable first, then the user's value, then the policy; a privileged one only the policy, and
// it says once when it ignored a per-user switch.
TEST(ShimTraceSwitch, OnlyThePolicyReachesAPrivilegedProcessAndUserSwitchesComeFirstElsewhere) {
  const char* const kVariable = "C:\\v\\%p.log";
  const char* const kUser = "C:\\u\\%p.log";
  const char* const kPolicy = "C:\\p\\%p.log";
  for (const Process& p : kProcesses) {
    for (int set = 0; set < 8; ++set) {
      const bool variableSet = set & 1, userSet = set & 2, policySet = set & 4;
      ScriptedToken token(p.standing);
      ScriptedSwitches switches(variableSet ? kVariable : nullptr, userSet ? kUser : nullptr,
                                policySet ? kPolicy : nullptr);
      SwitchValue variable, user, policy;
      const TraceChoice choice =
          skf::trace::ChooseTraceFile(token, switches, &variable, &user, &policy);
      TraceSource want = TraceSource::kNone;
      std::string wantPath;
      if (!p.privileged && variableSet) {
        want = TraceSource::kVariable;
        wantPath = kVariable;
      } else if (!p.privileged && userSet) {
        want = TraceSource::kUserValue;
        wantPath = kUser;
      } else if (policySet) {
        want = TraceSource::kPolicy;
        wantPath = kPolicy;
      }
      const std::string what = std::string(p.what) + (variableSet ? " +variable" : "") +
                               (userSet ? " +user value" : "") + (policySet ? " +policy" : "");
      EXPECT_EQ(want, choice.source) << what;
      EXPECT_EQ(wantPath, choice.path != nullptr ? choice.path : "") << what;
      EXPECT_EQ(p.privileged && (variableSet || userSet), choice.userSwitchIgnored) << what;
    }
  }
}

// An empty per-user switch keeps an ordinary process's trace off, as it always did, even when a
// policy is set; in a privileged process it is ignored like any per-user switch. An empty policy
// switches nothing on.
TEST(ShimTraceSwitch, EmptyValuesKeepTheTraceOff) {
  const ProcessStanding ordinary{true, false, Account::kUser, kMedium};
  const ProcessStanding elevated{true, true, Account::kUser, kHigh};
  struct Case {
    const char* what;
    ProcessStanding standing;
    const char* variable;
    const char* user;
    const char* policy;
    TraceSource want;
  } cases[] = {
      {"empty variable over a user value", ordinary, "", "C:\\u.log", nullptr, TraceSource::kNone},
      {"empty variable over the policy", ordinary, "", nullptr, "C:\\p.log", TraceSource::kNone},
      {"empty user value over the policy", ordinary, nullptr, "", "C:\\p.log", TraceSource::kNone},
      {"empty variable, elevated", elevated, "", nullptr, "C:\\p.log", TraceSource::kPolicy},
      {"empty policy", ordinary, nullptr, nullptr, "", TraceSource::kNone},
      {"empty policy, elevated", elevated, nullptr, nullptr, "", TraceSource::kNone},
  };
  for (const Case& c : cases) {
    ScriptedToken token(c.standing);
    ScriptedSwitches switches(c.variable, c.user, c.policy);
    SwitchValue variable, user, policy;
    const TraceChoice choice =
        skf::trace::ChooseTraceFile(token, switches, &variable, &user, &policy);
    EXPECT_EQ(c.want, choice.source) << c.what;
    EXPECT_EQ(c.want == TraceSource::kNone, choice.path == nullptr) << c.what;
  }
}

// Under Wine every process runs elevated at high integrity: the real token says so, and the
// decision over the real token ignores the per-user switches.
TEST(ShimTraceSwitch, TheRealTokenOfAWineProcessIsPrivileged) {
  skf::trace::ProcessToken token;
  const ProcessStanding standing = token.Ask();
  ASSERT_TRUE(standing.known);
  EXPECT_TRUE(standing.elevated);
  EXPECT_EQ(Account::kUser, standing.account);
  EXPECT_GT(standing.integrityRid, kMedium);
  EXPECT_TRUE(skf::trace::IsPrivileged(standing));

  ScriptedSwitches switches("C:\\v.log", "C:\\u.log", nullptr);
  SwitchValue variable, user, policy;
  const TraceChoice choice =
      skf::trace::ChooseTraceFile(token, switches, &variable, &user, &policy);
  EXPECT_EQ(TraceSource::kNone, choice.source);
  EXPECT_TRUE(choice.userSwitchIgnored);
}

}  // namespace
