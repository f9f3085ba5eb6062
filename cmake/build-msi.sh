#!/bin/bash
# Builds the MSI package of the three components with wixl (64-bit package) from
# package/kova-client-components.wxs, reproducibly: the files go in with the commit's time, the
# summary information's times are the commit's (wixl runs under a fixed clock), and the package
# code is made from everything the package holds, so two builds of one commit are identical
# and two different packages never share a code. Each version has its own product code (a
# higher version is a major upgrade) under the one upgrade code in the source.
# Usage: build-msi.sh OUT.msi FILES_DIR SETUP_ACTIONS_DLL VERSION EPOCH [WXS]
#   FILES_DIR          holds KOVAWsSvrMonitor.exe, kova_websocket.dll, tvr6142_q8207_gm.dll
#   SETUP_ACTIONS_DLL  kova_setup_actions.dll (the package's custom actions)
#   VERSION            major.minor.patch; EPOCH: seconds since 1970 (the commit's time)
#   WXS                the package's source, package/kova-client-components.wxs unless given
set -euo pipefail
out="$1" files="$2" actions="$3" version="$4" epoch="$5"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
wxs="${6:-$here/package/kova-client-components.wxs}"
product_name="KOVA client components"
payload=(KOVAWsSvrMonitor.exe kova_websocket.dll tvr6142_q8207_gm.dll)

fail() {
  echo "build-msi: $*" >&2
  exit 1
}
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "version '$version' is not major.minor.patch"
[[ "$epoch" =~ ^[0-9]+$ ]] || fail "epoch '$epoch' is no count of seconds"
[ -f "$wxs" ] || fail "$wxs is missing"
for tool in wixl msibuild msiinfo faketime x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null || fail "$tool is missing (run cmake/install-prereqs.sh)"
done

stage="$(mktemp -d "${TMPDIR:-/tmp}/kova-msi.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
for f in "${payload[@]}"; do
  [ -f "$files/$f" ] || fail "$files/$f is missing"
  cp "$files/$f" "$stage/"
done
[ -f "$actions" ] || fail "$actions is missing"
cp "$actions" "$stage/kova_setup_actions.dll"
# The cabinet records each file's time: the commit's.
touch -d "@$epoch" "$stage"/*

# The source's text without its comments (a comment may show an element), on one line.
source_text() {
  tr '\n' ' ' <"$wxs" | sed -e 's/<!--\([^-]\|-[^-]\)*-->//g'
}

# Every DllEntry of the source is an export of the set-up actions (their one list is
# package/setup_actions/action_list.h): a missing one would fail only when the installer runs it.
exports="$(LC_ALL=C x86_64-w64-mingw32-objdump -p "$stage/kova_setup_actions.dll" |
  awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && NF == 0 {on = 0} on {print $NF}' | sort)"
entries="$(source_text | { grep -oE "[[:space:]]DllEntry=[\"'][^\"']*[\"']" || true; } |
  sed -E "s/.*=[\"']([^\"']*)[\"']/\1/" | sort -u)"
missing="$(comm -23 <(echo "$entries") <(echo "$exports") | xargs)"
[ -z "$missing" ] || fail "the package names set-up actions that $actions does not export: $missing"

# A GUID from the SHA-256 of a text.
guid_of() {
  sha256sum <<<"$1" | sed -E 's/^(.{8})(.{4})(.{4})(.{4})(.{12}).*/\1-\2-\3-\4-\5/' | tr a-f A-F
}
product_code="$(guid_of "KOVA client components product $version")"
contents="$(cd "$stage" && sha256sum "${payload[@]}" kova_setup_actions.dll; sha256sum <"$wxs")"
package_code="$(guid_of "KOVA client components package $version $epoch $contents")"

# wixl and msibuild write the clock's time into the summary information: a clock that stands
# at the commit's time (UTC) makes it that. It stands still (faketime -f): a clock that only
# starts there runs on while a slow tool starts, and the time written then is a second late.
clock="$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')"
export TZ=UTC
(cd "$stage" && faketime -f "$clock" wixl -a x64 -D Version="$version" \
  -D ProductName="$product_name" -D ProductCode="$product_code" -o package.msi "$wxs" 2>wixl.log) ||
  fail "wixl failed: $(cat "$stage/wixl.log")"
# Warnings of wixl that are expected (its x64 package ignores these); anything else fails.
if grep -v -e '^$' -e 'Platform' -e 'Secure' "$stage/wixl.log" | grep -q .; then
  fail "wixl warned: $(cat "$stage/wixl.log")"
fi

# CustomAction type bits (the installer's msidbCustomActionType values) that are set below.
readonly CA_TYPE_AND_SOURCE=0x3f   # what runs (DLL, EXE, ...) and where it comes from
readonly CA_CONTINUE=0x40          # a failure of the action is ignored
readonly CA_ROLLBACK=0x100         # with CA_IN_SCRIPT: runs only when the installation rolls back
readonly CA_IN_SCRIPT=0x400        # runs from the installation script (deferred)
readonly CA_NO_IMPERSONATE=0x800   # runs as the local system account

# The Ids of the source's CustomAction elements declared Execute="rollback", one a line, sorted.
declared_rollback_actions() {
  source_text | { grep -o '<CustomAction[[:space:]][^>]*>' || true; } |
    { grep -E "[[:space:]]Execute=[\"']rollback[\"']" || true; } |
    sed -E "s/.*[[:space:]]Id=[\"']([^\"']*)[\"'].*/\1/" | sort
}
# The actions of the built package whose Id ends in "Rollback", one a line, sorted.
suffixed_actions() {
  msiinfo export "$stage/package.msi" CustomAction | tr -d '\r' | tail -n +4 | cut -f1 |
    { grep 'Rollback$' || true; } | sort
}

# wixl writes Execute="rollback" actions without their in-script and rollback bits (they would
# run at once, in the forward pass): set them, with "continue on failure", as a rollback
# action has them. The actions patched are those whose Id ends in "Rollback" (the package's
# naming rule), and that set must be exactly the set declared Execute="rollback": a rollback
# action without the suffix would run in the forward pass, an action with it would run only
# in a rollback.
declared="$(declared_rollback_actions)"
suffixed="$(suffixed_actions)"
if [ "$declared" != "$suffixed" ]; then
  fail "an action's Id ends in \"Rollback\" exactly when it is declared Execute=\"rollback\" (this script \
sets the rollback bits by the suffix), but
  declared Execute=\"rollback\", without the suffix: $(comm -23 <(echo "$declared") <(echo "$suffixed") | xargs | sed 's/^$/(none)/')
  with the suffix, not declared Execute=\"rollback\": $(comm -13 <(echo "$declared") <(echo "$suffixed") | xargs | sed 's/^$/(none)/')"
fi
while IFS=$'\t' read -r action type _; do
  case "$action" in
    *Rollback)
      fixed=$(((type & CA_TYPE_AND_SOURCE) | CA_CONTINUE | CA_IN_SCRIPT | CA_ROLLBACK | CA_NO_IMPERSONATE))
      faketime -f "$clock" msibuild "$stage/package.msi" \
        -q "UPDATE \`CustomAction\` SET \`Type\` = $fixed WHERE \`Action\` = '$action'"
      ;;
  esac
done < <(msiinfo export "$stage/package.msi" CustomAction | tail -n +4)

# The Event Log sources' message files are expandable strings (REG_EXPAND_SZ), which wixl
# cannot write (it takes Type="expandable" for a plain string and escapes a "#%" prefix): the
# prefix that makes a Registry value expandable is put in here.
while IFS=$'\t' read -r id _ _ name value _; do
  [ "$name" = EventMessageFile ] || continue
  faketime -f "$clock" msibuild "$stage/package.msi" \
    -q "UPDATE \`Registry\` SET \`Value\` = '#%$value' WHERE \`Registry\` = '$id'"
done < <(msiinfo export "$stage/package.msi" Registry | tail -n +4 | tr -d '\r')

# Components installed only under a condition, which wixl cannot write (it refuses a
# Component's Condition element): component | condition. A component missing from the package
# fails the build, so that a renamed one cannot lose its condition and be installed always.
component_conditions=(
  # The log policy: only when an administrator gives LOGBODIES; also in a removal of everything
  # (a removal, or the old version's half of an upgrade), where LOGBODIES is not given again: a
  # component whose condition is false is left in place. A repair that a standard user starts
  # runs as the local system, so without AdminUser that user could switch bodies back on.
  'LogBodiesPolicy|(LOGBODIES AND AdminUser) OR REMOVE~="ALL"'
  # The monitor's probe period: the same, so that such a repair cannot switch the probe off.
  'ProbePeriodSetting|(PROBEPERIOD AND AdminUser) OR REMOVE~="ALL"'
  # The monitor's restart back-off: the same, so that such a repair cannot switch it off.
  'RestartBackoffSetting|(RESTARTBACKOFF AND AdminUser) OR REMOVE~="ALL"'
)
for row in "${component_conditions[@]}"; do
  IFS='|' read -r component condition <<<"$row"
  msiinfo export "$stage/package.msi" Component | tr -d '\r' | cut -f1 | grep -qxF "$component" ||
    fail "the package has no component $component to give the condition $condition"
  faketime -f "$clock" msibuild "$stage/package.msi" \
    -q "UPDATE \`Component\` SET \`Condition\` = '$condition' WHERE \`Component\` = '$component'"
done

# The public properties a deployment gives (HOSTDIR, SKFDIR, LOGBODIES, PROBEPERIOD,
# RESTARTBACKOFF) must reach the installation's server side also when a non-administrator starts
# it: they go into SecureCustomProperties (wixl ignores Property/@Secure).
secure="$(msiinfo export "$stage/package.msi" Property | tr -d '\r' |
  awk -F'\t' '$1 == "SecureCustomProperties" {print $2}')"
faketime -f "$clock" msibuild "$stage/package.msi" -q "UPDATE \`Property\` SET \`Value\` = '${secure:+$secure;}HOSTDIR;SKFDIR;LOGBODIES;PROBEPERIOD;RESTARTBACKOFF' WHERE \`Property\` = 'SecureCustomProperties'"

faketime -f "$clock" msibuild "$stage/package.msi" -s "$product_name" "KOVA" "x64;1033" "{$package_code}"
mv -f "$stage/package.msi" "$out"
