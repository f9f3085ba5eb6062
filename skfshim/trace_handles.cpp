// Handle names of the call trace: one open-addressing table per family, with linear probing and
// deletion by moving later entries back (no tombstones), so that a retired name leaves no trace
// in the table and a look-up stops at the first free slot. A family's table takes a slim
// reader/writer lock: shared to find a name, exclusive to give or retire one. Its cost is small
// beside the write of the trace line that every named call makes.
#include "trace_handles.h"

#include <cstdint>
#include <initializer_list>

namespace skf {
namespace trace {

namespace {

constexpr unsigned kSlots = 4096;  // per family; a power of two
// Live names per family at most: beyond it a new value stays unnamed, and a free slot is always
// near, so no look-up walks a full table.
constexpr unsigned kMaxLive = kSlots / 4 * 3;
constexpr const char* kPrefixes[FAMILY_COUNT] = {"dev", "app", "dapp", "con", "key", "h"};

struct Slot {
  std::uintptr_t value;  // 0: free
  ULONG number;
};

struct Table {
  SRWLOCK lock;  // all zero is SRWLOCK_INIT
  Slot slots[kSlots];
  ULONG last;     // number given last
  unsigned live;  // slots in use
};

// Zero-initialised with the library: all slots free, the locks ready.
Table g_tables[FAMILY_COUNT];

unsigned SlotOf(std::uintptr_t value) {
  // Handles are often 16-byte aligned: mix the bits above the alignment.
  std::uint64_t h = static_cast<std::uint64_t>(value >> 4) * 0x9E3779B97F4A7C15ull;
  return static_cast<unsigned>(h >> 52) & (kSlots - 1);
}

unsigned Next(unsigned slot) { return (slot + 1) & (kSlots - 1); }

// The slot of `value`, or the free slot where its probe ended (*found false). A free slot is
// always met, as the table is never full.
unsigned Probe(const Table& table, std::uintptr_t value, bool* found) {
  unsigned slot = SlotOf(value);
  for (;;) {
    const std::uintptr_t held = table.slots[slot].value;
    if (held == value || held == 0) {
      *found = held != 0;
      return slot;
    }
    slot = Next(slot);
  }
}

// The number of `value`, or 0 when it has none. Value 0 (null) is never named here.
ULONG Find(Table& table, std::uintptr_t value) {
  AcquireSRWLockShared(&table.lock);
  bool found = false;
  const unsigned slot = Probe(table, value, &found);
  const ULONG number = found ? table.slots[slot].number : 0;
  ReleaseSRWLockShared(&table.lock);
  return number;
}

// The number of `value`, given a new one when it has none (0 when the family is full).
ULONG FindOrAdd(Table& table, std::uintptr_t value, bool* first) {
  *first = false;
  if (const ULONG number = Find(table, value)) return number;
  AcquireSRWLockExclusive(&table.lock);
  bool found = false;
  const unsigned slot = Probe(table, value, &found);  // another thread may have added it
  ULONG number = found ? table.slots[slot].number : 0;
  if (!found && table.live < kMaxLive) {
    number = ++table.last;
    table.slots[slot] = Slot{value, number};
    ++table.live;
    *first = true;
  }
  ReleaseSRWLockExclusive(&table.lock);
  return number;
}

void Remove(Table& table, std::uintptr_t value) {
  AcquireSRWLockExclusive(&table.lock);
  bool found = false;
  unsigned hole = Probe(table, value, &found);
  if (found) {
    --table.live;
    // Entries after the hole whose probe passed through it move back into it, so that every
    // entry stays reachable from its home slot without tombstones.
    for (unsigned slot = Next(hole);; slot = Next(slot)) {
      const Slot moved = table.slots[slot];
      if (moved.value == 0) break;
      const unsigned home = SlotOf(moved.value);
      // The entry stays when its home lies cyclically in (hole, slot].
      const bool stays =
          hole <= slot ? (hole < home && home <= slot) : (hole < home || home <= slot);
      if (stays) continue;
      table.slots[hole] = moved;
      hole = slot;
    }
    table.slots[hole] = Slot{0, 0};
  }
  ReleaseSRWLockExclusive(&table.lock);
}

}  // namespace

HandleName NameHandle(HandleFamily family, const void* value) noexcept {
  HandleName name{kPrefixes[family], 0, true};
  if (value == nullptr) return name;  // 0 marks a free slot: null is never named
  name.number = FindOrAdd(g_tables[family], reinterpret_cast<std::uintptr_t>(value), &name.first);
  if (name.number == 0) name.first = true;  // unnamed: the raw value is shown every time
  return name;
}

HandleName NameAnyHandle(const void* value) noexcept {
  const std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(value);
  for (HandleFamily family : {FAMILY_DEV, FAMILY_APP, FAMILY_CON, FAMILY_KEY, FAMILY_OTHER}) {
    if (const ULONG number = Find(g_tables[family], raw)) {
      return HandleName{kPrefixes[family], number, false};
    }
  }
  return NameHandle(FAMILY_OTHER, value);
}

void RetireHandleName(HandleFamily family, const void* value) noexcept {
  if (value == nullptr) return;
  Remove(g_tables[family], reinterpret_cast<std::uintptr_t>(value));
}

}  // namespace trace
}  // namespace skf
