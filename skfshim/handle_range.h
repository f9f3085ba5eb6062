// The address range that the shim's application handle values come from: reserved when the
// handle manager is made and never committed, so that no allocation of the process (the heap the
// driver shares, the driver's own objects, a stack) can ever lie inside it. A value from the
// range is therefore a shim handle or nothing at all, and a stale one can never alias memory.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "unique_resource.h"

namespace kova_shim {

class HandleRange {
 public:
  // Distance between two handle values: keeps every value aligned as a heap block would be.
  static constexpr std::size_t kStride = 16;
  // Slots of the shim's own range: 16,777,216 values in 256 MiB of address space (no memory).
  static constexpr std::size_t kDefaultSlots = std::size_t{1} << 24;

  // Reserves room for `slots` values; when the reservation fails (or slots is 0) the range is
  // empty: it contains nothing and issues nothing.
  explicit HandleRange(std::size_t slots) noexcept;
  // The owner of the reservation gives the address space back.
  ~HandleRange() = default;
  HandleRange(const HandleRange&) = delete;
  HandleRange& operator=(const HandleRange&) = delete;

  // Number of values the range can hold at once; 0 when nothing could be reserved.
  std::size_t Slots() const noexcept { return m_slots; }

  // True when `value` lies inside the range, issued or not. Reads only what the constructor
  // set, so it needs no lock.
  bool Contains(const void* value) const noexcept {
    return reinterpret_cast<std::uintptr_t>(value) - m_base < m_slots * kStride;
  }

  // The next value in round-robin order after the one issued last, skipping values for which
  // inUse(value) is true; null when all `live` values of the range are in use. `live` is how
  // many values are in use, so that a full range is told without a walk. Values come back only
  // after every other slot was issued once, so a stale value stays unissued for as long as
  // possible.
  template <class InUse>
  void* Next(std::size_t live, InUse inUse) noexcept {
    if (live >= m_slots) return nullptr;
    // At most `live` slots are skipped before a free one is found.
    for (;;) {
      void* value = reinterpret_cast<void*>(m_base + m_next * kStride);
      m_next = m_next + 1 == m_slots ? 0 : m_next + 1;
      if (!inUse(value)) return value;
    }
  }

 private:
  kova::UniqueAddressSpace m_reserved;  // the reservation itself
  std::uintptr_t m_base = 0;            // its address, for the lock-free Contains
  std::size_t m_slots = 0;
  std::size_t m_next = 0;  // slot tried first by the next Next()
};

}  // namespace kova_shim
