#!/bin/bash
# Answers one question for run-tests.sh, demo.sh and CTest alike: can this machine run 32-bit
# Windows programs under Wine? Prints one line, "yes: <how it knows>" (exit 0) or
# "no: <why>" (exit 1). It builds a tiny 32-bit program and runs it with Wine's 32-bit loader in a
# prefix of its own (build/probe-32bit/wine, made once), so the answer rests on a 32-bit program
# that really ran, not on a package being installed.
#   KOVA_ASSUME_NO_32BIT=1  answer no on any machine (to rehearse the other kind)
set -u
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WORK="$ROOT/build/probe-32bit"
LOADER=/usr/lib/wine/wine
# Its reasons are read by people and matched below: in English, whatever the caller's locale.
export LC_ALL=C
no() {
  echo "no: $*"
  exit 1
}

[ "${KOVA_ASSUME_NO_32BIT:-0}" = 1 ] && no "KOVA_ASSUME_NO_32BIT=1 is set"
[ -x "$LOADER" ] || no "$LOADER is missing (package wine32:i386)"
# A kernel without 32-bit support refuses the loader itself: bash's own exec reports the kernel's
# "Exec format error" (timeout's would hand the file to /bin/sh, whose complaint says nothing).
version="$(timeout 30 bash -c 'exec "$0" --version' "$LOADER" 2>&1 </dev/null)"
case "$version" in
  wine-*) ;;
  *) no "$LOADER does not start: $(printf '%s\n' "${version:-no output}" | head -n 1 | sed 's/^.*: line 1: //' | cut -c 1-160)" ;;
esac

mkdir -p "$WORK"
exe="$WORK/wine_probe.exe"
if [ ! -f "$exe" ] || [ "$ROOT/cmake/wine_probe.c" -nt "$exe" ]; then
  command -v i686-w64-mingw32-gcc >/dev/null 2>&1 || no "i686-w64-mingw32-gcc is missing (run cmake/install-prereqs.sh)"
  i686-w64-mingw32-gcc -O1 -s -o "$exe.tmp" "$ROOT/cmake/wine_probe.c" 2>"$WORK/compile.log" ||
    no "the probe program did not compile ($WORK/compile.log)"
  mv "$exe.tmp" "$exe"
fi

export WINEPREFIX="$WORK/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
out="$(timeout 120 "$LOADER" "$exe" 2>&1 </dev/null)"
rc=$?
timeout 30 /usr/lib/wine/wineserver -k >/dev/null 2>&1
case "$out" in
  *"kova-wine-probe 32-bit"*) echo "yes: a 32-bit program ran under $version" ;;
  *) no "a 32-bit program did not run under $version (exit $rc: $(printf '%s' "${out:-no output}" | tr '\n' ' ' | cut -c 1-160))" ;;
esac
