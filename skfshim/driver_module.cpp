// The driver holder: loading, lock-free lazy binding and release of the vendor driver.
#include "driver_module.h"

#include <cstring>

namespace skf {

CDriverModule g_driverModule;

CDriverModule::~CDriverModule() { Release(); }

BOOL CDriverModule::Load(const char* path) noexcept {
  const bool given = path != nullptr && path[0] != '\0';
  if (!m_path.valid() && given) {
    // Without memory for the copy the load still goes ahead; only a later retry is lost.
    const size_t size = std::strlen(path) + 1;
    if (void* copy = HeapAlloc(GetProcessHeap(), 0, size)) {
      std::memcpy(copy, path, size);
      m_path.reset(copy);
    }
  }
  if (Module() != nullptr) return TRUE;
  if (!given) {
    m_lastError.store(ERROR_INVALID_PARAMETER, std::memory_order_relaxed);
    return FALSE;
  }
  m_lastError.store(0, std::memory_order_relaxed);
  kova::UniqueModule module(LoadLibraryA(path));
  if (module.valid()) {
    // Two threads retrying at once may both load: the first keeps its reference, the other's
    // goes back when its owner ends here.
    HMODULE none = nullptr;
    if (m_hModule.compare_exchange_strong(none, module.get(), std::memory_order_acq_rel)) {
      m_module = std::move(module);
    }
    return TRUE;
  }
  const DWORD error = GetLastError();
  m_lastError.store(error != 0 ? error : kLoadFailedWithoutError, std::memory_order_relaxed);
  return FALSE;
}

void* CDriverModule::BindSlow(EntryIndex index) noexcept {
  DriverEntry& entry = m_entries[index];
  if (entry.state.load(std::memory_order_acquire) != BIND_NOT_TRIED) {
    return entry.address.load(std::memory_order_relaxed);  // null when missing
  }
  HMODULE module = Module();
  if (module == nullptr) {
    // Retry only a load that has not failed: a failure leaves m_lastError non-zero for good.
    const char* path = Path();
    if (path == nullptr || path[0] == '\0' || LastError() != 0 || !Load(path)) {
      return nullptr;  // still BIND_NOT_TRIED: the next call asks again
    }
    module = Module();
  }
  void* address = reinterpret_cast<void*>(GetProcAddress(module, kEntryNames[index]));
  entry.address.store(address, std::memory_order_relaxed);
  entry.state.store(address != nullptr ? BIND_BOUND : BIND_MISSING, std::memory_order_release);
  return address;
}

void CDriverModule::Release() noexcept {
  m_hModule.store(nullptr, std::memory_order_release);
  if (m_ownsModule) {
    m_module.reset();
  } else {
    m_module.release();
  }
  m_ownsModule = FALSE;
  m_path.reset();
}

void CDriverModule::Abandon() noexcept {
  // The process is ending: the driver and the memory go with it.
  m_ownsModule = FALSE;
  m_module.release();
  m_path.release();
}

}  // namespace skf
