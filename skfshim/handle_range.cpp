// Reservation and release of the handle range's address space.
#include "handle_range.h"

namespace kova_shim {

HandleRange::HandleRange(std::size_t slots) noexcept {
  if (slots == 0 || slots > SIZE_MAX / kStride) return;
  // Reserved only: the pages are never committed, so any access to a value faults and no
  // allocation can be placed there.
  void* base = VirtualAlloc(/*lpAddress=*/nullptr, slots * kStride, MEM_RESERVE, PAGE_NOACCESS);
  if (base == nullptr) return;
  m_reserved.reset(base);
  m_base = reinterpret_cast<std::uintptr_t>(base);
  m_slots = slots;
}

}  // namespace kova_shim
