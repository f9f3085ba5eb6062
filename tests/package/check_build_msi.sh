#!/bin/bash
# cmake/build-msi.sh against sources that break the package's rollback naming rule (an action's
# Id ends in "Rollback" exactly when it is declared Execute="rollback") or name a DllEntry that
# the set-up actions do not export: each is refused, with the action named, and no package is
# written; the package's own source, and one with a rollback action only inside a comment, build.
# Environment: KOVA_DIST_DIR (dist/, with its package), KOVA_SOURCE_DIR.
set -uo pipefail
src="$KOVA_SOURCE_DIR"
wxs="$src/package/kova-client-components.wxs"
work="$(mktemp -d "${TMPDIR:-/tmp}/kova-build-msi.XXXXXX")"
trap 'rm -rf "$work"' EXIT
msi="$(ls "$KOVA_DIST_DIR"/*.msi | head -n 1)"
(cd "$work" && msiinfo extract "$msi" Binary.SetupActions >kova_setup_actions.dll) ||
  { echo "FAIL: cannot take the set-up actions out of $msi"; exit 1; }

# name | sed script applied to the package's source | "" (builds) or a text the refusal holds
cases=(
  'the package as it is||'
  'a rollback action only inside a comment|s#<InstallExecuteSequence>#<!-- <CustomAction Id="X" Execute="rollback"/> -->&#|'
  'a rollback action without the suffix|s/KovaStartHostRollback/KovaStartHostUndo/g|without the suffix: KovaStartHostUndo'
  'a rollback action in single quotes without the suffix|/Id="KovaStopHost"/,/>/s/Execute="deferred"/Execute='"'"'rollback'"'"'/|without the suffix: KovaStopHost'
  'a DllEntry the set-up actions do not export|s/DllEntry="KovaStopHost"/DllEntry="KovaStopTheHost"/|does not export: KovaStopTheHost'
  'a deferred action with the suffix|s/Id="KovaStopHost"/Id="KovaStopHostRollback"/;s/Action="KovaStopHost"/Action="KovaStopHostRollback"/|not declared Execute="rollback": KovaStopHostRollback'
)
failures=0
for row in "${cases[@]}"; do
  IFS='|' read -r name script expected <<<"$row"
  sed -e "$script" "$wxs" >"$work/case.wxs"
  if [ -n "$script" ] && cmp -s "$wxs" "$work/case.wxs"; then
    echo "FAIL: $name: the change finds nothing to change in the package's source"
    failures=$((failures + 1))
    continue
  fi
  rm -f "$work/out.msi"
  output="$(bash "$src/cmake/build-msi.sh" "$work/out.msi" "$KOVA_DIST_DIR" \
    "$work/kova_setup_actions.dll" 1.0.0 1700000000 "$work/case.wxs" 2>&1)"
  status=$?
  if [ -z "$expected" ]; then
    if [ "$status" = 0 ] && [ -f "$work/out.msi" ]; then
      echo "ok: $name: built"
    else
      echo "FAIL: $name: not built (exit $status): $output"
      failures=$((failures + 1))
    fi
  elif [ "$status" = 0 ] || [ -e "$work/out.msi" ]; then
    echo "FAIL: $name: built (exit $status), the refusal was expected"
    failures=$((failures + 1))
  elif [[ "$output" != *"$expected"* ]]; then
    echo "FAIL: $name: refused, but the message does not say \"$expected\": $output"
    failures=$((failures + 1))
  else
    echo "ok: $name: $output"
  fi
done
[ "$failures" = 0 ]
