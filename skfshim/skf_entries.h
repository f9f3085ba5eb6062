// Compile-time facts expanded from the export table: one entry index per export, the pointer
// type of each driver function, the entry names, and the check that every row states one kind
// per parameter, of the parameter's width.
#pragma once

#include <windows.h>

#include <type_traits>

#include "skf_kinds.h"
#include "skf_types.h"

namespace skf {

// One driver entry per export, in table order.
enum EntryIndex : unsigned {
#define SKF_EXPORT(name, family, kinds, params, args) ENTRY_##name,
#include "skf_export_table.h"
  ENTRY_COUNT
};
static_assert(ENTRY_COUNT == 83, "the shim exports exactly 83 functions");

// Pointer type of each driver function: the export's own argument list and a 32-bit result.
#define SKF_EXPORT(name, family, kinds, params, args) typedef ULONG(WINAPI* PFN_##name) params;
#include "skf_export_table.h"

// The procedure name each entry binds, which is the export's own name.
inline constexpr const char* kEntryNames[ENTRY_COUNT] = {
#define SKF_EXPORT(name, family, kinds, params, args) #name,
#include "skf_export_table.h"
};

// Width letter of one parameter type: P pointer-sized, U 32-bit integer, S BLOCKCIPHERPARAM by
// value, '?' for anything else (which fails the check below).
template <class T>
constexpr char WidthLetter() {
  if constexpr (std::is_pointer_v<T> && sizeof(T) == 8) {
    return 'P';
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 4) {
    return 'U';
  } else if constexpr (std::is_same_v<T, BLOCKCIPHERPARAM>) {
    return 'S';
  } else {
    return '?';
  }
}

template <class Fn>
struct Widths;
template <class... A>
struct Widths<ULONG(WINAPI*)(A...)> {
  static constexpr char text[] = {WidthLetter<A>()..., '\0'};
};

// Whether a row's kinds fit its parameter types: as many kinds as parameters, each of its
// parameter's width, and every byte buffer or name list followed by its length.
constexpr bool KindsFit(const char* widths, const kind::Kind* kinds, unsigned count) {
  unsigned n = 0;
  for (; widths[n] != '\0'; ++n) {
    if (n == count) return false;
    const char want = kind::WidthOf(kinds[n]);
    if (want != widths[n] && !(want == '*' && (widths[n] == 'P' || widths[n] == 'U'))) {
      return false;
    }
    if (kind::TakesNextLength(kinds[n]) &&
        (widths[n + 1] == '\0' || n + 1 == count || !kind::IsLength(kinds[n + 1]))) {
      return false;
    }
  }
  return n == count;
}

namespace kind {
#define SKF_EXPORT(name, family, kinds, params, args)                                         \
  static_assert(KindsFit(Widths<PFN_##name>::text, KindList<SKF_KINDS_UNPAREN kinds>::values, \
                         KindList<SKF_KINDS_UNPAREN kinds>::count),                           \
                #name ": the kinds do not fit the parameters " #kinds);
#include "skf_export_table.h"
}  // namespace kind

}  // namespace skf
