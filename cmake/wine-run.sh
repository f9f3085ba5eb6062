#!/bin/bash
# Runs a Windows test program under Wine 8 in one of the build's own prefixes, with a persistent
# wineserver so that each test program starts in a fraction of a second.
#   KOVA_WINE_PREFIX  the prefix directory (default: the build's main prefix, filled in by CMake)
# A test program that fails says why: its exit code is printed, and Wine's own error lines
# (WINEDEBUG err+module) reach the output. A GoogleTest program is started again, at most twice,
# only for a failure of Wine itself, never for a result of the program: when it never reached its
# main() (a start failure), when Wine's loader died of a Unix signal (a crash inside Wine; an
# exception of the program ends it with an exit code through its crash filter instead), or when
# it failed after Wine's client lost its channel to the wineserver ("wine client error:" on
# stderr; seen at process exit under load, after a complete test list had been printed). Every
# such retry is written to the build's wine-start-retries.log, and the last attempt's result
# stands.
set -u
LOADER="@KOVA_WINE_LOADER@"
FLAVOUR="@KOVA_FLAVOUR@"
NO_32BIT_FLAG="@KOVA_NO_32BIT_FLAG@"
RETRY_LOG="@CMAKE_BINARY_DIR@/wine-start-retries.log"

# The i686 flavour on a machine that cannot run 32-bit programs (run-tests.sh's probe left the
# flag): every test is reported skipped (exit 77, the tests' SKIP_RETURN_CODE), never passed.
# The list of a program's test cases then comes from its x86-64 twin, built from the same sources.
if [ -n "$NO_32BIT_FLAG" ] && [ -f "$NO_32BIT_FLAG" ]; then
  case " $* " in
    *" --gtest_list_tests "*)
      twin="@KOVA_TWIN_BUILD_DIR@/bin/$(basename "$1")"
      shift
      unset KOVA_WINE_PREFIX
      exec "@KOVA_TWIN_BUILD_DIR@/wine-run.sh" "$twin" "$@" ;;
  esac
  echo "skipped: this machine cannot run 32-bit programs under Wine (see run-tests.sh)"
  exit 77
fi

: "${KOVA_WINE_PREFIX:=@KOVA_WINE_MAIN_PREFIX@}"
export WINEPREFIX="$KOVA_WINE_PREFIX"
export WINEDEBUG="${WINEDEBUG:--all,err+module}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
# The target systems run with the Chinese ANSI code page (936); Wine follows the locale.
export LC_ALL="${KOVA_WINE_LOCALE:-zh_CN.UTF-8}"
if [ ! -f "$WINEPREFIX/.kova-ready" ]; then
  mkdir -p "$WINEPREFIX"
  ( flock 9; [ -f "$WINEPREFIX/.kova-ready" ] ||
      KOVA_WINE_LOADER="$LOADER" "@KOVA_SOURCE_DIR@/cmake/wine-prefix.sh" "$WINEPREFIX" ) \
    9>"$WINEPREFIX.lock" >/dev/null 2>&1 </dev/null
fi

# Programs other than GoogleTest programs (benchmarks, tools) run as they are.
case " $* " in
  *" --gtest_"*) ;;
  *) exec "$LOADER" "$@" ;;
esac

# The test main creates this file first thing: its presence proves the program started.
marker="$(mktemp -u "${TMPDIR:-/tmp}/kova-started.XXXXXXXX")"
export KOVA_TEST_STARTED_MARKER="Z:${marker//\//\\}"
# The program's stderr (Wine's own lines, the watchdog's) is kept per attempt, to tell a failure
# of Wine's client from one of the program, and passed on when the attempt ends.
errors="$(mktemp "${TMPDIR:-/tmp}/kova-stderr.XXXXXXXX")"
child=0
trap '[ "$child" != 0 ] && kill -TERM "$child" 2>/dev/null; cat "$errors" >&2; rm -f "$errors" "$marker"' EXIT
trap 'exit 143' TERM INT
for attempt in 1 2 3; do
  rm -f "$marker"
  start=$(date +%s%N)
  "$LOADER" "$@" 2>"$errors" &
  child=$!
  wait "$child"
  code=$?
  child=0
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ "$code" -gt 128 ] && [ "$code" -lt 160 ]; then
    why="Wine's loader died of signal $((code - 128)) (a crash inside Wine)"
  elif [ "$code" != 0 ] && [ ! -f "$marker" ]; then
    why="the program did not reach main()"
  elif [ "$code" != 0 ] && grep -q '^wine client error:' "$errors"; then
    why="Wine's client lost its channel to the wineserver (wine client error)"
  else
    break
  fi
  [ "$attempt" = 3 ] && break
  cat "$errors" >&2
  : >"$errors"
  echo "wine-run: $(basename "$1"): $why, exit code $code after ${took} ms (Wine's own lines," \
    "if any, are above); starting it again, attempt $((attempt + 1)) of 3" >&2
  printf '%s %s %s attempt %s: %s, exit code %s after %s ms\n' "$(date -u +%FT%TZ)" \
    "$FLAVOUR" "$(basename "$1") ${*:2}" "$attempt" "$why" "$code" "$took" >>"$RETRY_LOG"
done
cat "$errors" >&2
: >"$errors"
if [ "$code" != 0 ]; then
  echo "wine-run: $(basename "$1") exited with code $code ($FLAVOUR flavour, prefix $WINEPREFIX)" >&2
fi
exit "$code"
