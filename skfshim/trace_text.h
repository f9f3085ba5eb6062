// Text of the call trace: a fixed line buffer that never overflows, number and name formatting,
// result names, and the guarded read of caller memory (a pointer the caller passed is read only
// as far as it lies in readable memory, so a bad pointer never makes the trace fault).
#pragma once

#include <windows.h>

#include <cstddef>

namespace skf {
namespace trace {

// Bytes of a name shown at most (a longer name is cut and says so); a list of names is shown up
// to kListBound bytes.
constexpr std::size_t kNameBound = 128;
constexpr std::size_t kListBound = 256;

// One line under construction, on the caller's stack. Appends past the end are dropped, and the
// line then ends with a mark that it was cut.
class TraceLine {
 public:
  static constexpr std::size_t kCapacity = 4096;

  void Text(const char* text) noexcept;
  void Text(const char* text, std::size_t length) noexcept;
  void Char(char c) noexcept;
  void Decimal(ULONG64 value) noexcept;
  // 0x and `digits` upper-case hex digits (more when the value needs them).
  void Hex(ULONG64 value, int digits) noexcept;
  // Milliseconds with three decimals from microseconds.
  void Milliseconds(ULONG64 microseconds) noexcept;
  // Bytes as a quoted text: control bytes, quote and backslash as \xNN (a zero byte as \0),
  // other bytes as they are.
  void Quoted(const char* bytes, std::size_t length) noexcept;
  // Ends the line with CR LF (and the cut mark when something was dropped).
  void End() noexcept;

  const char* data() const noexcept { return m_text; }
  std::size_t size() const noexcept { return m_size; }
  bool cut() const noexcept { return m_cut; }

 private:
  char m_text[kCapacity];
  std::size_t m_size = 0;
  bool m_cut = false;
};

// How many of the `want` bytes at `p` can be read without a fault (committed, readable, no
// guard page), from the start; 0 for null. Never touches the memory itself.
std::size_t ReadableBytes(const void* p, std::size_t want) noexcept;

// Reads a 32-bit value the caller's pointer points at; false when it cannot be read.
bool ReadULong(const void* p, ULONG* value) noexcept;

// A zero-terminated name the caller passed: "text" (escaped), null, <unreadable>, or the first
// kNameBound bytes and a cut mark when no terminator lies within them.
void AppendName(TraceLine& line, const char* name) noexcept;

// `length` bytes of a list of names (each ending in a zero byte), up to kListBound of them and
// as far as they can be read.
void AppendNameList(TraceLine& line, const char* list, ULONG length) noexcept;

// Name of a result code ("SAR_OK", "SAR_PIN_INCORRECT", ...); "?" for a code without one.
const char* ResultName(ULONG result) noexcept;

}  // namespace trace
}  // namespace skf
