// The monitor's Parameters key and its removal: delete_parameters_key on scratch keys (every
// shape the key can have, and the bad inputs), and "-remove" against Wine's manager, where a
// deleted service takes its key with its subkeys only once its last handle is closed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parameters_key.h"
#include "unique_resource.h"
#include "wine_fixture.h"
#include "wine_services.h"

namespace kova_monitor_test {
namespace {

using kova_monitor::delete_parameters_key;
using kova_monitor::kMonitorServiceKeyPath;
using kova_monitor::remove_parameters_after;

constexpr char kParametersPath[] =
    "SYSTEM\\CurrentControlSet\\Services\\KOVAWsSvrMonitor\\Parameters";

bool KeyExists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// Creates `path` below `root` (with the keys above it) and sets a REG_DWORD in it.
bool SetDword(HKEY root, const std::string& path, const char* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG rc =
      RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

// The value `name` in `path`, or -1 when it cannot be read.
long long GetDword(HKEY root, const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS) {
    return -1;
  }
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof value;
  const LONG rc =
      RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long long>(value) : -1;
}

// A scratch service key of this test's own under HKCU, gone before and after.
class ScratchKey : public ::testing::Test {
 protected:
  void SetUp() override { RegDeleteTreeA(HKEY_CURRENT_USER, kTop); }
  void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, kTop); }
  static constexpr char kTop[] = "Software\\KOVA Tests Parameters Key";
  static constexpr char kService[] = "Software\\KOVA Tests Parameters Key\\Service";
  static std::string Parameters() { return std::string(kService) + "\\Parameters"; }
};

struct Shape {
  const char* name;
  bool service_key;                  // the service key exists
  std::vector<std::string> subkeys;  // below Parameters ("" is Parameters itself)
};

TEST_F(ScratchKey, DeletesParametersWithEverythingBelowItAndNothingElse) {
  const Shape shapes[] = {
      {"no service key", false, {}},
      {"service key without Parameters", true, {}},
      {"Parameters with values", true, {""}},
      {"Parameters with nested subkeys", true, {"", "Deeper", "Deeper\\Deepest", "Other"}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    RegDeleteTreeA(HKEY_CURRENT_USER, kTop);
    if (shape.service_key) {
      // The service's own value and a sibling whose name begins like the settings key's stay.
      ASSERT_TRUE(SetDword(HKEY_CURRENT_USER, kService, "Start", 2));
      ASSERT_TRUE(SetDword(HKEY_CURRENT_USER, std::string(kService) + "\\ParametersOld", "A", 1));
    }
    for (const std::string& sub : shape.subkeys) {
      const std::string path = sub.empty() ? Parameters() : Parameters() + "\\" + sub;
      ASSERT_TRUE(SetDword(HKEY_CURRENT_USER, path, "ProbePeriodSeconds", 45));
    }

    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              delete_parameters_key(HKEY_CURRENT_USER, kService));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Parameters()));
    if (shape.service_key) {
      EXPECT_EQ(2, GetDword(HKEY_CURRENT_USER, kService, "Start"));
      EXPECT_EQ(1, GetDword(HKEY_CURRENT_USER, std::string(kService) + "\\ParametersOld", "A"));
    }
    // Again, with nothing left to delete.
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              delete_parameters_key(HKEY_CURRENT_USER, kService));
  }
}

TEST_F(ScratchKey, BadInputsAreRefusedAndTouchNothing) {
  ASSERT_TRUE(SetDword(HKEY_CURRENT_USER, Parameters(), "ProbePeriodSeconds", 45));
  struct BadInput {
    const char* name;
    HKEY root;
    const char* path;
  };
  const BadInput inputs[] = {
      {"no root", nullptr, kService},
      {"no path", HKEY_CURRENT_USER, nullptr},
      {"empty path", HKEY_CURRENT_USER, ""},
  };
  for (const BadInput& input : inputs) {
    SCOPED_TRACE(input.name);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER),
              delete_parameters_key(input.root, input.path));
    EXPECT_EQ(45, GetDword(HKEY_CURRENT_USER, Parameters(), "ProbePeriodSeconds"));
  }
  // A handle that names no open key: the open's error, and the key stays.
  const DWORD error =
      delete_parameters_key(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234)), "x");
  EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), error);
  EXPECT_EQ(45, GetDword(HKEY_CURRENT_USER, Parameters(), "ProbePeriodSeconds"));
}

// The monitor's real key in the test prefix: services and their keys are the prefix's own
// state, shared with the other tests against Wine's manager (one at a time, by their lock).
class ParametersKeyWine : public WineServicesTest {
 protected:
  void SetUp() override {
    WineServicesTest::SetUp();
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kMonitorServiceKeyPath);
  }
  void TearDown() override {
    WineServicesTest::TearDown();
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kMonitorServiceKeyPath);
  }
  static bool WriteSettings() {
    return SetDword(HKEY_LOCAL_MACHINE, kParametersPath, "ProbePeriodSeconds", 45) &&
           SetDword(HKEY_LOCAL_MACHINE, kParametersPath, "ProbePort", 9001) &&
           SetDword(HKEY_LOCAL_MACHINE, std::string(kParametersPath) + "\\Deeper", "X", 1);
  }
};

TEST_F(ParametersKeyWine, AFailedDeletionOfTheServiceKeepsItsSettings) {
  ASSERT_EQ("install ok.", Monitor(" -install").out);
  ASSERT_TRUE(WriteSettings());
  // Table: the service deletion's result | the result | whether the settings are still there.
  const struct {
    DWORD service_removal;
    DWORD want;
    bool kept;
  } cases[] = {
      {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, true},
      {ERROR_SUCCESS, ERROR_SUCCESS, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service_removal);
    EXPECT_EQ(c.want, remove_parameters_after(c.service_removal));
    EXPECT_EQ(c.kept, GetDword(HKEY_LOCAL_MACHINE, kParametersPath, "ProbePeriodSeconds") == 45);
  }
  EXPECT_TRUE(ServiceExists(kMonitor));
}

TEST_F(ParametersKeyWine, RemoveTakesTheSettingsAtOnceWhileTheManagerWaitsForAHandle) {
  ASSERT_EQ("install ok.", Monitor(" -install").out);
  ASSERT_TRUE(WriteSettings());
  {
    // Someone else holds the service open (as a service console would): the deletion only
    // marks it, and the manager keeps its key until the handle is closed.
    kova::UniqueServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    ASSERT_TRUE(manager);
    kova::UniqueServiceHandle held(OpenServiceA(manager.get(), kMonitor, SERVICE_QUERY_STATUS));
    ASSERT_TRUE(held);

    const ProgramRun remove = Monitor(" -remove");
    EXPECT_EQ("remove ok.", remove.out);
    EXPECT_EQ(0u, remove.exit_code);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kParametersPath)) << "the settings outlived -remove";
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kMonitorServiceKeyPath))
        << "the manager deleted the service while a handle was open";
  }
  // Handle closed: the manager deletes the service and its key.
  EXPECT_TRUE(WaitForServiceGone(kMonitor, 5000));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kMonitorServiceKeyPath));
}

TEST_F(ParametersKeyWine, RemoveWithNoServiceTakesSettingsLeftBehind) {
  // Settings written while no service was registered (a package that wrote them before its
  // registration failed): the manager knows nothing of them, -remove takes them.
  ASSERT_TRUE(WriteSettings());
  ASSERT_FALSE(ServiceExists(kMonitor));
  const ProgramRun remove = Monitor(" -remove");
  EXPECT_EQ("remove ok.", remove.out);
  EXPECT_EQ(0u, remove.exit_code);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kParametersPath));
}

}  // namespace
}  // namespace kova_monitor_test
