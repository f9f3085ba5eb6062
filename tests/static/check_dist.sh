#!/bin/bash
# Static check of the built deliverables in dist/: PE machine and subsystem, the exact export
# table (undecorated names, nothing more, nothing less), imports from system DLLs only, a
# version resource, no debug information (it is kept in dist/symbols/); the MSI package (its
# version, product name, upgrade code, features, 64-bit components, rollback actions, and the
# very bytes of the three files); and dist/SHA256SUMS listing the three files, the package and
# the symbol files and the Group Policy templates with their current checksums.
# It checks the files as bytes; the test flavours load and run them under Wine.
# Usage: check_dist.sh DIST_DIR SOURCE_DIR
set -u
DIST="$1"
SRC="$2"
OBJDUMP=x86_64-w64-mingw32-objdump
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# DLLs a plain Windows installation provides. Anything else (libstdc++-6.dll, libgcc_s_*.dll,
# libwinpthread-1.dll, ...) would make a deliverable fail to load on the target machines.
SYSTEM_DLLS="kernel32.dll advapi32.dll msvcrt.dll user32.dll ws2_32.dll shell32.dll ole32.dll \
  dbghelp.dll imagehlp.dll psapi.dll iphlpapi.dll shlwapi.dll bcrypt.dll crypt32.dll ntdll.dll \
  api-ms-win-crt-runtime-l1-1-0.dll version.dll"

exports_of() { # prints one export name per line
  "$OBJDUMP" -p "$1" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
    on && /^[[:space:]]*$/ {on=0} on { sub(/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]*/, ""); print }'
}

# check FILE MACHINE SUBSYSTEM EXPECTED_EXPORTS_FILE
check() {
  local file="$DIST/$1" machine="$2" subsystem="$3" expected="$4"
  if [ ! -f "$file" ]; then
    fail "$1: missing from $DIST"
    return
  fi
  local dump
  dump="$("$OBJDUMP" -p "$file")"
  grep -q "file format $machine\$" <<<"$dump" || fail "$1: not $machine ($(grep -o 'file format .*' <<<"$dump"))"
  grep -qE "^Subsystem[[:space:]]+[0-9a-f]+[[:space:]]+\($subsystem\)" <<<"$dump" ||
    fail "$1: subsystem is not $subsystem ($(grep -E '^Subsystem' <<<"$dump"))"
  local got
  got="$(exports_of "$file" | sort)"
  if [ "$got" != "$(sort "$expected")" ]; then
    fail "$1: exports differ from the expected list"
    diff <(sort "$expected") <(echo "$got") | sed 's/^/    /'
  fi
  local dll
  for dll in $(grep -E '^[[:space:]]*DLL Name:' <<<"$dump" | awk '{print tolower($3)}'); do
    case " $SYSTEM_DLLS " in
      *" $dll "*) ;;
      *) fail "$1: imports non-system DLL $dll" ;;
    esac
  done
  local debug
  debug="$(awk '$1 ~ /^[0-9]+$/ && $2 ~ /^\.debug_/ {print $2}' <<<"$("$OBJDUMP" -h "$file")" | tr '\n' ' ')"
  [ -z "$debug" ] || fail "$1: ships debug sections $debug"
  x86_64-w64-mingw32-windres -i "$file" -O rc 2>/dev/null | grep -q 'VERSIONINFO' ||
    fail "$1: no version resource"
  echo "checked $1: $machine, $subsystem, $(echo "$got" | grep -c .) exports, version resource, no debug sections"
}

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The shim: its 83 names come from the one export table in the source.
sed -n 's/^[[:space:]]*SKF_EXPORT([[:space:]]*\([A-Za-z0-9_]*\).*/\1/p' "$SRC/skfshim/skf_export_table.h" >"$tmp/shim"
[ "$(grep -c . "$tmp/shim")" = 83 ] || fail "skf_export_table.h lists $(grep -c . "$tmp/shim") names, not 83"
check tvr6142_q8207_gm.dll pei-x86-64 "Windows GUI" "$tmp/shim"

# The plug-in: exactly the host's entry points, undecorated, as listed beside this script.
grep -v '^#' "$SRC/tests/static/kova_websocket.exports" >"$tmp/plugin"
check kova_websocket.dll pei-i386 "Windows GUI" "$tmp/plugin"

# The monitor: a windowed program without exports.
: >"$tmp/monitor"
check KOVAWsSvrMonitor.exe pei-i386 "Windows GUI" "$tmp/monitor"

# The package: named after the project's version, holding exactly the shipped bytes.
version="$(sed -n 's/^project(kova VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")"
package="kova-client-components-$version-x64.msi"
product_name="$(sed -n 's/^set(KOVA_PRODUCT_NAME "\(.*\)")$/\1/p' "$SRC/cmake/release.cmake")"
upgrade_code="$(sed -n 's/.*UpgradeCode="\([^"]*\)".*/\1/p' "$SRC/package/kova-client-components.wxs")"
msi="$DIST/$package"
others="$(cd "$DIST" && ls *.msi 2>/dev/null | grep -vxF "$package")"
[ -z "$others" ] || fail "dist/ holds packages of another version: $others"
if [ ! -f "$msi" ]; then
  fail "$package: missing from $DIST"
else
  # A table's rows, without its three header lines (msiinfo ends lines with CR LF).
  msi_table() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }
  property() { msi_table Property | awk -F'\t' -v k="$1" '$1 == k {print $2}'; }
  [ "$(property ProductVersion)" = "$version" ] || fail "$package: ProductVersion $(property ProductVersion)"
  [ "$(property ProductName)" = "$product_name" ] || fail "$package: ProductName '$(property ProductName)'"
  [ "$(property UpgradeCode | tr a-f A-F)" = "{$(tr a-f A-F <<<"$upgrade_code")}" ] ||
    fail "$package: UpgradeCode $(property UpgradeCode), the source says $upgrade_code"
  [ "$(property ALLUSERS)" = 1 ] || fail "$package: not per machine (ALLUSERS '$(property ALLUSERS)')"
  for p in HOSTDIR SKFDIR; do
    [[ ";$(property SecureCustomProperties);" == *";$p;"* ]] ||
      fail "$package: $p is not a secure property (SecureCustomProperties '$(property SecureCustomProperties)')"
  done
  msiinfo suminfo "$msi" | tr -d '\r' | grep -qx 'Template: x64;1033' || fail "$package: not a 64-bit package"
  features="$(msi_table Feature | cut -f1 | sort | tr '\n' ' ')"
  [ "$features" = "Monitor Plugin Shim " ] || fail "$package: features '$features'"
  # Every component 64-bit (the shim's folder is the 64-bit system folder, unredirected).
  awk -F'\t' 'int($4 / 256) % 2 == 0 {print $1}' <(msi_table Component) |
    while read -r c; do echo "FAIL: $package: component $c is not 64-bit"; done | grep . && failures=$((failures + 1))
  # The monitor registers itself: no service table would write a second, unquoted registration.
  [ "$(msi_table ServiceInstall | grep -c .)" = 0 ] ||
    fail "$package: has ServiceInstall rows"
  # A rollback action carries the in-script and rollback bits, or it runs in the forward pass.
  while IFS=$'\t' read -r action type _; do
    case "$action" in *Rollback)
      [ $((type & 0x500)) = $((0x500)) ] || fail "$package: $action has type $type, not a rollback action" ;;
    esac
  done < <(msi_table CustomAction)
  extracted="$tmp/msi"
  mkdir -p "$extracted"
  if msiextract -C "$extracted" "$msi" >/dev/null; then
    for f in kova_websocket.dll tvr6142_q8207_gm.dll KOVAWsSvrMonitor.exe; do
      inside="$(find "$extracted" -type f -name "$f")"
      if [ -z "$inside" ]; then
        fail "$package: does not hold $f"
      else
        cmp -s "$inside" "$DIST/$f" || fail "$package: its $f differs from dist/$f"
      fi
    done
  else
    fail "$package: msiextract cannot read it"
  fi
  echo "checked $package: version $version, per machine, 64-bit, 3 features, the files of dist/"
fi

# The Group Policy templates, in the central store's layout, as the sources hold them.
templates="PolicyDefinitions/kova.admx PolicyDefinitions/en-US/kova.adml PolicyDefinitions/zh-CN/kova.adml"
for t in $templates; do
  if [ ! -f "$DIST/$t" ]; then
    fail "$t missing from $DIST"
  elif ! cmp -s "$DIST/$t" "$SRC/policy/$t"; then
    fail "dist/$t differs from policy/$t"
  fi
done
echo "checked the Group Policy templates in dist/PolicyDefinitions/"

# The checksum list: exactly the three files, the package, the symbol files and the templates,
# every sum current.
if [ -f "$DIST/SHA256SUMS" ]; then
  listed="$(awk '{print $2}' "$DIST/SHA256SUMS" | sort)"
  expected="$(printf '%s\n' kova_websocket.dll tvr6142_q8207_gm.dll KOVAWsSvrMonitor.exe "$package" \
    symbols/kova_websocket.dll.debug symbols/tvr6142_q8207_gm.dll.debug \
    symbols/KOVAWsSvrMonitor.exe.debug $templates | sort)"
  [ "$listed" = "$expected" ] || fail "SHA256SUMS lists: $(echo $listed)"
  (cd "$DIST" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
  echo "checked SHA256SUMS: $(grep -c . "$DIST/SHA256SUMS") files"
else
  fail "SHA256SUMS missing from $DIST"
fi

if [ "$failures" -ne 0 ]; then
  echo "static check: $failures failure(s)"
  exit 1
fi
echo "static check: all deliverables correct"
