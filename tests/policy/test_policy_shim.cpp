// The shim obeys its policy as the template writes it: TraceFile, at the key and with the type
// kova.admx declares, switches the trace on to the named file (%p becoming the process id) at
// the next load; without the policy nothing is written.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "fake_skf_client.h"
#include "policy_values.h"
#include "test_util.h"

namespace {

using EnumDevFn = ULONG(WINAPI*)(BOOL present, LPSTR names, ULONG* size);

// One SKF call through a freshly loaded shim with the fake driver beside it.
void CallOnce() {
  kova_test::ShimInstall install;
  ASSERT_TRUE(install.ok());
  ASSERT_NE(nullptr, install.Load());
  const auto enumDev = install.Export<EnumDevFn>("SKF_EnumDev");
  ASSERT_NE(nullptr, enumDev);
  ULONG size = 0;
  EXPECT_EQ(0u, enumDev(TRUE, nullptr, &size));
  ASSERT_TRUE(install.Unload());
}

TEST(PolicyShim, TheTemplatesTraceFileSwitchesTheTraceOnAtTheNextLoad) {
  kova_test::XmlElement admx;
  std::string error;
  ASSERT_TRUE(kova_test::LoadShippedAdmx(&admx, &error)) << error;
  const kova_test::DeclaredValue declared =
      kova_test::FindDeclaredValue(admx, "ShimTraceFile", "TraceFile");
  ASSERT_TRUE(declared.found);
  EXPECT_EQ(static_cast<unsigned long>(REG_SZ), declared.type);

  kova_test::TempDir dir("policytrace");
  const std::string named = dir / ("skf-" + std::to_string(GetCurrentProcessId()) + ".log");
  // Not configured: no file.
  CallOnce();
  EXPECT_FALSE(kova_test::FileExists(named));
  {
    kova_test::PolicyValue policy(declared, dir / "skf-%p.log");
    ASSERT_TRUE(policy.ok());
    CallOnce();
  }
  EXPECT_NE(std::string::npos, kova_test::ReadFileBytes(named).find(" SKF_EnumDev("));
}

// A value the shim would not take (not a full path) leaves the trace off, and a load after the
// policy is gone again writes nothing more.
TEST(PolicyShim, ARefusedNameAndARemovedPolicyTraceNothing) {
  kova_test::XmlElement admx;
  std::string error;
  ASSERT_TRUE(kova_test::LoadShippedAdmx(&admx, &error)) << error;
  const auto declared = kova_test::FindDeclaredValue(admx, "ShimTraceFile", "TraceFile");
  ASSERT_TRUE(declared.found);
  kova_test::TempDir dir("policytrace");
  {
    kova_test::PolicyValue relative(declared, "skf-%p.log");
    ASSERT_TRUE(relative.ok());
    CallOnce();
  }
  const std::string named = dir / "once.log";
  {
    kova_test::PolicyValue policy(declared, named);
    ASSERT_TRUE(policy.ok());
    CallOnce();
  }
  const std::string first = kova_test::ReadFileBytes(named);
  ASSERT_NE(std::string::npos, first.find(" SKF_EnumDev("));
  CallOnce();
  EXPECT_EQ(first, kova_test::ReadFileBytes(named));
}

}  // namespace
