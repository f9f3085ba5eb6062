// The traced path of an export: the row's kinds decide what the line shows of each argument
// before the call, and of each out-value after it. The line is formatted on the caller's stack
// and written whole once the call has returned; the export's result and the thread's last-error
// value are the call's own, as without the trace.
#pragma once

#include <windows.h>

#include <type_traits>

#include "skf_entries.h"
#include "skf_kinds.h"
#include "trace_session.h"
#include "trace_text.h"

namespace skf {
namespace trace {

// Kinds and parameter names of every row, by entry.
struct RowKinds {
  const kind::Kind* kinds;
  unsigned count;
  const char* names;  // the row's arguments column: "(hDev, szName, phApp)"
};

// Most arguments a row has.
constexpr unsigned kMaxArguments = 10;

namespace rows {
using namespace ::skf::kind;
inline constexpr RowKinds kRows[ENTRY_COUNT] = {
#define SKF_EXPORT(name, family, kinds, params, args) \
  {KindList<SKF_KINDS_UNPAREN kinds>::values, KindList<SKF_KINDS_UNPAREN kinds>::count, #args},
#include "skf_export_table.h"
};

constexpr bool EveryRowFits() {
  for (const RowKinds& row : kRows) {
    if (row.count > kMaxArguments) return false;
  }
  return true;
}
static_assert(EveryRowFits(), "a row with more arguments than a traced call keeps");
}  // namespace rows

// One traced call: Begin formats the time, thread, name and arguments; End the result, the
// duration and the out-values, writes the line and counts the call.
class CallTrace {
 public:
  // words: each argument as a pointer-sized value (a structure by value: its address);
  // sizes: the size of what each pointer argument points at (0 when unknown).
  CallTrace(EntryIndex entry, const ULONG_PTR* words, const unsigned* sizes) noexcept
      : m_entry(entry), m_row(rows::kRows[entry]), m_words(words), m_sizes(sizes) {}
  void Begin() noexcept;
  void End(ULONG result) noexcept;

 private:
  void AppendArgument(unsigned i) noexcept;
  void AppendOut(unsigned i, ULONG result) noexcept;
  void AppendParameterName(unsigned i) noexcept;
  // A length the argument after i gives (a value, or a value it points at); false when it
  // cannot be read.
  bool LengthAfter(unsigned i, ULONG* length) noexcept;
  // "[n bytes]" with the length the argument after i gives, "[? bytes]" when it cannot be read.
  void AppendLengthOf(unsigned i) noexcept;
  // The ULONG at `pointer`, or "<unreadable>".
  void AppendULongAt(const void* pointer) noexcept;
  // After a call that closed the handle it was given: that handle's name is retired.
  void RetireClosedHandle() noexcept;
  // An output buffer (list of names or bytes) with the length the call wrote back: never more of
  // it than the caller said it holds before the call.
  void AppendOutBuffer(unsigned i) noexcept;

  EntryIndex m_entry;
  const RowKinds& m_row;
  const ULONG_PTR* m_words;
  const unsigned* m_sizes;
  ULONG64 m_start = 0;
  DWORD m_error = 0;
  // The buffer size each output buffer's length gave before the call (read in Begin, as the
  // call may overwrite it); m_inKnown says which could be read.
  ULONG m_inLength[kMaxArguments] = {};
  bool m_inKnown[kMaxArguments] = {};
  // SKF_CloseApplication: the driver's application handle the close may end (null: none).
  const void* m_driverApp = nullptr;
  TraceLine m_line;
};

template <class T>
ULONG_PTR Word(const T& value) noexcept {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<ULONG_PTR>(value);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<ULONG>(value);
  } else {
    return reinterpret_cast<ULONG_PTR>(&value);  // a structure by value: the callee's copy
  }
}

template <class T>
constexpr unsigned PointeeSize() {
  if constexpr (std::is_pointer_v<T>) {
    using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
    if constexpr (std::is_void_v<Pointee>) {
      return 0;
    } else {
      return sizeof(Pointee);
    }
  } else {
    return 0;
  }
}

// The export of `Entry` in traced form around `Body`, the export's untraced work. Call has the
// export's own argument list, so that the export reaches it with a jump.
template <EntryIndex Entry, class Fn, Fn Body>
struct Traced;

template <EntryIndex Entry, class... A, ULONG (*Body)(A...)>
struct Traced<Entry, ULONG (*)(A...), Body> {
  __attribute__((noinline, cold)) static ULONG Call(A... a) noexcept {
    if (!Active()) return Body(a...);
    const ULONG_PTR words[] = {Word(a)..., 0};
    static constexpr unsigned sizes[] = {PointeeSize<A>()..., 0};
    CallTrace trace(Entry, words, sizes);
    trace.Begin();
    const ULONG result = Body(a...);
    trace.End(result);
    return result;
  }
};

}  // namespace trace
}  // namespace skf

// First step of every export: when the trace may be on, the traced form of the call.
#define SKF_TRACE_OR_GO_ON(name, body, args)                                             \
  if (::skf::trace::MaybeTracing()) {                                                    \
    return ::skf::trace::Traced<::skf::ENTRY_##name, decltype(&body), &body>::Call args; \
  }
