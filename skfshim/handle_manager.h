// The shim's shared records: devices that qualify for application sharing, applications open in
// the driver, and the application handles issued to callers, all under one in-process lock.
#pragma once

#include <windows.h>

#include "counted_ref.h"
#include "handle_range.h"
#include "ns_mutex.h"
#include "record_list.h"
#include "shim_heap.h"
#include "skf_types.h"

// One application that the driver opened or created through the shim.
struct AppRecord {
  KOVA_SHIM_HEAP_OBJECT
  AppRecord() noexcept = default;
  ~AppRecord() { kova_shim::HeapRelease(appName); }
  AppRecord(const AppRecord&) = delete;
  AppRecord& operator=(const AppRecord&) = delete;

  DEVHANDLE hDev = nullptr;
  char* appName = nullptr;  // owned copy of the caller's name; null when the caller gave none
  HAPPLICATION hDriverApp = nullptr;
  // 1 for the record itself plus one per shim handle issued for it, while it is listed.
  LONG useCount = 0;
};

typedef kova_shim::CountedRef<AppRecord> AppRef;

// One application handle issued to a caller. The handle is a value of the manager's handle range,
// never the record's address.
struct AppHandleRecord {
  KOVA_SHIM_HEAP_OBJECT
  AppHandleRecord() noexcept = default;
  AppHandleRecord(const AppHandleRecord&) = delete;
  AppHandleRecord& operator=(const AppHandleRecord&) = delete;

  HAPPLICATION hApp = nullptr;
  AppRef app;
};

typedef kova_shim::CountedRef<AppHandleRecord> AppHandleRef;

// Index key of a handle record: the handle value it stands for.
struct AppHandleKey {
  const void* operator()(const void* record) const noexcept {
    return static_cast<const AppHandleRecord*>(record)->hApp;
  }
};

class CHandleManager;
// The one manager: created at process attach, deleted at process detach.
extern CHandleManager* g_handleManager;

// Every operation holds m_lock for its whole run. The lock is re-entrant, so a caller may hold
// it (through Mutex()) across several operations. No operation calls into the driver.
// Operations that need memory report false when none can be had and then change nothing.
// Shim handles are values of a reserved address range of the manager's own (HandleRange), issued
// in round-robin order; a value of that range that is not live is a stale shim handle.
class CHandleManager {
 public:
  KOVA_SHIM_HEAP_OBJECT

  // Returns g_handleManager, creating the manager first when there is none; null only when
  // memory for it cannot be had.
  static CHandleManager* Instance() noexcept;

  // `handleSlots` is how many shim handles can be live at once (tests choose small ranges).
  explicit CHandleManager(std::size_t handleSlots = kova_shim::HandleRange::kDefaultSlots) noexcept;
  // Releases every record; calls nothing in the driver.
  virtual ~CHandleManager() = default;
  CHandleManager(const CHandleManager&) = delete;
  CHandleManager& operator=(const CHandleManager&) = delete;

  // Appends hDev to m_devices (duplicates allowed).
  bool AddDevice(DEVHANDLE hDev) noexcept;
  bool HasDevice(DEVHANDLE hDev) noexcept;
  // Forgets one listing of hDev and every application record and handle of that device.
  ULONG RemoveDevice(DEVHANDLE hDev) noexcept;

  // Lists a new record with useCount 1 and sets `ref` to it; on failure `ref` is untouched.
  bool AddApp(DEVHANDLE hDev, const char* appName, HAPPLICATION hDriverApp, AppRef& ref) noexcept;
  // The last listed record of hDev whose name equals appName byte for byte (case matters); a
  // null name matches nothing. `ref` is untouched when nothing matches.
  bool FindApp(DEVHANDLE hDev, const char* appName, AppRef& ref) noexcept;
  // Issues a shim handle for `ref` (useCount one more) and stores it in *phApp; on failure
  // (no memory, or every value of the handle range live) *phApp and the record are untouched.
  bool AddAppHandle(const AppRef& ref, HAPPLICATION* phApp) noexcept;
  // By shim handle: forgets that handle. By driver handle: unlists the first record with that
  // hDriverApp. Either way the record's useCount falls by 1 and is stored in *pUseCount, and the
  // driver's handle in *phOut. Nothing matching: false, and the out variables are untouched.
  bool RemoveApp(bool byShimHandle, HAPPLICATION handle, HAPPLICATION* phOut,
                 LONG* pUseCount) noexcept;
  // The driver's handle behind a shim handle; any other value comes back unchanged.
  HAPPLICATION GetDriverAppHandle(HAPPLICATION handle) noexcept;

  // True when `value` lies in the range shim handles come from, live or not. Takes no lock.
  bool IsShimHandleValue(const void* value) const noexcept { return m_range.Contains(value); }
  // What the driver is to receive for an application handle a caller passed: the driver's
  // handle behind a live shim handle, any value outside the handle range unchanged (without
  // taking the lock). False, with *pDriverApp untouched, for a value of the range that is not
  // live: a closed, disconnected or never issued shim handle, which must not reach the driver.
  bool ResolveAppHandle(HAPPLICATION handle, HAPPLICATION* pDriverApp) noexcept;

  // Closing a shim handle: RemoveApp by shim handle, and when that leaves the record's count at
  // 1 or less, also unlists that very record in the same hold of the lock, so that no open can
  // share a driver handle that is about to be closed.
  bool ReleaseAppHandle(HAPPLICATION handle, HAPPLICATION* phDriverApp, LONG* pUseCount) noexcept;
  // After a successful driver open or create: AddApp and AddAppHandle in one hold of the lock.
  // On failure nothing stays recorded and *phApp is untouched.
  bool RecordApp(DEVHANDLE hDev, const char* appName, HAPPLICATION hDriverApp,
                 HAPPLICATION* phApp) noexcept;

  CNSMutex& Mutex() noexcept { return m_lock; }
  // Read-only views of the lists for a caller that holds Mutex().
  const kova_shim::RecordArray<DEVHANDLE>& Devices() const noexcept { return m_devices; }
  const kova_shim::RecordArray<AppRef>& Apps() const noexcept { return m_apps; }
  const kova_shim::RecordArray<AppHandleRef>& Handles() const noexcept { return m_handles; }

 private:
  // Takes the handle record of `handle` out of m_handles and the index and hands out its
  // application reference; false when `handle` is no listed shim handle.
  bool TakeHandle(HAPPLICATION handle, AppRef& app) noexcept;
  // Unlists `record` from m_apps (useCount one less) when it is listed.
  void TakeOutApp(const AppRecord* record) noexcept;

  CNSMutexInProcess m_lock;
  kova_shim::RecordArray<DEVHANDLE> m_devices;
  kova_shim::RecordArray<AppRef> m_apps;
  kova_shim::RecordArray<AppHandleRef> m_handles;
  // The handle records of m_handles by handle value, so that translating a handle does not walk
  // the list. Always holds exactly the records listed in m_handles.
  kova_shim::KeyIndex<AppHandleKey> m_handleIndex;
  // Where handle values come from. Fixed from construction on.
  kova_shim::HandleRange m_range;
};

// Turns an application handle a caller passes into the one the driver is to receive: a live
// shim handle becomes the driver's handle behind it, any value outside the handle range stays as
// it is. False for a stale shim handle, which the caller answers with SAR_INVALIDHANDLEERR.
inline bool TranslateAppHandle(HAPPLICATION& handle) noexcept {
  CHandleManager* const manager = CHandleManager::Instance();
  return manager == nullptr || manager->ResolveAppHandle(handle, &handle);
}
