#!/bin/bash
# Moves the debug information of shipped files into a folder of symbol files: each FILE keeps
# only what runs (no .debug_* sections, no symbol table) plus a .gnu_debuglink naming
# SYMDIR/FILE.debug and the CRC of its bytes; FILE.debug keeps the debug information and the
# symbol table, at the file's own addresses, for addr2line or a debugger.
# Usage: split-symbols.sh SYMDIR FILE...
set -euo pipefail
symdir="$1"
shift
mkdir -p "$symdir"

# The PE header's time stamp (4 bytes little-endian, 8 bytes into the header that e_lfanew at
# 0x3c points to).
pe_time_stamp() {
  local header
  header="$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')"
  od -An -tu4 -j$((header + 8)) -N4 "$1" | tr -d ' '
}

for file in "$@"; do
  name="$(basename "$file")"
  file="$(cd "$(dirname "$file")" && pwd)/$name"
  case "$(x86_64-w64-mingw32-objdump -f "$file" | sed -n 's/.*file format //p')" in
    pei-i386) objcopy=i686-w64-mingw32-objcopy ;;
    pei-x86-64) objcopy=x86_64-w64-mingw32-objcopy ;;
    *) echo "split-symbols: $file is no PE file of ours" >&2; exit 1 ;;
  esac
  # objcopy writes the time of the copy into the PE header unless SOURCE_DATE_EPOCH names one:
  # both outputs keep the stamp the linker gave the file.
  export SOURCE_DATE_EPOCH
  SOURCE_DATE_EPOCH="$(pe_time_stamp "$file")"
  "$objcopy" --only-keep-debug "$file" "$symdir/$name.debug"
  # The link goes in by bare name (debuggers look for it beside the file and in its symbol
  # folders), so no path of this machine is written.
  (cd "$symdir" && "$objcopy" --strip-all --add-gnu-debuglink="$name.debug" "$file" "$name.stripped")
  mv "$symdir/$name.stripped" "$file"
  chmod 644 "$symdir/$name.debug"
done
