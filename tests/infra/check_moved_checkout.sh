#!/bin/bash
# A checkout copied after it was configured keeps working: build.sh, run-tests.sh and demo.sh
# each find their build trees configured for the first folder, say so in one line per tree,
# and configure them anew in the copy; the first folder's trees stay as they were; a tree
# configured for the folder it lies in is left alone, without a line; one reached through a
# link is refused and nothing behind the link removed. Only the configure steps run
# (KOVA_CONFIGURE_ONLY=1); the rehearsal's trees are those of a machine without 32-bit code
# (KOVA_ASSUME_NO_32BIT=1), so that the test is the same on every machine.
# Both folders have a space in their path. Everything happens in a temporary folder, removed
# at the end.
# Usage: check_moved_checkout.sh SOURCE_DIR
set -u
SRC="$(cd "$1" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/kova-moved.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

export KOVA_CONFIGURE_ONLY=1 KOVA_ASSUME_NO_32BIT=1
first="$work/first place"
second="$work/second place"

# The files git knows or would add, as they are in the working tree, and the unpacked
# third-party sources (configuring needs them; they are not tracked).
mkdir -p "$first/third_party"
(cd "$SRC" && git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf -) |
  tar -xf - -C "$first"
cp -a "$SRC/third_party/jsoncpp-1.9.5" "$first/third_party/"

# script | the line's first word | the build trees it configures
trees=(
  'build.sh|build|build/dist-i686 build/dist-x64'
  'run-tests.sh|run-tests|build/test build/test-i686'
  'demo.sh|demo|build/demo-x64'
)
all_trees() { for row in "${trees[@]}"; do echo "${row##*|}"; done | xargs -n 1; }

# configure ROUND DIR: runs each script's configure step in DIR; each must succeed.
configure() {
  local round="$1" dir="$2" row script out
  for row in "${trees[@]}"; do
    script="${row%%|*}"
    out="$work/$round-$script.out"
    if ! KOVA_DEMO_OUT="$work/demo-out-$round" bash "$dir/$script" >"$out" 2>&1; then
      fail "$round: $script did not configure (exit code $?); its last lines:"
      tail -15 "$out" | sed 's/^/    /'
    fi
  done
}
# lines ROUND: the "configured for another folder" lines of that round's runs.
lines() { cat "$work/$1"-*.out | tr -d '\r' | grep -F 'was configured for' || true; }
home_of() { sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$1/CMakeCache.txt" 2>/dev/null; }

# A fresh checkout: nothing to say.
configure fresh "$first"
[ -z "$(lines fresh)" ] || fail "fresh trees: unexpected lines: $(lines fresh)"
for tree in $(all_trees); do
  touch "$first/$tree/kova-marker"
done

# The copy: one line per tree, naming the first folder; each tree made anew for the copy.
cp -a "$first" "$second"
first_real="$(cd "$first" && pwd -P)"
second_real="$(cd "$second" && pwd -P)"
configure copied "$second"
for row in "${trees[@]}"; do
  IFS='|' read -r script who list <<<"$row"
  for tree in $list; do
    want="$who: $tree was configured for $first_real; configuring it anew here"
    grep -qxF -- "$want" <(tr -d '\r' <"$work/copied-$script.out") ||
      fail "copy, $script: no line '$want'; it printed: $(lines copied)"
    [ "$(home_of "$second/$tree")" = "$second_real" ] ||
      fail "copy, $tree: configured for '$(home_of "$second/$tree")', not for $second_real"
    [ ! -e "$second/$tree/kova-marker" ] || fail "copy, $tree: the old tree was not made anew"
    [ "$(home_of "$first/$tree")" = "$first_real" ] && [ -e "$first/$tree/kova-marker" ] ||
      fail "copy, $tree: the first folder's tree was changed"
  done
done
[ "$(lines copied | wc -l)" = "$(all_trees | wc -l)" ] ||
  fail "copy: expected one line per tree, got: $(lines copied)"
# The generated Wine runner names the copy, not the first folder.
grep -qF -- "$second_real/cmake/wine-prefix.sh" "$second/build/test/wine-run.sh" &&
  ! grep -qF -- "$first_real" "$second/build/test/wine-run.sh" ||
  fail "copy: build/test/wine-run.sh does not name the copy alone"

# Configured here already: left alone, without a line.
for tree in $(all_trees); do
  touch "$second/$tree/kova-marker"
done
configure again "$second"
[ -z "$(lines again)" ] || fail "trees of this folder: unexpected lines: $(lines again)"
for tree in $(all_trees); do
  [ -e "$second/$tree/kova-marker" ] || fail "trees of this folder: $tree was removed"
done

# A tree reached through a link may lie outside the checkout (here: the first folder's): it is
# refused, and nothing behind the link is removed.
ln -s "$first/build/dist-x64" "$second/build/linked"
if out="$(bash "$second/cmake/build-tree-home.sh" build build/linked 2>&1)"; then
  fail "linked tree: accepted: $out"
elif [[ "$out" != *"build/linked was configured for $first_real, and is reached through a link"* ]]; then
  fail "linked tree: refused without saying why: $out"
fi
[ -e "$first/build/dist-x64/kova-marker" ] && [ -L "$second/build/linked" ] ||
  fail "linked tree: something behind the link was removed"

if [ "$failures" -ne 0 ]; then
  echo "moved checkout: $failures failure(s)"
  exit 1
fi
echo "moved checkout: $(all_trees | wc -l) trees configured anew in a copy, left alone where they belong"
