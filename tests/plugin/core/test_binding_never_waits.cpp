// A library that lacks an entry, so that every init and timer tick binds it again, must never
// hold up the clients: a second client is answered while the first one's call is slow inside
// the library, and a call that the library makes back into the plug-in from inside WS_DoCommand
// or from its DllMain during the load returns, after which later messages are still answered.
// The library stays loaded throughout.
#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core_fixture.h"
#include "stack_guard.h"

namespace {

using nolvex_double::Behaviour;
using nolvex_double::DoCommandCall;
using nolvex_double::Variant;

// Long enough for a loaded machine under Wine; a call that has not returned by then is stuck.
constexpr DWORD kGenerousMs = 15000;

// One call run on a thread of its own, waited for with a timeout.
class CallThread {
 public:
  explicit CallThread(std::function<void()> call) : m_call(std::move(call)) {
    m_thread = CreateThread(/*lpThreadAttributes=*/nullptr, 0, Run, this, 0, nullptr);
  }
  // A call still stuck when the test ends (the fault under test) is ended, so that the program
  // goes on to report instead of hanging.
  ~CallThread() {
    if (!m_thread) return;
    if (WaitForSingleObject(m_thread, kGenerousMs) == WAIT_TIMEOUT) TerminateThread(m_thread, 1);
    CloseHandle(m_thread);
  }
  CallThread(const CallThread&) = delete;
  CallThread& operator=(const CallThread&) = delete;

  bool started() const { return m_thread != nullptr; }
  bool FinishedWithin(DWORD ms) const { return WaitForSingleObject(m_thread, ms) == WAIT_OBJECT_0; }

 private:
  static DWORD WINAPI Run(LPVOID self) {
    static_cast<CallThread*>(self)->m_call();
    return 0;
  }
  std::function<void()> m_call;
  HANDLE m_thread = nullptr;
};

class CEvent {
 public:
  CEvent()
      : m_event(CreateEventA(nullptr, /*bManualReset=*/TRUE, /*bInitialState=*/FALSE, nullptr)) {}
  ~CEvent() { CloseHandle(m_event); }
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;
  void Set() { SetEvent(m_event); }
  bool WaitFor(DWORD ms) { return WaitForSingleObject(m_event, ms) == WAIT_OBJECT_0; }

 private:
  HANDLE m_event;
};

void* Context(int n) { return reinterpret_cast<void*>(static_cast<INT_PTR>(0x5000 + n)); }

class BindingNeverWaitsTest : public kova_test::PluginCoreTest {
 protected:
  void RegisterInfoTick() {
    const auto timer = reinterpret_cast<timer_fn>(
        reinterpret_cast<void (*)()>(host_->Export("timer_SyncRegisterInfo")));
    ASSERT_NE(nullptr, timer);
    kova_test::StackChecked(timer);
  }

  // The bytes sent with the given context ("" when none was).
  std::string SentFor(void* context) const {
    for (const host_double::FakeServer::Sent& sent : server_.Sends()) {
      if (sent.context == context) return sent.bytes;
    }
    return "";
  }

  void ExpectLoadedOnceAndKept() {
    EXPECT_EQ(1, nolvex_double::Attaches());
    EXPECT_EQ(0, nolvex_double::Detaches());
  }
};

TEST_F(BindingNeverWaitsTest, ASecondClientIsAnsweredWhileTheFirstIsSlowInsideTheLibrary) {
  Start(Variant::kWithoutSyncRegisterInfo);
  CEvent inside, release;
  nolvex_double::SetDoCommandAnswerer([&](const DoCommandCall& call) {
    if (call.request == "slow") {
      inside.Set();
      release.WaitFor(4 * kGenerousMs);  // a PIN prompt, until the test lets it go
    }
    return Behaviour::Answer("answer to " + call.request);
  });
  {
    CallThread first([&] { Message("slow", Context(1)); });
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(inside.WaitFor(kGenerousMs)) << "the first call never reached the library";

    // The timer tick binds the partial library again while the first call is inside it: it
    // neither waits for that call nor makes anyone else wait for itself.
    CallThread tick([&] { RegisterInfoTick(); });
    EXPECT_TRUE(tick.FinishedWithin(kGenerousMs)) << "the timer tick waited for the slow call";

    CallThread second([&] { Message("quick", Context(2)); });
    const bool answered = second.FinishedWithin(kGenerousMs);
    const std::string quick = SentFor(Context(2));
    release.Set();  // whatever the outcome, the first call may go on now
    EXPECT_TRUE(answered) << "the second client waited for the first one's call";
    EXPECT_EQ("answer to quick", quick);
    EXPECT_TRUE(first.FinishedWithin(kGenerousMs));
  }
  EXPECT_EQ("answer to slow", SentFor(Context(1)));
  EXPECT_EQ(2u, server_.Sends().size());
  EXPECT_EQ(0, nolvex_double::OutstandingBuffers());
  ExpectLoadedOnceAndKept();
}

TEST_F(BindingNeverWaitsTest, ACallBackIntoThePluginFromInsideTheLibraryReturns) {
  // What the library calls back into from inside WS_DoCommand, on the thread of the call.
  const struct {
    const char* name;
    std::function<void()> call_back;
  } cases[] = {
      {"kova_ws_init", [this] { EXPECT_EQ(table_, host_->Init()); }},
      {"timer_SyncRegisterInfo", [this] { RegisterInfoTick(); }},
      {"wbs_on_message", [this] { Message("inner", Context(9)); }},
  };
  int n = 0;  // each case's messages carry contexts of their own
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    n += 10;
    host_.reset();
    ASSERT_TRUE(kova_test::RemoveLogTree());
    nolvex_double::Reset();
    Start(Variant::kWithoutSyncRegisterInfo);
    nolvex_double::SetDoCommandAnswerer([&](const DoCommandCall& call) {
      if (call.request == "outer") c.call_back();
      return Behaviour::Answer("answer to " + call.request);
    });
    {
      CallThread outer([&] { Message("outer", Context(n + 1)); });
      ASSERT_TRUE(outer.FinishedWithin(kGenerousMs)) << "the call back into the plug-in hung";
    }
    EXPECT_EQ("answer to outer", SentFor(Context(n + 1)));
    {
      CallThread later([&] { Message("later", Context(n + 2)); });
      ASSERT_TRUE(later.FinishedWithin(kGenerousMs)) << "a later message hung";
    }
    EXPECT_EQ("answer to later", SentFor(Context(n + 2)));
    EXPECT_EQ(0, nolvex_double::OutstandingBuffers());
    ExpectLoadedOnceAndKept();
  }
  EXPECT_EQ("answer to inner", SentFor(Context(9)));  // the message sent from inside
}

TEST_F(BindingNeverWaitsTest, ACallBackIntoThePluginFromTheLibrarysDllMainReturns) {
  // While its own thread loads the library, a call back binds nothing and a message finds no
  // entry yet: it gets the error object at once.
  std::string init_result, during_load;
  nolvex_double::SetOnAttached([&] {
    const wbs_callback_table_t* table = host_->Init();
    init_result = table ? "table" : "null";
    if (!table) return;
    kova_test::StackChecked(table->on_message, nullptr, server_.get(), nullptr, Context(1), "early",
                            5u);
    during_load = SentFor(Context(1));
  });
  {
    CallThread load([&] { Start(Variant::kWithoutSyncRegisterInfo); });
    ASSERT_TRUE(load.FinishedWithin(kGenerousMs)) << "the load waited for itself";
  }
  nolvex_double::SetOnAttached(nullptr);
  EXPECT_EQ("table", init_result);
  EXPECT_EQ(kova_test::kErrorObject, during_load);
  nolvex_double::SetBehaviour(nolvex_double::Entry::kDoCommand, Behaviour::Answer("bound now"));
  Message("later", Context(2));
  EXPECT_EQ("bound now", SentFor(Context(2)));
  ExpectLoadedOnceAndKept();
}

}  // namespace
