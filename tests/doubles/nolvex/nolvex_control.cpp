// The test program's side of the Nolvex.dll double (see nolvex_control.h): the hooks the double
// forwards to, exported from the program as kova_nolvex_double_hooks.
#include "nolvex_control.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "nolvex_double_abi.h"
#include "test_util.h"

namespace nolvex_double {

namespace {

// Everything a test scripts or reads back, guarded by one mutex. behaviour is indexed by the Entry
// value: kDoCommand 0, kSyncSocketState 1, kSyncRegisterInfo 2. Callbacks are copied out under the
// lock and run only after it is released.
struct State {
  std::mutex lock;
  Behaviour behaviour[3];
  std::function<Behaviour(const DoCommandCall&)> answerer;
  std::function<void()> on_attached;
  std::function<void(Entry)> during_sync;
  bool recording = true;
  std::vector<DoCommandCall> do_command_calls;
  std::vector<SyncCall> sync_calls;
  std::vector<std::string> freed;
  // Buffers that Carry has malloc'd and WS_FreeData has not yet given back; only pointers found
  // here are ever freed.
  std::set<char*> outstanding;
  long unknown_frees = 0;
};

State& TheState() {
  static State* state = new State;  // never destroyed: the double may call in at exit
  return *state;
}

// Counters kept outside the lock, so hooks and tests touch them without taking it. g_inside is the
// number of threads currently inside an entry, and Reset leaves it as it is.
std::atomic<long> g_attaches{0};
std::atomic<long> g_detaches{0};
std::atomic<long> g_detaches_inside{0};
std::atomic<long> g_inside{0};
std::atomic<long> g_do_commands{0};
std::atomic<long> g_frees{0};

// The folder name of each build under nolvex\; a value outside the enumeration gives "none".
const char* VariantName(Variant variant) {
  switch (variant) {
    case Variant::kFull:
      return "full";
    case Variant::kWithoutSyncRegisterInfo:
      return "no_sync_register_info";
    case Variant::kWithoutSyncSocketState:
      return "no_sync_socket_state";
    case Variant::kWithoutFreeData:
      return "no_free_data";
    case Variant::kWithoutDoCommand:
      return "no_do_command";
    case Variant::kWrongConvention:
      return "wrong_convention";
  }
  return "none";
}

// Carries out a behaviour: hands out a copy of its text (recorded as outstanding).
int Carry(const Behaviour& behaviour, char** answer, int* raise) {
  *answer = nullptr;
  *raise = behaviour.kind == Behaviour::Kind::kThrow;
  // Only kAnswer hands out a buffer; kNullAnswer and kThrow leave the answer null, and kThrow
  // still returns its result (0 from Behaviour::Throw). Size + 1 copies the terminating NUL, so ""
  // becomes a one-byte buffer.
  if (behaviour.kind == Behaviour::Kind::kAnswer) {
    char* buffer = static_cast<char*>(std::malloc(behaviour.text.size() + 1));
    std::memcpy(buffer, behaviour.text.c_str(), behaviour.text.size() + 1);
    State& state = TheState();
    // The buffer is registered before the double can hand it on, so a WS_FreeData of it finds it
    // in the set.
    std::lock_guard<std::mutex> hold(state.lock);
    state.outstanding.insert(buffer);
    *answer = buffer;
  }
  return behaviour.result;
}

// The callback is copied under the lock and called after the lock is released. std::mutex is not
// recursive, so a callback that calls a setter would otherwise deadlock.
void OnAttached() {
  ++g_attaches;
  std::function<void()> call;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.lock);
    call = state.on_attached;
  }
  if (call) call();
}

void OnDetached() {
  ++g_detaches;
  // Counts an unload that arrives while another call is still between OnEnter and OnLeave.
  if (g_inside.load() != 0) ++g_detaches_inside;
}

void OnEnter() { ++g_inside; }
void OnLeave() { --g_inside; }

// Null strings are recorded as "", and path_null tells a null path from an empty one. The call is
// counted even when recording is off.
int OnDoCommand(int pid, const char* path, const char* request, char** answer, int* raise) {
  ++g_do_commands;
  DoCommandCall call;
  call.pid = pid;
  call.path_null = path == nullptr;
  call.path = path ? path : "";
  call.request = request ? request : "";
  Behaviour behaviour;
  std::function<Behaviour(const DoCommandCall&)> answerer;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.recording) state.do_command_calls.push_back(call);
    behaviour = state.behaviour[static_cast<int>(Entry::kDoCommand)];
    answerer = state.answerer;
  }
  // A set answerer replaces the per-entry behaviour for every WS_DoCommand call. It runs outside
  // the lock, so it may use the setters.
  if (answerer) behaviour = answerer(call);
  return Carry(behaviour, answer, raise);
}

int OnSync(int entry, const char* url, const char* body, int body_length, char** answer,
           int* raise) {
  SyncCall call;
  // Any entry code other than kNolvexSyncSocketState is treated as WS_SyncRegisterInfo.
  call.entry = entry == kNolvexSyncSocketState ? Entry::kSyncSocketState : Entry::kSyncRegisterInfo;
  call.url = url ? url : "";
  call.body = body ? body : "";
  call.body_length = body_length;
  Behaviour behaviour;
  std::function<void(Entry)> during;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.recording) state.sync_calls.push_back(call);
    behaviour = state.behaviour[static_cast<int>(call.entry)];
    during = state.during_sync;
  }
  // Outside the state's lock: the call may come back into the library's caller.
  if (during) during(call.entry);
  return Carry(behaviour, answer, raise);
}

void OnFreeData(char* data) {
  ++g_frees;
  State& state = TheState();
  std::lock_guard<std::mutex> hold(state.lock);
  // erase returns 0 for a pointer not in the set, which covers both foreign pointers and a second
  // free of the same one.
  if (state.outstanding.erase(data) == 0) {
    ++state.unknown_frees;  // not ours, or given back twice: leave it alone
    return;
  }
  // The text is copied into freed while the buffer is still valid, before std::free releases it.
  if (state.recording) state.freed.push_back(data);
  std::free(data);
}

// Aggregate initialization is positional, so this order has to follow the member order of
// NolvexDoubleHooks.
NolvexDoubleHooks g_hooks = {OnAttached,  OnDetached, OnEnter,   OnLeave,
                             OnDoCommand, OnSync,     OnFreeData};

}  // namespace

// For kFull this gives ExeDir() followed by nolvex\full\.
std::string VariantDir(Variant variant) {
  return kova_test::ExeDir() + "nolvex\\" + VariantName(variant) + "\\";
}

// SetDllDirectoryA changes the search folder for the whole process and only affects later loads; a
// Nolvex.dll that is already loaded stays as it is.
void UseVariant(Variant variant) { SetDllDirectoryA(VariantDir(variant).c_str()); }

void UseNoLibrary() {
  // A folder without the library (the test program's own folder holds none either).
  SetDllDirectoryA((kova_test::ExeDir() + "nolvex\\").c_str());
}

Behaviour Behaviour::Answer(std::string text, int result) {
  Behaviour b;
  b.kind = Kind::kAnswer;
  b.result = result;
  b.text = std::move(text);
  return b;
}

Behaviour Behaviour::NullAnswer(int result) {
  Behaviour b;
  b.kind = Kind::kNullAnswer;
  b.result = result;
  return b;
}

Behaviour Behaviour::Throw() {
  Behaviour b;
  b.kind = Kind::kThrow;
  return b;
}

// Restores scripts and records but not outstanding or g_inside, so buffers handed out before a
// reset can still be freed and counted after it.
void Reset() {
  State& state = TheState();
  std::lock_guard<std::mutex> hold(state.lock);
  for (Behaviour& b : state.behaviour) b = Behaviour::NullAnswer();
  state.answerer = nullptr;
  state.on_attached = nullptr;
  state.during_sync = nullptr;
  state.recording = true;
  state.do_command_calls.clear();
  state.sync_calls.clear();
  state.freed.clear();
  state.unknown_frees = 0;
  g_attaches = 0;
  g_detaches = 0;
  g_detaches_inside = 0;
  g_do_commands = 0;
  g_frees = 0;
}

void SetBehaviour(Entry entry, Behaviour behaviour) {
  State& state = TheState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.behaviour[static_cast<int>(entry)] = std::move(behaviour);
}

void SetDoCommandAnswerer(std::function<Behaviour(const DoCommandCall&)> answerer) {
  State& state = TheState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.answerer = std::move(answerer);
}

void SetOnAttached(std::function<void()> call) {
  State& state = TheState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.on_attached = std::move(call);
}

void SetDuringSync(std::function<void(Entry)> call) {
  State& state = TheState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.during_sync = std::move(call);
}

void SetRecording(bool on) {
  State& state = TheState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.recording = on;
}

// Returns a copy, so the test can inspect it while calls keep arriving.
std::vector<DoCommandCall> DoCommandCalls() {
  State& state = TheState();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.do_command_calls;
}

std::vector<SyncCall> SyncCalls() {
  State& state = TheState();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.sync_calls;
}

// Unlike the record lists, the counters include calls made while recording was off.
long DoCommandCount() { return g_do_commands.load(); }

std::vector<std::string> FreedTexts() {
  State& state = TheState();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.freed;
}

long FreeCount() { return g_frees.load(); }

long OutstandingBuffers() {
  State& state = TheState();
  std::lock_guard<std::mutex> hold(state.lock);
  return static_cast<long>(state.outstanding.size());
}

long UnknownFrees() {
  State& state = TheState();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.unknown_frees;
}

long Attaches() { return g_attaches.load(); }
long Detaches() { return g_detaches.load(); }
long DetachesWithCallsInside() { return g_detaches_inside.load(); }

}  // namespace nolvex_double

// Looked up by the double in the main module when it is loaded.
extern "C" __declspec(dllexport) NolvexDoubleHooks* kova_nolvex_double_hooks() {
  // Returns the address of a static table, so the pointer the double keeps stays valid for the
  // rest of the process.
  return &nolvex_double::g_hooks;
}
