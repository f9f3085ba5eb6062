#!/bin/bash
# Makes sure each named build tree belongs to this checkout before CMake configures it. A
# checkout that was moved or copied after a build carries build trees configured for its old
# folder: CMake refuses their cache, and the generated files (the Wine runners, the discovered
# test lists, the Ninja files) name the old folder. Such a tree is removed whole, with one line
# saying so, and the caller's configure then makes it anew here. A tree configured for this
# folder (reached by whatever path) is left alone, silently.
# The whole tree goes, not only its cache: everything in it is made by the build (objects, which
# Ninja would compile again anyway since their commands name the new folder; the test lists;
# the tests' Wine prefixes, which run-tests.sh makes again), and much of it names the old folder.
# Usage: build-tree-home.sh WHO TREE...   (WHO starts the line: build, run-tests, demo; each TREE
# is a folder of build/ relative to the checkout, e.g. build/test)
# Exit code 1, with the reason, when a tree cannot be removed safely (it is reached through a
# link, which could lead out of the checkout): nothing is removed then.
set -euo pipefail
who="$1"
shift
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"

for tree in "$@"; do
  [[ "$tree" =~ ^build/[A-Za-z0-9._-]+$ ]] && [[ "$tree" != build/. && "$tree" != build/.. ]] || {
    echo "$who: $tree is no folder of build/" >&2
    exit 1
  }
  cache="$root/$tree/CMakeCache.txt"
  [ -f "$cache" ] || continue
  home="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache" | head -n 1)"
  # The folder the cache names may be this one under another name (a link on the way).
  if [ -n "$home" ] && [ "$(cd "$home" 2>/dev/null && pwd -P)" = "$root" ]; then
    continue
  fi
  if [ -L "$root/build" ] || [ -L "$root/$tree" ]; then
    echo "$who: $tree was configured for ${home:-an unknown folder}, and is reached through a link;" \
      "remove it by hand to configure it anew here" >&2
    exit 1
  fi
  echo "$who: $tree was configured for ${home:-an unknown folder}; configuring it anew here"
  # A persistent wineserver of one of its prefixes (a moved tree keeps them reachable) would
  # outlive the folder: it is ended first. A copy's prefixes are new folders with no server.
  for prefix in "$root/$tree"/wine/*/; do
    [ -f "$prefix/system.reg" ] || continue
    WINEPREFIX="$prefix" timeout 30 /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  done
  rm -rf "${root:?}/$tree"
done
