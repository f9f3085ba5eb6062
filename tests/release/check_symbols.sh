#!/bin/bash
# Checks that the symbol files in dist/symbols/ turn addresses of the shipped files into
# functions: an address is taken from the shipped (stripped) file itself - an export's address,
# the program's entry point - and resolved with addr2line on the symbol file. Also checks that
# the shipped files carry no debug information and that each names its symbol file, with the
# CRC of that file's bytes, in its .gnu_debuglink.
# Usage: check_symbols.sh DIST_DIR
set -u
DIST="$1"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

triplet_of() {
  case "$(x86_64-w64-mingw32-objdump -f "$1" | sed -n 's/.*file format //p')" in
    pei-i386) echo i686-w64-mingw32 ;;
    pei-x86-64) echo x86_64-w64-mingw32 ;;
    *) echo unknown ;;
  esac
}

# A field of the PE optional header as objdump prints it (hexadecimal without 0x).
header_field() { x86_64-w64-mingw32-objdump -p "$1" | awk -v k="$2" '$1 == k {print $2; exit}'; }

# The virtual address of an export, from the shipped file's own export table.
export_address() { # FILE NAME
  local dump index rva
  dump="$(x86_64-w64-mingw32-objdump -p "$1")"
  index="$(awk -v n="$2" '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^[[:space:]]*$/ {on=0}
    on && $NF == n {gsub(/[^0-9]/, "", $2); print $2; exit}' <<<"$dump")"
  [ -n "$index" ] || return 1
  rva="$(awk -v i="$index" '/^Export Address Table --/ {on=1; next} on && /^[[:space:]]*$/ {on=0}
    on { line=$0; sub(/^[[:space:]]*\[[[:space:]]*/, "", line); split(line, f, "]");
         if (f[1] + 0 == i && $NF == "RVA") { print $(NF - 2); exit } }' <<<"$dump")"
  [ -n "$rva" ] || return 1
  printf '0x%x\n' $((0x$(header_field "$1" ImageBase) + 0x$rva))
}

entry_address() { # FILE
  printf '0x%x\n' $((0x$(header_field "$1" ImageBase) + 0x$(header_field "$1" AddressOfEntryPoint)))
}

# The address of a function as the symbol file's symbol table gives it, once the shipped file
# shows that address lies inside its own code (the shipped file has no names of its own).
code_symbol_address() { # FILE SYMBOL_FILE SYMBOL
  local triplet addr text
  triplet="$(triplet_of "$1")"
  addr="$("$triplet-nm" "$2" | awk -v s="$3" '$3 == s && ($2 == "T" || $2 == "t") {print $1; exit}')"
  [ -n "$addr" ] || return 1
  text="$("$triplet-objdump" -h "$1" | awk '$2 == ".text" {print $4, $3; exit}')"
  set -- $text
  [ $((0x$addr)) -ge $((0x$1)) ] && [ $((0x$addr)) -lt $((0x$1 + 0x$2)) ] || return 1
  printf '0x%s\n' "$addr"
}

# resolve FILE HOW WHAT FUNCTION SOURCE: the address HOW (export, entry, symbol) WHAT gives in
# FILE must resolve, through FILE's symbol file, to FUNCTION (a stdcall "@N" suffix aside),
# defined in a file whose path ends in SOURCE.
resolve() {
  local file="$DIST/$1" how="$2" what="$3" function="$4" source="$5"
  local symbols="$DIST/symbols/$1.debug" triplet addr out name line
  triplet="$(triplet_of "$file")"
  case "$how" in
    export) addr="$(export_address "$file" "$what")" ;;
    entry) addr="$(entry_address "$file")" ;;
    symbol) addr="$(code_symbol_address "$file" "$symbols" "$what")" ;;
  esac
  if [ -z "$addr" ]; then
    fail "$1: no address for $how $what"
    return
  fi
  out="$("$triplet-addr2line" -f -e "$symbols" "$addr")"
  name="$(sed -n 1p <<<"$out" | sed 's/@[0-9]*$//')"
  line="$(sed -n 2p <<<"$out")"
  local before=$failures shipped
  [ "$name" = "$function" ] || fail "$1: $how $what at $addr resolves to '$name', not $function"
  [[ "$line" =~ $source:[1-9][0-9]*$ ]] || fail "$1: $how $what at $addr is in '$line', not in $source"
  # The shipped file alone knows no line: its debug information is only in the symbol file.
  shipped="$("$triplet-addr2line" -e "$file" "$addr")"
  [ "$shipped" = "??:0" ] || fail "$1: the shipped file itself resolves $addr to $shipped"
  [ "$failures" = "$before" ] && echo "checked $1: $how $what at $addr -> $function ($line)"
}

# The CRC-32 of a file's bytes as 8 hex digits, least significant byte first (gzip's trailer
# holds the same CRC, in the same order, as .gnu_debuglink does).
crc_bytes() { gzip -c <"$1" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n'; }

check_file() {
  local name="$1" file="$DIST/$1" symbols="$DIST/symbols/$1.debug"
  if [ ! -f "$file" ] || [ ! -f "$symbols" ]; then
    fail "$name or symbols/$name.debug missing from $DIST"
    return 1
  fi
  local triplet sections
  triplet="$(triplet_of "$file")"
  sections="$("$triplet-objdump" -h "$file" | awk '$1 ~ /^[0-9]+$/ {print $2}')"
  grep -q '^\.debug_' <<<"$sections" && fail "$name ships debug sections: $(grep '^\.debug_' <<<"$sections" | tr '\n' ' ')"
  "$triplet-objdump" -h "$symbols" | grep -q ' \.debug_info ' || fail "symbols/$name.debug holds no .debug_info"
  # .gnu_debuglink: the symbol file's name, zero-padded to 4 bytes, then its CRC-32.
  local link="" size offset
  read -r size offset < <("$triplet-objdump" -h "$file" | awk '$2 == ".gnu_debuglink" {print $3, $6}')
  if [ -n "$size" ]; then
    link="$(od -An -tx1 -v -j $((0x$offset)) -N $((0x$size)) "$file" | tr -d ' \n')"
  fi
  local want_name
  want_name="$(printf '%s' "$name.debug" | od -An -tx1 | tr -d ' \n')00"
  while [ $((${#want_name} % 8)) -ne 0 ]; do want_name+=00; done
  [ "$link" = "$want_name$(crc_bytes "$symbols")" ] ||
    fail "$name: .gnu_debuglink ($link) does not name symbols/$name.debug with its CRC ($want_name$(crc_bytes "$symbols"))"
}

for f in kova_websocket.dll tvr6142_q8207_gm.dll KOVAWsSvrMonitor.exe; do
  check_file "$f"
done
# One known function per shipped file and address source (the expected names and files come
# from the sources: the plug-in's exports in plugin/, the shim's forwarders made from
# skfshim/skf_export_table.h and its own SKF_ConnectDev, the program's WinMain in monitor/main.cpp, and mingw-w64's start-up code at the entry point).
resolve kova_websocket.dll export kova_ws_init kova_ws_init plugin/kova_websocket.cpp
resolve kova_websocket.dll export timer_SyncSocketState timer_SyncSocketState plugin/sync_timer.cpp
resolve tvr6142_q8207_gm.dll export SKF_ChangePIN SKF_ChangePIN skfshim/skf_export_table.h
resolve tvr6142_q8207_gm.dll export SKF_ConnectDev SKF_ConnectDev skfshim/app_tracking.cpp
resolve KOVAWsSvrMonitor.exe entry point WinMainCRTStartup crt/crtexe.c
resolve KOVAWsSvrMonitor.exe symbol _WinMain@16 WinMain monitor/main.cpp

if [ "$failures" -ne 0 ]; then
  echo "symbol check: $failures failure(s)"
  exit 1
fi
echo "symbol check: every address resolved through its symbol file"
