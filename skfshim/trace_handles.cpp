// Handle names of the call trace: one open-addressing table per family, filled with atomic
// compare-and-swap, so that naming never waits for a lock.
#include "trace_handles.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>

namespace skf {
namespace trace {

namespace {

constexpr unsigned kSlots = 4096;  // per family; a power of two
constexpr const char* kPrefixes[FAMILY_COUNT] = {"dev", "app", "dapp", "con", "key", "h"};

struct Table {
  std::atomic<std::uintptr_t> values[kSlots];
  std::atomic<ULONG> numbers[kSlots];  // 0 until the inserting thread has numbered the value
  std::atomic<ULONG> last;             // number given last
};

// Zero-initialised with the library: all slots free.
Table g_tables[FAMILY_COUNT];

unsigned SlotOf(std::uintptr_t value) {
  // Handles are often 16-byte aligned: mix the bits above the alignment.
  std::uint64_t h = static_cast<std::uint64_t>(value >> 4) * 0x9E3779B97F4A7C15ull;
  return static_cast<unsigned>(h >> 52) & (kSlots - 1);
}

ULONG WaitForNumber(const std::atomic<ULONG>& number) {
  ULONG n;
  while ((n = number.load(std::memory_order_acquire)) == 0) YieldProcessor();
  return n;
}

// The number of `value` in `table`, inserting it when `insert` is set; 0 when it is not there
// (or the table is full).
ULONG Lookup(Table& table, std::uintptr_t value, bool insert, bool* first) {
  *first = false;
  unsigned slot = SlotOf(value);
  for (unsigned probe = 0; probe < kSlots; ++probe, slot = (slot + 1) & (kSlots - 1)) {
    std::uintptr_t held = table.values[slot].load(std::memory_order_acquire);
    if (held == value) return WaitForNumber(table.numbers[slot]);
    if (held != 0) continue;
    if (!insert) return 0;
    if (table.values[slot].compare_exchange_strong(held, value, std::memory_order_acq_rel)) {
      const ULONG number = table.last.fetch_add(1, std::memory_order_relaxed) + 1;
      table.numbers[slot].store(number, std::memory_order_release);
      *first = true;
      return number;
    }
    if (held == value) return WaitForNumber(table.numbers[slot]);
  }
  return 0;
}

}  // namespace

HandleName NameHandle(HandleFamily family, const void* value) noexcept {
  HandleName name{kPrefixes[family], 0, true};
  name.number =
      Lookup(g_tables[family], reinterpret_cast<std::uintptr_t>(value), true, &name.first);
  if (name.number == 0) name.first = true;  // unnamed: the raw value is shown every time
  return name;
}

HandleName NameAnyHandle(const void* value) noexcept {
  const std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(value);
  for (HandleFamily family : {FAMILY_DEV, FAMILY_APP, FAMILY_CON, FAMILY_KEY, FAMILY_OTHER}) {
    bool first = false;
    if (const ULONG number = Lookup(g_tables[family], raw, false, &first)) {
      return HandleName{kPrefixes[family], number, false};
    }
  }
  return NameHandle(FAMILY_OTHER, value);
}

}  // namespace trace
}  // namespace skf
