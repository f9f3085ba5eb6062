#!/bin/bash
# Runs every test: builds the deliverables (the tests load and inspect the files of dist/),
# builds both test flavours (x64: twins of the plug-in and monitor, the shipped shim; i686: the
# shipped plug-in and monitor), prepares their Wine prefixes and runs CTest for each flavour.
# Arguments are passed to both CTest runs (e.g. -R Dispatch, or -L i686).
#   KOVA_ASSUME_NO_32BIT=1  behave as a machine that cannot run 32-bit programs would
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
bash build.sh
for preset in test test-i686; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

# Every Wine prefix the tests use is made, and its persistent wineserver started, before CTest
# and outside it (a server started from inside a test would hold CTest's output open).
prepare_prefixes() {  # <build dir> <loader>
  local prefix
  while read -r prefix; do
    [ -n "$prefix" ] && KOVA_WINE_LOADER="$2" cmake/wine-prefix.sh "$PWD/$1/wine/$prefix"
  done <"$1/wine-prefixes.txt"
}
prepare_prefixes build/test /usr/lib/wine/wine64

# Can this machine run 32-bit programs under Wine? The probe is a 32-bit program of the flavour.
no32=build/test-i686/no-32bit
rm -f "$no32"
probe_32bit() {
  [ "${KOVA_ASSUME_NO_32BIT:-0}" = 1 ] && { echo "KOVA_ASSUME_NO_32BIT=1"; return 1; }
  [ -x /usr/lib/wine/wine ] || { echo "/usr/lib/wine/wine is missing (package wine32:i386)"; return 1; }
  KOVA_WINE_LOADER=/usr/lib/wine/wine cmake/wine-prefix.sh "$PWD/build/test-i686/wine/main"
  local out
  out="$(WINEPREFIX="$PWD/build/test-i686/wine/main" WINEDEBUG=-all LC_ALL=zh_CN.UTF-8 \
    timeout 60 /usr/lib/wine/wine build/test-i686/bin/wine_probe.exe 2>&1 </dev/null)" || true
  case "$out" in
    *"kova-wine-probe 32-bit"*) return 0 ;;
    *) echo "the 32-bit probe printed: ${out:-nothing}"; return 1 ;;
  esac
}
if why="$(probe_32bit)"; then
  prepare_prefixes build/test-i686 /usr/lib/wine/wine
else
  echo "32-bit: this machine cannot run 32-bit programs under Wine ($why); the i686 tests are reported as skipped"
  touch "$no32"
fi

rm -f build/test/wine-start-retries.log build/test-i686/wine-start-retries.log
status=0
ctest --preset test "$@" || status=$?
ctest --preset test-i686 "$@" || status=$?

# Leave no wineserver behind.
for p in build/test/wine/*/ build/test-i686/wine/*/; do
  [ -d "$p" ] && WINEPREFIX="$PWD/$p" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
done
retries="$(cat build/test/wine-start-retries.log build/test-i686/wine-start-retries.log 2>/dev/null || true)"
if [ -n "$retries" ]; then
  echo "Wine start retries (a test program that never reached main() was started again):"
  echo "$retries"
fi
exit "$status"
