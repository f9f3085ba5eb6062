// The handle manager's operations on its three lists and the index beside m_handles.
#include "handle_manager.h"

#include <cstring>

// Set at process attach and cleared at detach; Instance() fills it on demand only when attach
// could not.
CHandleManager* g_handleManager = nullptr;

namespace {

// Owned copy of a zero-terminated name; null for a null name. `ok` is false when memory for a
// non-null name cannot be had.
char* CopyName(const char* name, bool& ok) noexcept {
  // ok starts true so that a null name counts as success and yields a null copy, which AddApp
  // stores as a record without a name.
  ok = true;
  if (!name) return nullptr;
  // The +1 copies the terminating zero too, so "ab" takes 3 bytes.
  const std::size_t bytes = std::strlen(name) + 1;
  char* copy = static_cast<char*>(kova_shim::HeapAllocate(bytes));
  if (!copy) {
    ok = false;
    return nullptr;
  }
  std::memcpy(copy, name, bytes);
  return copy;
}

}  // namespace

CHandleManager* CHandleManager::Instance() noexcept {
  if (!g_handleManager) {
    // Normally made at process attach; this creates it only when that failed. Two threads that
    // get here at once keep one manager between them.
    CHandleManager* made = new (std::nothrow) CHandleManager();
    // The compare-exchange installs made only while the global is still null; a thread that loses
    // deletes its own manager and returns the winner's.
    if (made &&
        InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&g_handleManager), made,
                                          nullptr) != nullptr) {
      delete made;
    }
  }
  return g_handleManager;
}

CHandleManager::CHandleManager(std::size_t handleSlots) noexcept : m_range(handleSlots) {}

bool CHandleManager::AddDevice(DEVHANDLE hDev) noexcept {
  CNSAutoLock hold(&m_lock);
  return m_devices.PushBack(hDev);
}

bool CHandleManager::HasDevice(DEVHANDLE hDev) noexcept {
  CNSAutoLock hold(&m_lock);
  for (std::size_t i = 0; i < m_devices.Size(); ++i) {
    if (m_devices[i] == hDev) return true;
  }
  return false;
}

ULONG CHandleManager::RemoveDevice(DEVHANDLE hDev) noexcept {
  CNSAutoLock hold(&m_lock);
  for (std::size_t i = 0; i < m_devices.Size(); ++i) {
    if (m_devices[i] == hDev) {
      // Only the first listing goes, because AddDevice allows duplicates.
      m_devices.EraseAt(i);
      break;
    }
  }
  // Handles go before records, and each handle's index entry is erased in the same pass, so
  // m_handleIndex keeps matching m_handles.
  m_handles.RemoveIf([&](const AppHandleRef& handle) {
    if (handle->app->hDev != hDev) return false;
    --handle->app->useCount;
    m_handleIndex.Erase(handle->hApp);
    return true;
  });
  m_apps.RemoveIf([&](const AppRef& app) {
    if (app->hDev != hDev) return false;
    // Drops the share of useCount that the listing itself holds.
    --app->useCount;
    return true;
  });
  return 0;
}

bool CHandleManager::AddApp(DEVHANDLE hDev, const char* appName, HAPPLICATION hDriverApp,
                            AppRef& ref) noexcept {
  bool nameOk = false;
  char* name = CopyName(appName, nameOk);
  if (!nameOk) return false;
  AppRecord* record = new (std::nothrow) AppRecord();
  if (!record) {
    kova_shim::HeapRelease(name);
    return false;
  }
  record->hDev = hDev;
  record->appName = name;
  record->hDriverApp = hDriverApp;
  record->useCount = 1;
  AppRef made = AppRef::Adopt(record);
  if (!made) return false;

  // The lock is taken only after the allocations, so building the record holds up no other thread.
  CNSAutoLock hold(&m_lock);
  if (!m_apps.PushBack(made)) return false;
  ref = made;
  return true;
}

bool CHandleManager::FindApp(DEVHANDLE hDev, const char* appName, AppRef& ref) noexcept {
  if (!appName) return false;
  CNSAutoLock hold(&m_lock);
  const AppRef* found = nullptr;
  // The walk does not stop at a match, so the last listed record of that device and name wins.
  for (std::size_t i = 0; i < m_apps.Size(); ++i) {
    const AppRecord* app = m_apps[i].Get();
    if (app->hDev == hDev && app->appName && std::strcmp(app->appName, appName) == 0) {
      found = &m_apps[i];
    }
  }
  if (!found) return false;
  ref = *found;
  return true;
}

bool CHandleManager::AddAppHandle(const AppRef& ref, HAPPLICATION* phApp) noexcept {
  if (!ref || !phApp) return false;
  AppHandleRef handle = AppHandleRef::Adopt(new (std::nothrow) AppHandleRecord());
  if (!handle) return false;

  CNSAutoLock hold(&m_lock);
  // Both containers get room before anything changes, so a failure here leaves the record, its
  // count and the range's round-robin position as they were.
  if (!m_handles.ReserveOneMore() || !m_handleIndex.ReserveOneMore()) return false;
  // The value is taken last, once nothing can fail any more.
  void* const value =
      m_range.Next(m_handles.Size(), [this](const void* v) { return m_handleIndex.Contains(v); });
  if (value == nullptr) return false;  // every value of the range is live
  handle->hApp = value;
  handle->app = ref;
  // A fresh record at 1 goes to 2 with its first handle.
  ++ref->useCount;
  m_handleIndex.Insert(handle.Get());  // keyed by hApp
  m_handles.PushBack(handle);          // cannot fail after ReserveOneMore
  *phApp = handle->hApp;
  return true;
}

bool CHandleManager::TakeHandle(HAPPLICATION handle, AppRef& app) noexcept {
  // Runs under the caller's hold of m_lock; the index rejects a stale value without walking the
  // list.
  if (!m_handleIndex.Contains(handle)) return false;
  for (std::size_t i = 0; i < m_handles.Size(); ++i) {
    if (m_handles[i]->hApp == handle) {
      app = m_handles[i]->app;
      m_handleIndex.Erase(handle);
      m_handles.EraseAt(i);
      return true;
    }
  }
  return false;
}

void CHandleManager::TakeOutApp(const AppRecord* record) noexcept {
  for (std::size_t i = 0; i < m_apps.Size(); ++i) {
    if (m_apps[i].Get() == record) {
      // Drops the listing's share before the array lets go of its reference.
      --m_apps[i]->useCount;
      m_apps.EraseAt(i);
      return;
    }
  }
}

bool CHandleManager::RemoveApp(bool byShimHandle, HAPPLICATION handle, HAPPLICATION* phOut,
                               LONG* pUseCount) noexcept {
  CNSAutoLock hold(&m_lock);
  AppRef app;
  if (byShimHandle) {
    if (!TakeHandle(handle, app)) return false;
  } else {
    std::size_t i = 0;
    while (i < m_apps.Size() && m_apps[i]->hDriverApp != handle) ++i;
    if (i == m_apps.Size()) return false;
    app = m_apps[i];
    m_apps.EraseAt(i);
  }
  // The local reference still reaches the record after it has been unlisted, so the count can be
  // read and returned.
  const LONG useCount = --app->useCount;
  if (pUseCount) *pUseCount = useCount;
  if (phOut) *phOut = app->hDriverApp;
  return true;
}

HAPPLICATION CHandleManager::GetDriverAppHandle(HAPPLICATION handle) noexcept {
  // Preset to the input: for a stale shim handle ResolveAppHandle writes nothing, so the value
  // also comes back unchanged.
  HAPPLICATION driverApp = handle;
  ResolveAppHandle(handle, &driverApp);
  return driverApp;
}

bool CHandleManager::ResolveAppHandle(HAPPLICATION handle, HAPPLICATION* pDriverApp) noexcept {
  // No shim handle lies outside the range: such a value is the caller's own business.
  if (!m_range.Contains(handle)) {
    *pDriverApp = handle;
    return true;
  }
  // The range test above needs no lock because the range is fixed from construction on; only the
  // index look-up does.
  CNSAutoLock hold(&m_lock);
  const void* record = m_handleIndex.Find(handle);
  if (record == nullptr) return false;
  *pDriverApp = static_cast<const AppHandleRecord*>(record)->app->hDriverApp;
  return true;
}

bool CHandleManager::ReleaseAppHandle(HAPPLICATION handle, HAPPLICATION* phDriverApp,
                                      LONG* pUseCount) noexcept {
  CNSAutoLock hold(&m_lock);
  AppRef app;
  if (!TakeHandle(handle, app)) return false;
  const LONG useCount = --app->useCount;
  // A record listed at 1 that has one handle stands at 2; closing that handle brings it to 1, so
  // the record is unlisted as well and ends at 0.
  if (useCount <= 1) TakeOutApp(app.Get());
  if (pUseCount) *pUseCount = useCount;
  if (phDriverApp) *phDriverApp = app->hDriverApp;
  return true;
}

bool CHandleManager::RecordApp(DEVHANDLE hDev, const char* appName, HAPPLICATION hDriverApp,
                               HAPPLICATION* phApp) noexcept {
  // m_lock is re-entrant, so AddApp and AddAppHandle take it again inside this hold, and no other
  // thread can see the record without its handle.
  CNSAutoLock hold(&m_lock);
  AppRef app;
  if (!AddApp(hDev, appName, hDriverApp, app)) return false;
  if (AddAppHandle(app, phApp)) return true;
  // Undoes AddApp when no handle could be issued: the record is unlisted and its count falls back
  // by one.
  TakeOutApp(app.Get());
  return false;
}
