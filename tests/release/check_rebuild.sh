#!/bin/bash
# Builds dist/ twice, from two copies of this tree in two different folders and at two different
# times, and compares every file of the two byte for byte. Both builds take the PE time stamp
# of this tree's commit (SOURCE_DATE_EPOCH), as a release build does; the copies hold the files
# git knows or would add (tracked and untracked, not ignored) as they are in the working tree,
# plus the unpacked third-party sources.
# Also checks that no file names either build folder, and that every PE time stamp is the
# commit's. Each build goes into a fresh folder: a full build, not an incremental one.
# Usage: check_rebuild.sh SOURCE_DIR
set -u
SRC="$(cd "$1" && pwd)"
work="$(mktemp -d /tmp/kova-rebuild.XXXXXX)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

epoch="$(git -C "$SRC" log -1 --format=%ct 2>/dev/null)" || epoch=""
if [ -z "$epoch" ]; then
  echo "FAIL: $SRC is no git work tree: the commit's time is unknown"
  exit 1
fi
export SOURCE_DATE_EPOCH="$epoch"
# Signatures hold the time of signing: the check compares the files as built, unsigned.
unset KOVA_SIGN_PFX KOVA_SIGN_PASSWORD KOVA_SIGN_TIMESTAMP_URL
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"

# build NAME: copies the tree into $work/NAME and runs its build.sh there.
build() {
  local dest="$work/$1"
  mkdir -p "$dest/third_party"
  (cd "$SRC" && git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$dest"
  if [ -d "$SRC/third_party/jsoncpp-1.9.5" ]; then
    cp -a "$SRC/third_party/jsoncpp-1.9.5" "$dest/third_party/"
  fi
  echo "build in $dest, started $(date -u '+%H:%M:%S')"
  if ! bash "$dest/build.sh" >"$work/$1.log" 2>&1; then
    echo "FAIL: the build in $dest failed; its last lines:"
    tail -20 "$work/$1.log" | sed 's/^/    /'
    exit 1
  fi
}

build first
# The second folder's path has another length, so that a path that leaks shifts every byte after it.
build second-build-in-a-longer-folder

(cd "$work/first/dist" && find . -type f | sort) >"$work/first.list"
(cd "$work/second-build-in-a-longer-folder/dist" && find . -type f | sort) >"$work/second.list"
if ! diff -q "$work/first.list" "$work/second.list" >/dev/null; then
  fail "the two dist/ folders hold different files:"
  diff "$work/first.list" "$work/second.list" | sed 's/^/    /'
fi
[ "$(grep -c . "$work/first.list")" -ge 11 ] ||
  fail "dist/ holds $(grep -c . "$work/first.list") files, expected the three deliverables, the package, three symbol files, three Group Policy templates and SHA256SUMS"
# The package's summary information carries the commit's time, as the PE files do.
msi="$(cd "$work/first/dist" && ls *.msi 2>/dev/null | head -1)"
if [ -n "$msi" ]; then
  want="$(LC_ALL=C TZ=UTC date -d "@$epoch" '+%a %b %e %H:%M:%S %Y')"
  for field in Created 'Last saved'; do
    got="$(LC_ALL=C TZ=UTC msiinfo suminfo "$work/first/dist/$msi" | tr -d '\r' | sed -n "s/^$field: //p")"
    [ "$(echo $got)" = "$(echo $want)" ] || fail "$msi: $field '$got', not the commit's time ($want)"
  done
else
  fail "no MSI package in dist/"
fi

while read -r f; do
  a="$work/first/dist/$f"
  b="$work/second-build-in-a-longer-folder/dist/$f"
  [ -f "$b" ] || continue
  if ! cmp -s "$a" "$b"; then
    fail "${f#./} differs between the builds ($(cmp -l "$a" "$b" 2>/dev/null | wc -l) bytes; sizes $(stat -c %s "$a") and $(stat -c %s "$b"))"
  fi
  for dir in "$work/first" "$work/second-build-in-a-longer-folder"; do
    grep -q -F -- "$dir" "$a" "$b" && fail "${f#./} names the build folder $dir"
  done
  case "$f" in
    *.dll | *.exe | *.debug)
      stamp="$(TZ=UTC x86_64-w64-mingw32-objdump -p "$a" | awk '/^Time\/Date/ {$1 = ""; print; exit}')"
      want="$(LC_ALL=C date -u -d "@$epoch" '+%a %b %e %H:%M:%S %Y')"
      [ "$(echo $stamp)" = "$(echo $want)" ] || fail "${f#./}: PE time stamp '$stamp', not the commit's ($want)"
      ;;
  esac
done <"$work/first.list"

if [ "$failures" -ne 0 ]; then
  echo "rebuild check: $failures failure(s)"
  exit 1
fi
echo "rebuild check: $(grep -c . "$work/first.list") files of dist/ byte-identical in both builds"
