#!/bin/bash
# Runs every test: builds the deliverables (the tests load and inspect the files of dist/),
# builds both test flavours (x64: twins of the plug-in and monitor, the shipped shim; i686: the
# shipped plug-in and monitor), prepares their Wine prefixes and runs CTest for each flavour.
# Arguments are passed to both CTest runs (e.g. -R Dispatch, or -L i686).
#   KOVA_ASSUME_NO_32BIT=1  behave as a machine that cannot run 32-bit programs would
#   KOVA_CONFIGURE_ONLY=1   stop once the build trees (build.sh's and both flavours') are
#                           configured: nothing built, no test run
# A build tree configured for another folder (the checkout was moved or copied) is made anew
# here, with one line saying so (cmake/build-tree-home.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
bash build.sh
bash cmake/build-tree-home.sh run-tests build/test build/test-i686
for preset in test test-i686; do
  cmake --preset "$preset" >/dev/null
done
if [ "${KOVA_CONFIGURE_ONLY:-0}" = 1 ]; then
  echo "run-tests: configured build/test and build/test-i686 (KOVA_CONFIGURE_ONLY=1: nothing built or run)"
  exit 0
fi
for preset in test test-i686; do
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

# Can this machine run 32-bit programs under Wine? The one probe that demo.sh and the rehearsal's
# CTest entries ask too. Where it cannot, every i686 test reports itself skipped (wine-run.sh
# finds the flag file), never passed.
no32=build/test-i686/no-32bit
rm -f "$no32"
if probe="$(bash cmake/probe-32bit.sh)"; then
  machine="a machine that runs 32-bit code"
  echo "32-bit: ${probe#yes: }"
  prepare_prefixes build/test-i686 /usr/lib/wine/wine
else
  machine="a machine that cannot run 32-bit code (${probe#no: })"
  echo "32-bit: this machine cannot run 32-bit programs under Wine (${probe#no: }); the i686 tests are reported as skipped"
  touch "$no32"
fi

rm -f build/test/wine-start-retries.log build/test-i686/wine-start-retries.log
status=0
# Each run also writes a JUnit report, which keeps every test's status and output (a skipped
# test's output says why it was skipped) for the closing lines.
for preset in test test-i686; do
  rm -f "$PWD/build/$preset/ctest-junit.xml"
  ctest --preset "$preset" --output-junit "$PWD/build/$preset/ctest-junit.xml" "$@" || status=1
done

# Leave no wineserver behind. A prefix is then marked not ready, so that the next test run in it
# (also a plain ctest) starts its server and services through cmake/wine-prefix.sh again, with the
# services' eventlog channel going to the file the tests read.
for p in build/test/wine/*/ build/test-i686/wine/*/; do
  [ -d "$p" ] && WINEPREFIX="$PWD/$p" /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  rm -f "$p/.kova-ready"
done
retries="$(cat build/test/wine-start-retries.log build/test-i686/wine-start-retries.log 2>/dev/null || true)"
if [ -n "$retries" ]; then
  echo "Wine start retries (a test program that never reached main() was started again):"
  echo "$retries"
fi

# The closing lines: the kind of machine, what ran, and what could not run here. A test that
# could not run for want of 32-bit code says so in its output ("cannot run 32-bit programs"):
# the i686 tests through wine-run.sh, and the x86-64 tests that need the 32-bit monitor running.
tally() {  # <JUnit report>...: ran failed skipped-for-32-bit skipped-otherwise
  awk 'BEGIN { RS = "</testcase>" }
    /<testcase / {
      if ($0 ~ /status="notrun"/) {
        if ($0 ~ /cannot run 32-bit programs/) no32++; else other++
      } else {
        ran++
        if ($0 ~ /status="fail"/) failed++
      }
    }
    END { print ran + 0, failed + 0, no32 + 0, other + 0 }' "$@" 2>/dev/null
}
read -r ran failed skipped32 skipped_other < <(tally build/test/ctest-junit.xml build/test-i686/ctest-junit.xml)
line="run-tests: $machine; $ran tests ran ($((ran - failed)) passed, $failed failed)"
line+="; $skipped32 skipped because 32-bit code cannot run here"
[ "$skipped_other" = 0 ] || line+=", $skipped_other skipped for another reason"
[ "$status" = 0 ] || line+="; FAILED"
echo "$line"
# Then the plain count alone on the last line, whatever the kind of machine: a reader of the run
# (CI among them) finds the whole run's figures there, not those of the flavour that ran last.
echo "tests: $((ran - failed)) passed, $failed failed, $((skipped32 + skipped_other)) skipped"
exit "$status"
