// The process lock: loading kova_websocket.dll makes the machine-wide mutex
// Global\kova_ws_log_mutex exist (created open to everyone, with the low-integrity label, or
// opened as another process made it), never owned, and gone once the last holder unloads.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: these need its types.
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "ProcLock.h"
#include "child_process.h"
#include "clog_internal.h"
#include "log_file_reader.h"
#include "log_fixture.h"
#include "test_util.h"

namespace {

// Tests that loading the plug-in creates or opens one named kernel mutex and that the object lives
// exactly as long as some process holds it. Helpers open the mutex by name, read its access list
// and mandatory-label entries into a Security summary, and check ownership from a fresh thread.
// Plugin loads and frees the DLL. The fixture's SetUp requires the mutex to be absent, so each
// test's own loads decide who creates it. The tests cover creation, opening an object made
// beforehand, sharing with a child process that is paced by two named events, direct ProcLock
// instances and the lines ProcLock logs.
constexpr char kMutexName[] = "Global\\kova_ws_log_mutex";

// Owns one handle and closes it on destruction; copying is deleted so it is closed once. Tests
// that close early set h to null so the destructor skips it.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

HANDLE OpenLogMutex() {
  // SYNCHRONIZE allows the wait probe, and READ_CONTROL lets GetSecurityInfo read the access list
  // and label through this handle; null when no object has the name.
  return OpenMutexA(SYNCHRONIZE | READ_CONTROL, /*bInheritHandle=*/FALSE, kMutexName);
}

bool LogMutexExists() {
  // The probe closes its handle at once, so checking existence never keeps the object alive
  // itself.
  Handle mutex(OpenLogMutex());
  return mutex.h != nullptr;
}

struct Security {
  bool dacl_present = false;
  bool dacl_null = false;
  DWORD dacl_aces = 0;
  bool low_label = false;  // a mandatory label ACE: low integrity, no write-up
  DWORD label_aces = 0;
};

Security SecurityOf(HANDLE object) {
  Security result;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // GetSecurityInfo's own dacl output is ignored; the access list is read back from the descriptor
  // so that a present but null list (dacl_null) is told apart from an absent one.
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                      nullptr, &descriptor) == ERROR_SUCCESS) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL from_descriptor = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &from_descriptor, &defaulted);
    result.dacl_present = present != FALSE;
    result.dacl_null = present && from_descriptor == nullptr;
    if (from_descriptor) result.dacl_aces = from_descriptor->AceCount;
    // The descriptor was allocated for the caller, and the access list pointed into it, so nothing
    // from it is used after this.
    LocalFree(descriptor);
  }
  PACL sacl = nullptr;
  descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr,
                      nullptr, &sacl, &descriptor) == ERROR_SUCCESS) {
    if (sacl) {
      for (DWORD i = 0; i < sacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(sacl, i, reinterpret_cast<void**>(&ace))) continue;
        if (ace->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
        ++result.label_aces;
        auto* label = reinterpret_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace);
        PSID sid = &label->SidStart;
        char* text = nullptr;
        if (ConvertSidToStringSidA(sid, &text)) {
          // Set for each label entry, so with several labels only the last decides; tests check
          // label_aces separately. S-1-16-4096 is the low mandatory level, and the mask must be
          // exactly no-write-up.
          result.low_label = std::string(text) == "S-1-16-4096" &&
                             label->Mask == SYSTEM_MANDATORY_LABEL_NO_WRITE_UP;
          LocalFree(text);
        }
      }
    }
    LocalFree(descriptor);
  }
  return result;
}

DWORD WINAPI TryTake(LPVOID param) {
  HANDLE mutex = param;
  // A zero timeout returns WAIT_TIMEOUT at once if another thread owns the mutex; on success it is
  // released again so the probe leaves it unowned.
  const DWORD result = WaitForSingleObject(mutex, 0);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
  return result;
}

// What a wait from a fresh thread sees: WAIT_OBJECT_0 when nobody owns the mutex.
DWORD WaitFromAnotherThread(HANDLE mutex) {
  // A separate thread is needed because a mutex lets its owning thread wait on it again, so a wait
  // from the test thread would succeed even when that thread owns it.
  Handle thread(CreateThread(nullptr, 0, TryTake, mutex, 0, nullptr));
  // If the thread is still running after 10 s, the exit code reads as STILL_ACTIVE, which differs
  // from WAIT_OBJECT_0 and fails the check.
  WaitForSingleObject(thread.h, 10000);
  DWORD code = 0;
  GetExitCodeThread(thread.h, &code);
  return code;
}

class Plugin {
 public:
  Plugin() : m_module(LoadLibraryA((kova_test::ExeDir() + "kova_websocket.dll").c_str())) {}
  ~Plugin() { Unload(); }
  bool loaded() const { return m_module != nullptr; }
  // Nulls the module so the destructor after an explicit Unload does not free it twice.
  void Unload() {
    if (m_module) FreeLibrary(m_module);
    m_module = nullptr;
  }

 private:
  HMODULE m_module;
};

class ProcLockTest : public testing::Test {
 protected:
  // A mutex left behind would make the plug-in open it instead of creating it, which breaks every
  // expectation about its security and lifetime.
  void SetUp() override { ASSERT_FALSE(LogMutexExists()) << "left over from elsewhere"; }
};

TEST_F(ProcLockTest, LoadingThePluginCreatesTheMutexOpenToEveryoneAndUnowned) {
  clog_detail::ReleaseChainForTest();  // another test of this program may have set up the log
  ASSERT_TRUE(kova_test::RemoveLogTree());
  Plugin plugin;
  ASSERT_TRUE(plugin.loaded());
  // Its lines come before the plug-in's log is set up: none reaches the file.
  EXPECT_FALSE(kova_test::FileExists(kova_test::LogPath()));
  {
    // The scope closes this handle before the existence checks below, so that only the plug-in's
    // handle remains.
    Handle mutex(OpenLogMutex());
    ASSERT_TRUE(mutex.h) << GetLastError();
    const Security security = SecurityOf(mutex.h);
    EXPECT_TRUE(security.dacl_null) << "every account must have access";
    EXPECT_TRUE(security.low_label) << "low-integrity label, no write-up";
    EXPECT_EQ(1u, security.label_aces);
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitFromAnotherThread(mutex.h))
        << "the mutex must not be owned";
  }
  // Only the plug-in's handle keeps it alive now; unloading closes it.
  EXPECT_TRUE(LogMutexExists());
  plugin.Unload();
  EXPECT_FALSE(LogMutexExists());
}

TEST_F(ProcLockTest, AnExistingMutexIsOpenedAndKeepsItsSecurity) {
  // Made by someone else: an access list of two entries and no label.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      "D:(A;;GA;;;WD)(A;;GA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  // Made before the plug-in loads, so that the plug-in finds the name taken and opens the object;
  // it is not initially owned, so the later unowned check holds.
  Handle existing(CreateMutexA(&attributes, /*bInitialOwner=*/FALSE, kMutexName));
  LocalFree(descriptor);
  ASSERT_TRUE(existing.h);
  const Security before = SecurityOf(existing.h);
  ASSERT_EQ(2u, before.dacl_aces);
  ASSERT_EQ(0u, before.label_aces);

  Plugin plugin;
  ASSERT_TRUE(plugin.loaded());
  const Security after = SecurityOf(existing.h);
  EXPECT_FALSE(after.dacl_null);
  EXPECT_EQ(2u, after.dacl_aces);
  EXPECT_EQ(0u, after.label_aces) << "an opened mutex gets no label";
  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitFromAnotherThread(existing.h));

  // The plug-in holds its own handle to the same object.
  CloseHandle(existing.h);
  // Cleared so the Handle destructor does not close the already closed handle.
  existing.h = nullptr;
  EXPECT_TRUE(LogMutexExists());
  plugin.Unload();
  EXPECT_FALSE(LogMutexExists());
}

TEST_F(ProcLockTest, ASecondProcessOpensTheMutexTheFirstOneCreated) {
  // The process id in the names keeps events of test programs running at the same time apart.
  const std::string ready_name = "kova_proclock_ready_" + std::to_string(GetCurrentProcessId());
  const std::string release_name = "kova_proclock_release_" + std::to_string(GetCurrentProcessId());
  // Manual-reset events that start unsignaled: the child signals ready once loaded and waits for
  // release.
  Handle ready(CreateEventA(nullptr, TRUE, FALSE, ready_name.c_str()));
  Handle release(CreateEventA(nullptr, TRUE, FALSE, release_name.c_str()));
  Handle child(kova_test::StartChild("plugin_log_child.exe",
                                     "hold-plugin " + ready_name + " " + release_name));
  ASSERT_TRUE(child.h);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready.h, 30000)) << "child did not load the plug-in";

  Handle seen(OpenLogMutex());
  ASSERT_TRUE(seen.h) << "the mutex must be visible to other processes";
  const Security created = SecurityOf(seen.h);
  EXPECT_TRUE(created.dacl_null);
  EXPECT_TRUE(created.low_label);

  // While the child still holds the object, this load opens it; it then keeps the object alive
  // once the child exits.
  Plugin plugin;
  ASSERT_TRUE(plugin.loaded());
  SetEvent(release.h);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(child.h, 30000));
  // Starts at 1 so that a failed GetExitCodeProcess cannot pass as a zero exit code.
  DWORD code = 1;
  GetExitCodeProcess(child.h, &code);
  EXPECT_EQ(0u, code);

  // The child is gone; this process's plug-in keeps the object, security unchanged.
  CloseHandle(seen.h);
  seen.h = nullptr;
  Handle again(OpenLogMutex());
  ASSERT_TRUE(again.h);
  const Security kept = SecurityOf(again.h);
  EXPECT_TRUE(kept.dacl_null);
  EXPECT_TRUE(kept.low_label);
  EXPECT_EQ(1u, kept.label_aces);
  CloseHandle(again.h);
  again.h = nullptr;
  plugin.Unload();
  EXPECT_FALSE(LogMutexExists());
}

TEST_F(ProcLockTest, AnInstanceHoldsItsMutexUntilItIsDestroyed) {
  {
    ProcLock lock("kova_ws_log_mutex");
    EXPECT_TRUE(LogMutexExists());
  }
  EXPECT_FALSE(LogMutexExists());
}

class ProcLockLogTest : public kova_test::LogTest {
 protected:
  void SetUp() override {
    kova_test::LogTest::SetUp();
    ASSERT_FALSE(LogMutexExists());
  }
};

TEST_F(ProcLockLogTest, CreatingThenOpeningLogsEachStep) {
  {
    ProcLock creator("kova_ws_log_mutex");
    // The first instance fails to open with code 2 (file not found), logs it as an error and
    // creates the object; the second one opens it.
    ProcLock opener("kova_ws_log_mutex");
  }
  const std::vector<kova_test::LogLine> lines = kova_test::ReadLogLines();
  const struct {
    const char* label;
    const char* message;
  } expected[] = {{"trace", "MutexName = Global\\kova_ws_log_mutex"},
                  {"error", "OpenMutexA error,rv=0x00000002"},
                  {"trace", "CreateMutexA ok."},
                  {"trace", "MutexName = Global\\kova_ws_log_mutex"},
                  {"trace", "OpenMutexA ok."}};
  // An ASSERT, so the loop below never reads past the end of expected.
  ASSERT_EQ(std::size(expected), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(expected[i].label, lines[i].label);
    EXPECT_EQ(expected[i].message, lines[i].message);
    EXPECT_EQ("ProcLock::ProcLock", lines[i].function);
    EXPECT_EQ("ProcLock.cpp", lines[i].file);
  }
}

}  // namespace
