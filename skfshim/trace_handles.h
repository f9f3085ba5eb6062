// Short stable names of handles in the call trace ("dev1", "app2", "con1", "key3"), numbered per
// family in the order the trace first meets each value, so that two traces of the same work
// compare equal whatever the values were. A name is retired when its handle is closed, so that a
// value the driver hands out again gets a new name. Any thread may name or retire a handle at
// any time.
#pragma once

#include <windows.h>

namespace skf {
namespace trace {

enum HandleFamily : unsigned {
  FAMILY_DEV,         // devices
  FAMILY_APP,         // application handles as callers hold them
  FAMILY_DRIVER_APP,  // the driver's application handles behind them
  FAMILY_CON,         // containers
  FAMILY_KEY,         // session keys, hashes, MACs, agreements
  FAMILY_OTHER,       // handles of a family the call does not tell
  FAMILY_COUNT
};

// Name of a handle: its family's prefix and number; number 0 when the family has as many live
// names as it can hold.
struct HandleName {
  const char* prefix;
  ULONG number;
  bool first;  // the trace meets this value for the first time
};

// The name of `value` in `family`, given a new number when the value is new there.
HandleName NameHandle(HandleFamily family, const void* value) noexcept;

// The name `value` already has in one of the families of callers' handles (devices,
// applications, containers, keys, others, in that order), or a new name among the others.
HandleName NameAnyHandle(const void* value) noexcept;

// Forgets the name of `value` in `family` (its handle was closed); the value gets a new number
// when the trace meets it again. Nothing happens for a value without a name there.
void RetireHandleName(HandleFamily family, const void* value) noexcept;

}  // namespace trace
}  // namespace skf
