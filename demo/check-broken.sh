#!/bin/bash
# Shows that the rehearsal fails loudly: runs demo.sh with the shipped plug-in replaced by one that
# answers nothing (demo/broken/silent_plugin.c), and passes only when demo.sh exits non-zero and
# its summary names the steps that need answers. dist/ is put back afterwards, whatever happens.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# The plug-in put in its place is the shipped 32-bit kind; where 32-bit code cannot run, demo.sh
# rehearses on the x86-64 twin and would never load it.
if ! probe="$(bash cmake/probe-32bit.sh)"; then
  echo "check-broken: not run: it needs a machine that runs 32-bit code (${probe#no: })"
  exit 2
fi
[ -f dist/kova_websocket.dll ] || bash build.sh >/dev/null || exit 1
WORK=build/demo/broken
mkdir -p "$WORK"
i686-w64-mingw32-gcc -O1 -Wall -Wextra -Werror -shared -static-libgcc -Wl,--kill-at \
  -o "$WORK/kova_websocket.dll" demo/broken/silent_plugin.c || exit 1
cp dist/kova_websocket.dll "$WORK/kova_websocket.dll.shipped"
trap 'cp "$WORK/kova_websocket.dll.shipped" dist/kova_websocket.dll' EXIT
trap 'exit 1' INT TERM
cp "$WORK/kova_websocket.dll" dist/kova_websocket.dll

bash demo.sh >"$WORK/transcript.txt" 2>&1
status=$?
summary="$(sed -n '/^REHEARSAL FAILED/,$p' "$WORK/transcript.txt")"
echo "demo.sh with a plug-in that answers nothing: exit code $status"
echo "$summary"
ok=1
[ "$status" != 0 ] || { echo "check failed: demo.sh exited 0"; ok=0; }
for step in "Sync reports" "Browser: headless Chromium talks to the plug-in"; do
  grep -qF "$step" <<<"$summary" || { echo "check failed: the summary does not name '$step'"; ok=0; }
done
[ "$ok" = 1 ] && echo "check-broken: ok (demo.sh failed and named the steps)"
[ "$ok" = 1 ]
