// LoadNolvexFunction: loads Nolvex.dll once and binds its four entries. Users read the published
// binding without a lock; binds are serialised among themselves by a lock that no user takes, so
// a bind waits at most for another thread's bind, never for a call inside the library.
#include "nolvex_binding.h"

#include <atomic>

#include "clog.h"
#include "plugin_records.h"
#include "srw_lock.h"

namespace {

constexpr char kLibraryName[] = "Nolvex.dll";

constexpr NolvexBinding kUnbound = {};

// Every record ever published. A rebind publishes only when it found something new, and entries
// never go from found to missing, so the module and the four entries allow at most five.
constexpr int kMaxRecords = 5;
NolvexBinding g_records[kMaxRecords] = {};
int g_published = 0;  // records used; changed under g_rebind_lock only

std::atomic<const NolvexBinding*> g_bound{&kUnbound};

// Held by the one thread that is binding; users never take it.
SRWLOCK g_rebind_lock = SRWLOCK_INIT;
// That thread's id while it binds (0 otherwise): the library may call back into the plug-in
// from its DllMain during the load, and that thread must not wait for itself.
std::atomic<DWORD> g_binding_thread{0};

// Holds g_rebind_lock and marks the calling thread as the one binding.
class CBinding {
 public:
  CBinding() : m_hold(g_rebind_lock) { g_binding_thread.store(GetCurrentThreadId()); }
  ~CBinding() { g_binding_thread.store(0); }
  CBinding(const CBinding&) = delete;
  CBinding& operator=(const CBinding&) = delete;

 private:
  CSrwExclusive m_hold;
};

// The entries in the order they are resolved; the release entry's lines call it "FreeData".
struct EntryRow {
  const char* name;
  const char* shown;
  // Stores a found entry; false when the binding already had it.
  bool (*store)(NolvexBinding& binding, FARPROC entry);
};

template <typename Fn>
bool StoreEntry(Fn& slot, FARPROC entry) {
  if (slot) return false;
  slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(entry));
  return true;
}

const EntryRow kEntries[] = {
    {"WS_SyncRegisterInfo", "WS_SyncRegisterInfo",
     [](NolvexBinding& b, FARPROC e) { return StoreEntry(b.pfWS_SyncRegisterInfo, e); }},
    {"WS_SyncSocketState", "WS_SyncSocketState",
     [](NolvexBinding& b, FARPROC e) { return StoreEntry(b.pfWS_SyncSocketState, e); }},
    {"WS_FreeData", "FreeData",
     [](NolvexBinding& b, FARPROC e) { return StoreEntry(b.pfWS_FreeData, e); }},
    {"WS_DoCommand", "WS_DoCommand",
     [](NolvexBinding& b, FARPROC e) { return StoreEntry(b.pfWS_DoCommand, e); }},
};

// Publishes a binding whole: users see the old record or the new one, never a mix.
void Publish(const NolvexBinding& binding) {
  if (g_published == kMaxRecords) return;  // cannot happen: each record adds a found item
  g_records[g_published] = binding;
  g_bound.store(&g_records[g_published], std::memory_order_release);
  ++g_published;
}

}  // namespace

const NolvexBinding& NolvexBound() { return *g_bound.load(std::memory_order_acquire); }

int LoadNolvexFunction() {
  if (NolvexBound().IsComplete()) return 0;  // a complete binding never changes again
  // Called back from the library while this thread loads it: the load goes on without this call.
  if (g_binding_thread.load() == GetCurrentThreadId()) return NolvexBound().hNolvex ? 0 : 1;
  CBinding rebind;
  NolvexBinding next = NolvexBound();
  if (next.IsComplete()) return 0;  // completed by another thread meanwhile
  bool changed = false;
  if (!next.hNolvex) {
    next.hNolvex = LoadLibraryExA(kLibraryName, /*hFile=*/nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!next.hNolvex) {
      RecordNolvexNotLoaded(kLibraryName, GetLastError());
      CLOG_E("LoadLibraryExA(%s) error.", kLibraryName);
      return 1;
    }
    CLOG_T("LoadLibraryExA(%s) ok.", kLibraryName);
    changed = true;
  }
  for (const EntryRow& row : kEntries) {
    const FARPROC entry = GetProcAddress(next.hNolvex, row.name);
    if (entry) {
      changed = row.store(next, entry) || changed;
      CLOG_T("GetProcAddress(%s) ok.", row.shown);
    } else {
      RecordNolvexEntryMissing(kLibraryName, row.name, GetLastError());
      CLOG_E("GetProcAddress(%s) error.", row.shown);
    }
  }
  if (changed) Publish(next);
  return 0;
}
