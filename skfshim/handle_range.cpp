// Reservation and release of the handle range's address space.
#include "handle_range.h"

namespace kova_shim {

HandleRange::HandleRange(std::size_t slots) noexcept {
  if (slots == 0 || slots > SIZE_MAX / kStride) return;
  // Reserved only: the pages are never committed, so any access to a value faults and no
  // allocation can be placed there.
  void* base = VirtualAlloc(/*lpAddress=*/nullptr, slots * kStride, MEM_RESERVE, PAGE_NOACCESS);
  if (base == nullptr) return;
  m_base = reinterpret_cast<std::uintptr_t>(base);
  m_slots = slots;
}

HandleRange::~HandleRange() {
  if (m_slots != 0) VirtualFree(reinterpret_cast<void*>(m_base), 0, MEM_RELEASE);
}

}  // namespace kova_shim
