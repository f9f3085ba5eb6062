// The plug-in obeys its policy as the template writes it: enabling PluginLogBodies writes the
// ADMX's enabledValue and the log shows a request's body, disabling writes its disabledValue and
// the log shows only the body's length and digest; not configured, bodies are logged. Each takes
// effect when the host next loads the plug-in.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "core_fixture.h"
#include "policy_values.h"
#include "test_util.h"

namespace {

const char kRequest[] = R"({"method":"VerifyPIN","UserPIN":"271828"})";

class PolicyPluginTest : public kova_test::PluginCoreTest {};

TEST_F(PolicyPluginTest, EnabledDisabledAndNotConfiguredGiveTheirLogMode) {
  kova_test::XmlElement admx;
  std::string error;
  ASSERT_TRUE(kova_test::LoadShippedAdmx(&admx, &error)) << error;
  const kova_test::DeclaredValue declared =
      kova_test::FindDeclaredValue(admx, "PluginLogBodies", "LogBodies");
  ASSERT_TRUE(declared.found);
  ASSERT_EQ(static_cast<unsigned long>(REG_DWORD), declared.type);

  struct Case {
    const char* state;
    const std::string* data;  // null: not configured
    bool logged;
  } const cases[] = {
      {"enabled", &declared.enabledValue, true},
      {"disabled", &declared.disabledValue, false},
      {"not configured", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    ASSERT_TRUE(kova_test::RemoveLogTree());
    std::unique_ptr<kova_test::PolicyValue> policy;
    if (c.data != nullptr) {
      policy = std::make_unique<kova_test::PolicyValue>(declared, *c.data);
      ASSERT_TRUE(policy->ok());
    }
    Start(nolvex_double::Variant::kFull);
    Message(kRequest);
    const std::string log = kova_test::ReadFileBytes(kova_test::LogPath());
    EXPECT_EQ(c.logged, log.find("271828") != std::string::npos) << log;
    EXPECT_EQ(!c.logged, log.find("[cut: ") != std::string::npos) << log;
    host_.reset();
  }
}

}  // namespace
