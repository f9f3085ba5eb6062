// What each parameter of an export is, as the export table's rows state it: the call trace is
// made from these kinds (what it may show, what it may read, and when), and the export table is
// checked against them at compile time (each kind has the width its parameter type must have).
#pragma once

namespace skf {
namespace kind {

enum Kind : unsigned char {
  // Handles passed in, named by family in the trace (Hnd: a handle of any family).
  Dev,
  App,
  Con,
  Key,
  Hnd,
  // 32-bit values: a plain number, bit flags (rights), an algorithm id, and the length of the
  // byte buffer just before it.
  Int,
  Flags,
  Alg,
  Len,
  // Pointers read by the call: a zero-terminated name; a byte buffer, of which only the length
  // is shown (taken from the Len or InOutLen right after it); a structure, of which only the
  // size is shown; a pointer whose meaning is unknown, never read.
  Name,
  Bytes,
  Struct,
  Opaque,
  // PINs, authentication data, key values and blobs, private keys, plaintext, and their
  // lengths: never read, never shown, whatever their width.
  Secret,
  // BLOCKCIPHERPARAM by value: its lengths and padding are shown, its IV is not.
  Param,
  // Pointers the call writes through: handles it hands back; a 32-bit value (retry count,
  // state, event, type, BOOL); a length that is the buffer size going in and the used size
  // coming out; a byte buffer and a list of names whose length the following Len or InOutLen
  // gives; a structure it fills.
  OutDev,
  OutApp,
  OutCon,
  OutKey,
  OutInt,
  InOutLen,
  OutBytes,
  OutNames,
  OutStruct,
};

// Width letter a parameter of this kind must have (as skf::WidthLetter gives for its type):
// P pointer-sized, U 32-bit integer, S BLOCKCIPHERPARAM by value; '*' for any of P and U.
constexpr char WidthOf(Kind k) {
  switch (k) {
    case Int:
    case Flags:
    case Alg:
    case Len:
      return 'U';
    case Param:
      return 'S';
    case Secret:
      return '*';
    default:
      return 'P';
  }
}

// Kinds whose buffer length is the parameter right after them.
constexpr bool TakesNextLength(Kind k) { return k == Bytes || k == OutBytes || k == OutNames; }
constexpr bool IsLength(Kind k) { return k == Len || k == InOutLen; }

// Kinds written by the call, shown after it returns.
constexpr bool IsOut(Kind k) { return k >= OutDev; }

template <Kind... K>
struct KindList {
  static constexpr unsigned count = sizeof...(K);
  static constexpr Kind values[sizeof...(K) + 1] = {K..., Int};  // one more: never empty
};

}  // namespace kind
}  // namespace skf

// A row's kinds column without its parentheses.
#define SKF_KINDS_UNPAREN(...) __VA_ARGS__
