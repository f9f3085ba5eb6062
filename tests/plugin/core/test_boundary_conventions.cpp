// Both boundaries of the plug-in are stdcall in both directions. The plug-in's own calls go
// through the stack guard in every test (the host double calls kova_ws_init, the callbacks and
// the timers through it); here the other direction: each entry of the host double and of the
// Nolvex.dll double, called through the plug-in's own types, must remove exactly its arguments.
// And the guard itself must catch a library built with the wrong convention.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core_fixture.h"
#include "host_interface.h"
#include "nolvex_control.h"
#include "stack_guard.h"
#include "test_util.h"

namespace {

using nolvex_double::Behaviour;
using nolvex_double::Entry;
using nolvex_double::Variant;

// Records stack faults instead of failing the test, while it lives.
class FaultRecorder {
 public:
  FaultRecorder() { previous_ = kova_test::SetStackFaultHandler(&Record); }
  ~FaultRecorder() { kova_test::SetStackFaultHandler(previous_); }
  FaultRecorder(const FaultRecorder&) = delete;
  FaultRecorder& operator=(const FaultRecorder&) = delete;
  static std::vector<long>& deltas() {
    static std::vector<long> recorded;
    return recorded;
  }

 private:
  static void Record(const void*, long delta) { deltas().push_back(delta); }
  kova_test::StackFaultHandler previous_;
};

template <typename Fn>
Fn Entry_(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using BoundaryTest = kova_test::PluginCoreTest;

TEST_F(BoundaryTest, HostFunctionsRemoveExactlyTheirArguments) {
  server* srv = server_.get();
  server_.SetClient(4321, "C:\\client.exe");
  int pid = 0;
  const char* path = nullptr;
  kova_test::StackChecked(srv->get_client_info, srv, &pid, &path);
  EXPECT_EQ(4321, pid);
  server_.SetSendResult(7);
  EXPECT_EQ(7, kova_test::StackChecked(srv->send, srv, nullptr, "answer!", 7u));
  ASSERT_EQ(1u, server_.Sends().size());
  EXPECT_EQ("answer!", server_.Sends()[0].bytes);
}

TEST_F(BoundaryTest, LibraryEntriesRemoveExactlyTheirArguments) {
  nolvex_double::SetBehaviour(Entry::kDoCommand, Behaviour::Answer("{\"code\":0}"));
  nolvex_double::SetBehaviour(Entry::kSyncSocketState, Behaviour::Answer("{}"));
  nolvex_double::SetBehaviour(Entry::kSyncRegisterInfo, Behaviour::NullAnswer(-2));
  HMODULE library =
      LoadLibraryA((nolvex_double::VariantDir(Variant::kFull) + "Nolvex.dll").c_str());
  ASSERT_NE(nullptr, library) << GetLastError();
  const auto doCommand = Entry_<WS_DoCommand_fn>(library, "WS_DoCommand");
  const auto socketState = Entry_<WS_SyncSocketState_fn>(library, "WS_SyncSocketState");
  const auto registerInfo = Entry_<WS_SyncRegisterInfo_fn>(library, "WS_SyncRegisterInfo");
  const auto freeData = Entry_<WS_FreeData_fn>(library, "WS_FreeData");
  ASSERT_TRUE(doCommand && socketState && registerInfo && freeData);

  char* answer = nullptr;
  kova_test::StackChecked(doCommand, 1, "C:\\c.exe", "{}", &answer);
  ASSERT_NE(nullptr, answer);
  EXPECT_STREQ("{\"code\":0}", answer);
  kova_test::StackChecked(freeData, answer);
  answer = nullptr;
  EXPECT_EQ(0, kova_test::StackChecked(socketState, "http://u", "{}", 2, &answer));
  kova_test::StackChecked(freeData, answer);
  answer = nullptr;
  EXPECT_EQ(-2, kova_test::StackChecked(registerInfo, "http://u", "{}", 2, &answer));
  EXPECT_EQ(0, nolvex_double::OutstandingBuffers());
  FreeLibrary(library);
}

// The guard's own proof: the same entry built with the C calling convention leaves its argument
// on the stack, and the guard says so (on x86; x86-64 has a single convention).
TEST_F(BoundaryTest, GuardCatchesALibraryBuiltWithTheWrongConvention) {
#if !defined(__i386__)
  GTEST_SKIP() << "x86-64 has one calling convention: there is no wrong one to catch";
#else
  HMODULE library =
      LoadLibraryA((nolvex_double::VariantDir(Variant::kWrongConvention) + "Nolvex.dll").c_str());
  ASSERT_NE(nullptr, library) << GetLastError();
  const auto freeData = Entry_<WS_FreeData_fn>(library, "WS_FreeData");
  ASSERT_NE(nullptr, freeData);
  FaultRecorder faults;
  FaultRecorder::deltas().clear();
  kova_test::StackChecked(freeData, nullptr);
  EXPECT_EQ(std::vector<long>{-4}, FaultRecorder::deltas());
  // The correct build of the same entry passes the same check.
  HMODULE right = LoadLibraryA((nolvex_double::VariantDir(Variant::kFull) + "Nolvex.dll").c_str());
  ASSERT_NE(nullptr, right);
  FaultRecorder::deltas().clear();
  kova_test::StackChecked(Entry_<WS_FreeData_fn>(right, "WS_FreeData"), nullptr);
  EXPECT_TRUE(FaultRecorder::deltas().empty());
  FreeLibrary(right);
  FreeLibrary(library);
#endif
}

}  // namespace
