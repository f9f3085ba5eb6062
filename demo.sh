#!/bin/bash
# The rehearsal: builds the deliverables (dist/) where missing and the rehearsal programs, then runs
# the shipped files together in a Wine prefix of their own (32- and 64-bit, code page 936): the
# plug-in inside a real service under Wine's service manager, a real browser as its client, a
# real HTTP sync endpoint, the monitor keeping the host service running, and the shim between an
# SKF application and a driver. Prints a transcript, step by step with timings, also kept in
# demo-out/ with a screenshot and copies of the logs. Exits 0 only when every step did what it
# should; a failed step names itself. Everything it starts, it stops.
# On a machine that cannot run 32-bit code (cmake/probe-32bit.sh), the same steps run with the
# x86-64 twins of the plug-in and the monitor, built from the same sources, and 64-bit stand-ins,
# in a 64-bit prefix; the transcript says so at its start and in its summary.
#   KOVA_ASSUME_NO_32BIT=1  rehearse on the twins on any machine
#   KOVA_DEMO_OUT=DIR       where the transcript, screenshots and logs go (default demo-out/)
#   KOVA_CONFIGURE_ONLY=1   stop once the rehearsal's build trees are configured (build.sh's
#                           too, when dist/ is incomplete): nothing built or run
# A build tree configured for another folder (the checkout was moved or copied) is made anew
# here, with one line saying so (cmake/build-tree-home.sh).
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
ROOT="$PWD"
OUT="${KOVA_DEMO_OUT:-$ROOT/demo-out}"
WORK="$ROOT/build/demo"
PREFIX="$WORK/wine"
WINESERVER=/usr/lib/wine/wineserver
DEMO64="$ROOT/build/demo-x64/bin"
export WINEPREFIX="$PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The target systems run with the Chinese ANSI code page (936); Wine follows the locale.
export LC_ALL=zh_CN.UTF-8
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-2}"

C_DRIVE="$PREFIX/drive_c"
HOST_DIR="$C_DRIVE/KOVA/CoreSvr"
HOST_WIN='C:\KOVA\CoreSvr'
MONITOR_DIR="$C_DRIVE/Program Files/KOVA/Monitor"
MONITOR_WIN='C:\Program Files\KOVA\Monitor\KOVAWsSvrMonitor.exe'
RELAY_DIR="$C_DRIVE/KOVA/Relay"
SKF_DIR="$C_DRIVE/KOVA/SKF"
PLUGIN_LOG_DIR="$C_DRIVE/KOVAROOT/KOVAlog/KOVAWsCoreSvr"
SYNC_PATH=/kova/sync
# The host calls both timer exports this often. Each call walks the system's TCP table, which
# under Wine costs up to seconds on a loaded machine, so the period is not shorter.
TIMER_MS=2000

rm -rf "$OUT" "$WORK"/*.port "$WORK"/results "$WORK"/*.txt "$WORK"/*.json
mkdir -p "$OUT" "$WORK"
TRANSCRIPT="$OUT/transcript.txt"
: >"$TRANSCRIPT"

say() { printf '%s\n' "$*" | tee -a "$TRANSCRIPT"; }
# Indents a command's output into the transcript.
show() { sed 's/\r$//; s/^/   /' | tee -a "$TRANSCRIPT"; }
now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

STEP_NO=0
FAILED_STEPS=()
WHY=""
# run_step TITLE FUNCTION [critical]: runs one step and reports "ok" or "FAILED: why" with its
# duration. A critical step that fails ends the rehearsal (the later steps need it).
run_step() {
  local title="$1" fn="$2" critical="${3:-}" begin
  STEP_NO=$((STEP_NO + 1))
  say ""
  say "[$STEP_NO] $title"
  begin="$(now)"
  WHY=""
  if "$fn"; then
    say "   ok ($(seconds_since "$begin") s)"
  else
    say "   FAILED: ${WHY:-step ended with an error} ($(seconds_since "$begin") s)"
    FAILED_STEPS+=("[$STEP_NO] $title")
    if [ -n "$critical" ]; then
      say ""
      say "the rehearsal cannot go on without this step"
      exit 1
    fi
  fi
}
fail() {
  WHY="$*"
  return 1
}

# Runs a Windows program of the prefix, bounded in time; its output goes to the given file.
wine_run() {
  local limit="$1" log="$2"
  shift 2
  timeout "$limit" "$WINE" "$@" >"$log" 2>&1 </dev/null
}
svcctl() { timeout 60 "$WINE" 'C:\KOVA\Tools\svcctl.exe' "$@" 2>/dev/null </dev/null | tr -d '\r'; }

# Waits until the command succeeds; false after the given number of seconds.
wait_for() {
  local limit="$1" deadline
  shift
  deadline=$(($(date +%s) + limit))
  until "$@"; do
    [ "$(date +%s)" -ge "$deadline" ] && return 1
    sleep 0.2
  done
}
# The first line of a build log that reports an error (a compiler's, CMake's, a script's), or its
# last line when none says so.
first_error() {
  grep -m1 -E '(^|[^a-z])(error|Error|ERROR)[: ]|FAILED:|No such file' "$1" 2>/dev/null ||
    tail -n 1 "$1" 2>/dev/null
}
file_has() { [ -f "$1" ] && grep -aq -- "$2" "$1"; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# --- clean-up: everything this script starts, it stops ---------------------------------------
PIDS=()
PREFIX_MADE=0
cleanup() {
  local status=$? done=()
  trap - EXIT INT TERM
  say ""
  say "clean-up"
  if [ "$PREFIX_MADE" = 1 ] && [ -d "$PREFIX" ]; then
    if [ -f "$MONITOR_DIR/KOVAWsSvrMonitor.exe" ]; then
      timeout 60 "$WINE" "$MONITOR_WIN" -stop >/dev/null 2>&1 </dev/null
      timeout 60 "$WINE" "$MONITOR_WIN" -remove >/dev/null 2>&1 </dev/null
    fi
    if [ -f "$C_DRIVE/KOVA/Tools/svcctl.exe" ]; then
      for service in KOVAWsSvrMonitor KOVAWsCoreSvr; do
        svcctl delete "$service" | grep -v "error 1060" | show
      done
      done+=("services removed")
    fi
    # Copies of every log before the prefix goes.
    cp "$PLUGIN_LOG_DIR"/*.log "$OUT/" 2>/dev/null
    cp "$HOST_DIR"/*.log "$OUT/" 2>/dev/null
    cp "$SKF_DIR"/*.calls.txt "$OUT/" 2>/dev/null
    timeout 30 "$WINESERVER" -k >/dev/null 2>&1
    timeout 30 "$WINESERVER" -w >/dev/null 2>&1
    done+=("Wine processes and wineserver ended")
  fi
  if [ "${#PIDS[@]}" -gt 0 ]; then
    for pid in "${PIDS[@]}"; do
      kill "$pid" 2>/dev/null
    done
    done+=("servers stopped")
  fi
  if [ -d "$PREFIX" ]; then
    rm -rf "$PREFIX"
    done+=("prefix removed")
  fi
  # Only what was made is said to be undone.
  if [ "${#done[@]}" -gt 0 ]; then
    say "   $(IFS=,; echo "${done[*]}" | sed 's/,/, /g')"
  else
    say "   nothing was started or made: nothing to undo"
  fi
  if [ -n "${NOT_REHEARSED:-}" ]; then
    say ""
    say "$TWINS_NOTE"
    say "$NOT_REHEARSED"
  fi
  if [ "$status" = 0 ] && [ "${#FAILED_STEPS[@]}" = 0 ]; then
    say ""
    local left=""
    [ -z "${NOT_REHEARSED:-}" ] || left="; not rehearsed here: $NOT_REHEARSED_SHORT"
    say "REHEARSAL PASSED: all $STEP_NO steps ok$left ($(seconds_since "$START") s); output in ${OUT#"$ROOT"/}/"
    exit 0
  fi
  say ""
  say "REHEARSAL FAILED ($(seconds_since "$START") s):"
  for step in "${FAILED_STEPS[@]}"; do say "   $step"; done
  exit 1
}
trap cleanup EXIT
trap 'exit 1' INT TERM
START="$(now)"

say "KOVA rehearsal ($(date '+%Y-%m-%d %H:%M:%S'))"
# Which files run depends on one question, asked after the prerequisites are in place (the probe
# builds a tiny 32-bit program).
bash cmake/install-prereqs.sh >"$OUT/prereqs.log" 2>&1
PROBE="$(bash cmake/probe-32bit.sh)"
if [ $? = 0 ]; then
  TWINS=0
  WINE=/usr/lib/wine/wine
  # The 32-bit stand-ins (host service, Nolvex.dll) run the shipped 32-bit files.
  STANDINS="$ROOT/build/demo-i686/bin"
  PLUGIN_FILE=dist/kova_websocket.dll
  MONITOR_FILE=dist/KOVAWsSvrMonitor.exe
  PREFIX_KIND="WoW64: 32- and 64-bit programs"
  say "the shipped files of dist/ working together (32-bit code runs here; probe: ${PROBE#yes: })"
else
  TWINS=1
  WINE=/usr/lib/wine/wine64
  STANDINS="$DEMO64"
  PLUGIN_FILE="${DEMO64#"$ROOT"/}/kova_websocket.dll"
  MONITOR_FILE="${DEMO64#"$ROOT"/}/KOVAWsSvrMonitor.exe"
  PREFIX_KIND="64-bit programs only"
  TWINS_NOTE="the shipped 32-bit files were not run: this machine cannot run 32-bit code; rehearsed with their x86-64 twins"
  # The package installs the shipped 32-bit monitor and plug-in, so its steps need 32-bit code.
  NOT_REHEARSED_SHORT="the package's install, upgrade and removal"
  NOT_REHEARSED="not rehearsed here: $NOT_REHEARSED_SHORT (msiexec), which install the shipped 32-bit monitor and plug-in that this machine cannot run; the twins are copied into place instead"
  say "$TWINS_NOTE"
  say "$NOT_REHEARSED"
  say "(probe: ${PROBE#no: }); the shipped 64-bit shim runs as it ships"
fi

# Where the shipped files run, they are deployed as organisations deploy them: through the MSI
# package of dist/ (msiexec), upgraded to a package of the next version and removed again. The
# twins have no package: they are copied as before.
PACKAGE_MODE=0
if [ "$TWINS" = 0 ]; then
  PACKAGE_MODE=1
  MONITOR_DIR="$C_DRIVE/Program Files (x86)/KOVA/Monitor"
  MONITOR_WIN='C:\Program Files (x86)\KOVA\Monitor\KOVAWsSvrMonitor.exe'
fi
PACKAGE_FILE=""
PACKAGE_CODE=""

# --- steps ------------------------------------------------------------------------------------

step_build() {
  # The toolchain, Wine (32- and 64-bit), the zh_CN locale and the third-party sources; a second
  # run only checks.
  bash cmake/install-prereqs.sh >"$OUT/prereqs.log" 2>&1 ||
    fail "cmake/install-prereqs.sh failed (demo-out/prereqs.log)" || return 1
  local need=()
  # The sync endpoint, the web server and the test clients are Python (standard library only).
  command -v python3 >/dev/null 2>&1 || need+=(python3)
  command -v chromium >/dev/null 2>&1 || need+=(chromium)
  # Chinese text in the page's screenshot needs a CJK font.
  dpkg -s fonts-wqy-microhei >/dev/null 2>&1 || dpkg -s fonts-noto-cjk >/dev/null 2>&1 ||
    need+=(fonts-wqy-microhei)
  # Configuring needs none of them.
  if [ "${#need[@]}" -gt 0 ] && [ "${KOVA_CONFIGURE_ONLY:-0}" != 1 ]; then
    say "   installing ${need[*]}"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
      --no-install-recommends "${need[@]}"; } >"$OUT/apt.log" 2>&1 ||
      say "   could not install ${need[*]} (see demo-out/apt.log)"
  fi
  if [ ! -f dist/kova_websocket.dll ] || [ ! -f dist/KOVAWsSvrMonitor.exe ] ||
    [ ! -f dist/tvr6142_q8207_gm.dll ]; then
    say "   dist/ incomplete: bash build.sh"
    bash build.sh >"$OUT/build.log" 2>&1 ||
      fail "bash build.sh failed: $(first_error "$OUT/build.log") (demo-out/build.log)" || return 1
  fi
  local preset presets=(demo-x64) moved
  [ "$TWINS" = 0 ] && presets=(demo-i686 demo-x64)
  moved="$(bash cmake/build-tree-home.sh demo "${presets[@]/#/build/}" 2>&1)" ||
    fail "$moved" || return 1
  [ -z "$moved" ] || say "$moved"
  for preset in "${presets[@]}"; do
    cmake --preset "$preset" >>"$OUT/build.log" 2>&1 ||
      fail "configuring preset $preset failed: $(first_error "$OUT/build.log") (demo-out/build.log)" ||
      return 1
  done
  if [ "${KOVA_CONFIGURE_ONLY:-0}" = 1 ]; then
    say "demo: configured ${presets[*]/#/build/} (KOVA_CONFIGURE_ONLY=1: nothing built or run)"
    trap - EXIT
    exit 0
  fi
  for preset in "${presets[@]}"; do
    cmake --build --preset "$preset" >>"$OUT/build.log" 2>&1 ||
      fail "building preset $preset failed: $(first_error "$OUT/build.log") (demo-out/build.log)" ||
      return 1
  done
  local f
  for f in "$PLUGIN_FILE" "$MONITOR_FILE" dist/tvr6142_q8207_gm.dll \
    "$STANDINS/KOVAWsCoreSvr.exe" "$STANDINS/Nolvex.dll" "$DEMO64/skf_demo_client.exe" \
    "$DEMO64/tvr6142_q8207_x64.gmd" "$DEMO64/KOVASyncRelay.exe" "$DEMO64/svcctl.exe" \
    "$DEMO64/ws_win_client.exe"; do
    [ -f "$f" ] || fail "missing ${f#"$ROOT"/}" || return 1
  done
  if [ "$TWINS" = 0 ]; then
    say "   files run: the shipped files (dist/)"
  else
    say "   files run: the x86-64 twins of the plug-in and the monitor (built from the same sources)"
    say "   and the shipped shim (dist/)"
  fi
  local bits
  for f in "$PLUGIN_FILE" "$MONITOR_FILE" dist/tvr6142_q8207_gm.dll; do
    bits="$(LC_ALL=C x86_64-w64-mingw32-objdump -f "$f" | sed -n 's/.*file format //p')"
    printf '%-52s %-12s sha256 %s\n' "${f#"$ROOT"/}" "$bits" "$(sha256sum "$f" | cut -c 1-16)" | show
  done
  if [ "$TWINS" = 0 ]; then
    say "   real: the three shipped files above, Wine's service manager, Wine's own TCP table"
  else
    say "   real: the shipped shim above, Wine's service manager, Wine's own TCP table"
    say "   twins (built from the same sources, not shipped): the plug-in and the monitor above"
  fi
  say "     (IPHLPAPI) for the connect URL, WinHTTP, headless Chromium, an HTTP sync endpoint (Python)"
  say "   stand-ins of the outside components (ours): KOVAWsCoreSvr.exe and Nolvex.dll"
  say "     (${STANDINS#"$ROOT"/}), the SKF driver tvr6142_q8207_x64.gmd (64-bit)"
  say "   helpers (ours): KOVASyncRelay.exe (a Windows process holding the sync port, as the endpoint"
  say "     is a Linux process), svcctl.exe, skf_demo_client.exe, ws_win_client.exe, the Python servers
     and client"
}

step_prefix() {
  # A leftover of an interrupted run goes first; the tests' prefixes are never touched.
  if [ -d "$PREFIX" ]; then
    timeout 30 "$WINESERVER" -k >/dev/null 2>&1
    rm -rf "$PREFIX"
  fi
  mkdir -p "$PREFIX"
  PREFIX_MADE=1
  timeout 120 "$WINE" wineboot -i >/dev/null 2>&1 </dev/null || fail "wineboot -i failed" || return 1
  timeout 60 "$WINESERVER" -w
  # One persistent wineserver, detached from this script's output.
  setsid "$WINESERVER" -p >/dev/null 2>&1 </dev/null &
  # The services inherit this wineboot's debug output: the Event Log records they report (Wine
  # prints each record's ID on the advapi channel and its strings on the eventlog channel) go to
  # a file the monitor's steps show.
  WINEDEBUG=-all,fixme+advapi,trace+eventlog,warn+eventlog,err+eventlog timeout 60 "$WINE" wineboot \
    >/dev/null 2>>"$PREFIX/drive_c/eventlog-channel.txt" </dev/null || fail "wineboot failed" || return 1
  local acp
  acp="$(timeout 30 "$WINE" reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2>/dev/null |
    tr -d '\r' | awk '/ACP/ { print $NF }')"
  say "   prefix build/demo/wine ($PREFIX_KIND), ANSI code page $acp"
  [ "$acp" = 936 ] || fail "ANSI code page is '$acp', expected 936" || return 1
  mkdir -p "$C_DRIVE/KOVA/Tools" "$HOST_DIR" "$RELAY_DIR" "$SKF_DIR"
  # The package makes the monitor's folder itself (and removes it again).
  [ "$PACKAGE_MODE" = 1 ] || mkdir -p "$MONITOR_DIR"
  cp "$DEMO64/svcctl.exe" "$C_DRIVE/KOVA/Tools/"
}

SYNC_PORT=""
RELAY_PORT=""
RELAY_PID=""
step_sync_endpoint() {
  python3 demo/sync_server.py --port-file "$WORK/sync.port" --records "$OUT/sync-records.jsonl" \
    --path "$SYNC_PATH" >"$OUT/sync-server.log" 2>&1 &
  PIDS+=($!)
  wait_for 10 test -s "$WORK/sync.port" || fail "the sync endpoint did not start" || return 1
  SYNC_PORT="$(cat "$WORK/sync.port")"
  say "   sync endpoint (Python, a Linux process): http://127.0.0.1:$SYNC_PORT$SYNC_PATH"
  # The plug-in picks the sync server's port by the Windows process that holds it; the relay is
  # that process and forwards each connection to the endpoint.
  cp "$DEMO64/KOVASyncRelay.exe" "$RELAY_DIR/"
  rm -f "$RELAY_DIR/ready.txt"
  setsid "$WINE" 'C:\KOVA\Relay\KOVASyncRelay.exe' --to "$SYNC_PORT" --ready 'C:\KOVA\Relay\ready.txt' \
    >"$OUT/relay.log" 2>&1 </dev/null &
  PIDS+=($!)
  wait_for 20 test -s "$RELAY_DIR/ready.txt" || fail "the relay did not start (demo-out/relay.log)" || return 1
  RELAY_PORT="$(tr -d '\r' <"$RELAY_DIR/ready.txt" | sed -n 's/^port=\([0-9]*\) .*/\1/p')"
  RELAY_PID="$(tr -d '\r' <"$RELAY_DIR/ready.txt" | sed -n 's/.* pid=\([0-9]*\)$/\1/p')"
  say "   C:\\KOVA\\Relay\\KOVASyncRelay.exe (Windows process, pid $RELAY_PID) holds 127.0.0.1:$RELAY_PORT"
  say "   and forwards to the endpoint; the plug-in must find it in Wine's TCP table (step 5)"
  [ -n "$RELAY_PORT" ] || fail "the relay did not report its port" || return 1
}

WS_PORT=""
HOST_PID=""
write_conf() {
  printf '[Default]\r\norigin=http://127.0.0.1\r\npathname=%s\r\nPort=%s\r\nProcName=KOVASyncRelay.exe\r\n' \
    "$SYNC_PATH" "$RELAY_PORT" >"$HOST_DIR/Nolvex.conf"
}
host_query() { svcctl query KOVAWsCoreSvr; }
# The host service's process id as the manager reports it (0 when it has none).
host_pid() { host_query | sed -n 's/.* pid=\([0-9]*\) .*/\1/p'; }
host_listens() { tr -d '\r' <"$HOST_DIR/KOVAWsCoreSvr-host.log" 2>/dev/null | grep -aq "listening on 127.0.0.1:$WS_PORT\($\| failed\)"; }
step_host() {
  cp "$STANDINS/KOVAWsCoreSvr.exe" "$STANDINS/Nolvex.dll" "$HOST_DIR/"
  [ "$PACKAGE_MODE" = 1 ] || cp "$PLUGIN_FILE" "$HOST_DIR/"
  write_conf
  say "   C:\\KOVA\\CoreSvr\\: KOVAWsCoreSvr.exe (stand-in host), kova_websocket.dll ($PLUGIN_FILE),"
  say "   Nolvex.dll (stand-in), Nolvex.conf:"
  show <"$HOST_DIR/Nolvex.conf"
  local attempt waited
  # The WebSocket port is chosen free just before the start; should another program take it
  # meanwhile, the host reports that it cannot listen, and another port is tried.
  for attempt in 1 2 3; do
    WS_PORT="$(free_port)"
    svcctl create KOVAWsCoreSvr "$HOST_WIN\\KOVAWsCoreSvr.exe --port $WS_PORT --timer-ms $TIMER_MS --hang-file $HOST_WIN\\hang" | show
    svcctl start KOVAWsCoreSvr | show
    wait_for 30 host_listens || fail "the host service logged no 'listening' line" || return 1
    tr -d '\r' <"$HOST_DIR/KOVAWsCoreSvr-host.log" | grep -aq "listening on 127.0.0.1:$WS_PORT$" && break
    say "   port $WS_PORT was taken meanwhile (attempt $attempt)"
    svcctl delete KOVAWsCoreSvr | show
    [ "$attempt" = 3 ] && { fail "the host could not listen on three free ports"; return 1; }
  done
  waited="$(svcctl wait KOVAWsCoreSvr RUNNING 30000)"
  say "   $waited"
  [[ "$waited" == *"RUNNING after"* ]] || fail "the host service did not reach RUNNING" || return 1
  HOST_PID="$(host_pid)"
  say "   host log (C:\\KOVA\\CoreSvr\\KOVAWsCoreSvr-host.log), this start:"
  awk '/stand-in starting/ { n = NR } { line[NR] = $0 } END { for (i = n; i <= NR && i < n + 4; i++) print line[i] }' \
    "$HOST_DIR/KOVAWsCoreSvr-host.log" | show
  grep -aqi "plugin loaded\|plug-in loaded" "$HOST_DIR/KOVAWsCoreSvr-host.log" ||
    fail "the host did not log that it loaded the plug-in" || return 1
}

plugin_log() { printf '%s' "$PLUGIN_LOG_DIR/wsPlugin.log"; }
sync_counts_reached() {
  [ "$(grep -c '"SyncSocketState"' "$OUT/sync-records.jsonl" 2>/dev/null)" -ge 3 ] &&
    [ "$(grep -c '"SyncRegisterInfo"' "$OUT/sync-records.jsonl" 2>/dev/null)" -ge 1 ]
}
step_sync_reports() {
  local url="http://127.0.0.1:$RELAY_PORT$SYNC_PATH"
  if ! wait_for 60 sync_counts_reached; then
    say "   plug-in log, sync lines:"
    grep -a "URL\|strURL\|Sync" "$(plugin_log)" 2>/dev/null | tail -n 6 | show
    fail "the sync endpoint did not receive the reports within 60 s" || return 1
  fi
  # Three more timer periods: registration, once accepted, must not be sent again.
  sleep $((3 * TIMER_MS / 1000))
  say "   plug-in's connect URL, from its log:"
  grep -a "URL:" "$(plugin_log)" | head -n 1 | sed 's/.*\] //' | show
  file_has "$(plugin_log)" "URL:$url" || fail "the plug-in's log shows no connect URL $url" || return 1
  say "   (port $RELAY_PORT chosen because Wine's own TCP table names a process KOVASyncRelay.exe as"
  say "   its owner; no stand-in IPHLPAPI)"
  python3 demo/checks.py sync "$OUT/sync-records.jsonl" "$url" | show
  [ "${PIPESTATUS[0]}" = 0 ] || fail "$(tail -n 1 "$TRANSCRIPT" | sed 's/^ *why: //')" || return 1
  local ok_lines
  ok_lines="$(grep -ac '\]: SyncRegisterInfo ok\.' "$(plugin_log)")"
  say "   plug-in log: 'SyncRegisterInfo ok.' $ok_lines time(s), 'SyncSocketState ok.' $(grep -ac '\]: SyncSocketState ok\.' "$(plugin_log)") time(s)"
  [ "$ok_lines" = 1 ] || fail "'SyncRegisterInfo ok.' logged $ok_lines times, expected once" || return 1
}

WEB_PORT=""
start_web_server() {
  [ -n "$WEB_PORT" ] && return 0
  mkdir -p "$WORK/results"
  rm -f "$WORK/results"/*.json "$WORK/web.port"
  python3 demo/web_server.py --port-file "$WORK/web.port" --root demo/web \
    --results "$WORK/results" >"$OUT/web-server.log" 2>&1 &
  PIDS+=($!)
  wait_for 10 test -s "$WORK/web.port" || return 1
  WEB_PORT="$(cat "$WORK/web.port")"
}
# browser RUN SCREENSHOT: headless Chromium loads the page, which talks to the host and posts
# its answers back; then the answers are checked.
browser() {
  local run="$1" shot="$2" profile
  start_web_server || fail "the web server did not start" || return 1
  profile="$(mktemp -d "$WORK/chromium-XXXXXX")"
  local url="http://127.0.0.1:$WEB_PORT/client.html?ws=$WS_PORT&run=$run"
  say "   headless Chromium ($(chromium --version 2>/dev/null | head -n 1)) loads $url"
  timeout 90 python3 demo/browser.py "$url" "$shot" "$profile" "$OUT/chromium-$run.log" \
    >"$WORK/browser-$run.txt" 2>&1 </dev/null
  local rc=$?
  show <"$WORK/browser-$run.txt"
  rm -rf "$profile"
  wait_for 10 test -s "$WORK/results/$run.json" ||
    fail "the page posted no results (browser.py exit $rc, demo-out/chromium-$run.log)" || return 1
  cp "$WORK/results/$run.json" "$OUT/browser-$run.json"
  python3 demo/checks.py answers "$WORK/results/$run.json" normal | show
  [ "${PIPESTATUS[0]}" = 0 ] || fail "$(tail -n 1 "$TRANSCRIPT" | sed 's/^ *why: //')" || return 1
  [ -s "$shot" ] || fail "no screenshot" || return 1
  say "   screenshot: ${shot#"$ROOT"/}"
}
step_browser() {
  if ! command -v chromium >/dev/null 2>&1; then
    say "   Chromium is not installed: Node's WebSocket client stands in for the browser"
    node_client first || return 1
    return 0
  fi
  browser first "$OUT/client.png"
  local status=$?
  say "   host log, this connection (Chromium is a Linux process: no Windows owner in the TCP table,"
  say "   so the host reports an unknown client, pid 0):"
  awk '/\] connect #/ { n = NR } { line[NR] = $0 } END { for (i = n; i <= NR && i < n + 14; i++) print line[i] }' \
    "$HOST_DIR/KOVAWsCoreSvr-host.log" | cut -c 1-150 | show
  return $status
}
node_client() {
  local run="$1"
  mkdir -p "$WORK/results"
  timeout 30 node --experimental-websocket demo/node_client.js "$WS_PORT" >"$WORK/results/$run.json" 2>"$OUT/node-$run.log" ||
    fail "the Node client failed (demo-out/node-$run.log)" || return 1
  python3 demo/checks.py answers "$WORK/results/$run.json" normal | show
  [ "${PIPESTATUS[0]}" = 0 ] || fail "$(tail -n 1 "$TRANSCRIPT" | sed 's/^ *why: //')" || return 1
}

step_windows_client() {
  cp "$DEMO64/ws_win_client.exe" "$C_DRIVE/KOVA/Tools/"
  say "   C:\\KOVA\\Tools\\ws_win_client.exe sends {\"method\":\"ping\"}:"
  wine_run 60 "$WORK/wsclient.txt" 'C:\KOVA\Tools\ws_win_client.exe' "$WS_PORT" '{"method":"ping"}'
  local rc=$? pid
  show <"$WORK/wsclient.txt"
  [ "$rc" = 0 ] || fail "the Windows client ended with $rc" || return 1
  pid="$(tr -d '\r' <"$WORK/wsclient.txt" | sed -n 's/^client pid \([0-9]*\)$/\1/p')"
  say "   host log, this client:"
  grep -a "client #[0-9]*: pid=$pid " "$HOST_DIR/KOVAWsCoreSvr-host.log" | tail -n 1 | cut -c 1-170 | show
  say "   plug-in log, this client:"
  grep -a "wbs_on_message,client pid($pid) " "$(plugin_log)" | tail -n 1 | sed 's/.*\]: //' | show
  grep -aq '"code":0,"method":"ping","msg":"pong","pid":'"$pid"'}' "$WORK/wsclient.txt" ||
    fail "the answer does not carry the client's pid $pid" || return 1
  grep -aiq "wbs_on_message,client pid($pid) client path(C:\\\\KOVA\\\\Tools\\\\ws_win_client.exe)" "$(plugin_log)" ||
    fail "the plug-in was not told the client's pid $pid and path" || return 1
}

# Wine's TCP tables name no owner process, so the monitor cannot find the host's port by itself
# here: it is given as ProbePort (on Windows nothing needs configuring).
PARAMETERS_KEY='HKLM\SYSTEM\CurrentControlSet\Services\KOVAWsSvrMonitor\Parameters'
set_probe_port() {
  say "   reg add $PARAMETERS_KEY /v ProbePort /t REG_DWORD /d $WS_PORT (the probe's other settings: defaults)"
  wine_run 60 "$WORK/probe-port.txt" reg add "$PARAMETERS_KEY" /v ProbePort /t REG_DWORD /d "$WS_PORT" /f ||
    fail "cannot write ProbePort: $(tr -d '\r' <"$WORK/probe-port.txt" | head -n 1)"
}
step_monitor_install() {
  if [ "$PACKAGE_MODE" = 1 ]; then
    package_run 120 add-monitor "the Monitor feature added" /i "$PACKAGE_FILE" ADDLOCAL=Monitor || return 1
    svcctl query KOVAWsSvrMonitor | show
    svcctl query KOVAWsSvrMonitor | grep -Fq "start=auto path=\"$MONITOR_WIN\"" ||
      fail "the monitor is not registered as -install registers it (automatic start, quoted path)" || return 1
    local waited
    waited="$(svcctl wait KOVAWsSvrMonitor RUNNING 30000)"
    say "   $waited"
    [[ "$waited" == *"RUNNING after"* ]] || fail "the monitor service did not reach RUNNING" || return 1
    # The probe's port is read when the monitor starts: given now, then the monitor restarted.
    set_probe_port || return 1
    svcctl stop KOVAWsSvrMonitor | show
    svcctl start KOVAWsSvrMonitor | show
    waited="$(svcctl wait KOVAWsSvrMonitor RUNNING 30000)"
    say "   $waited"
    [[ "$waited" == *"RUNNING after"* ]] || fail "the monitor service did not run again" || return 1
    return 0
  fi
  cp "$MONITOR_FILE" "$MONITOR_DIR/"
  say "   \"$MONITOR_WIN\" -install"
  wine_run 60 "$WORK/monitor-install.txt" "$MONITOR_WIN" -install
  { cat "$WORK/monitor-install.txt"; echo; } | show
  svcctl query KOVAWsSvrMonitor | show
  svcctl query KOVAWsSvrMonitor | grep -Fq "start=auto path=" &&
    svcctl query KOVAWsSvrMonitor | grep -Fq "$MONITOR_WIN" ||
    fail "the monitor is not registered as an automatic-start service at its own path" || return 1
  set_probe_port || return 1
  say "   \"$MONITOR_WIN\" -start"
  wine_run 60 "$WORK/monitor-start.txt" "$MONITOR_WIN" -start
  { cat "$WORK/monitor-start.txt"; echo; } | show
  local waited
  waited="$(svcctl wait KOVAWsSvrMonitor RUNNING 30000)"
  say "   $waited"
  [[ "$waited" == *"RUNNING after"* ]] || fail "the monitor service did not reach RUNNING" || return 1
}

# The Event Log records the services reported since byte $1 of the channel file: each record's
# ID and type, then its strings.
# The ID is shown as the README's records table gives it (the message number, without the severity
# and customer bits the full event ID carries), with the record's type in words.
event_records_since() {
  local line id type
  tail -c +"$(($1 + 1))" "$PREFIX/drive_c/eventlog-channel.txt" 2>/dev/null | tr -d '\r' |
    sed -n 's/.*fixme:advapi:ReportEventW ([^,]*,\(0x[0-9a-f]*\),[^,]*,\(0x[0-9a-f]*\),.*/record \2 \1/p
            s/.*:\(trace\|warn\|err\):eventlog:ReportEventW \(L".*"\)$/    \2/p' |
    while IFS= read -r line; do
      if [[ "$line" =~ ^record\ (0x[0-9a-f]+)\ (0x[0-9a-f]+)$ ]]; then
        id=$((BASH_REMATCH[1] & 0xFFFF))
        case $((BASH_REMATCH[2])) in
          1) type=error ;;
          2) type=warning ;;
          4) type=information ;;
          *) type="type ${BASH_REMATCH[2]}" ;;
        esac
        printf 'record %s (%s):\n' "$id" "$type"
      else
        printf '%s\n' "$line"
      fi
    done
}

step_monitor_restart() {
  local before after waited channel_size records
  channel_size="$(stat -c %s "$PREFIX/drive_c/eventlog-channel.txt" 2>/dev/null || echo 0)"
  before="$(host_query)"
  say "   before: KOVAWsCoreSvr $before"
  svcctl set-start KOVAWsCoreSvr disabled | show
  svcctl stop KOVAWsCoreSvr | show
  waited="$(svcctl wait KOVAWsCoreSvr RUNNING 30000)"
  after="$(host_query)"
  say "   $waited, counted from just after it had stopped"
  say "   after:  KOVAWsCoreSvr $after"
  [[ "$waited" == *"RUNNING after"* ]] || fail "the monitor did not bring the host service back within 30 s" || return 1
  [[ "$after" == *"start=auto"* ]] || fail "the host service is not set to automatic start again" || return 1
  say "   the monitor's Event Log records (Wine prints them on its eventlog channel):"
  wait_for 10 grep -aq ' s ago"' "$PREFIX/drive_c/eventlog-channel.txt"
  # Read once, then searched: a search that stops at its first match must not cut the reading
  # short (that would fail the pipeline).
  records="$(event_records_since "$channel_size")"
  show <<<"$records"
  grep -Fq '"disabled (4)"' <<<"$records" ||
    fail "no Event Log record of the host set back from disabled" || return 1
  grep -Eq '" ?[0-9]+ s ago"' <<<"$records" ||
    fail "no Event Log record of the host found stopped and started again" || return 1
  HOST_PID="$(sed -n 's/.* pid=\([0-9]*\) .*/\1/p' <<<"$after")"
  wait_for 20 bash -c "[ \$(grep -ac listening '$HOST_DIR/KOVAWsCoreSvr-host.log') -ge 2 ]" ||
    fail "the restarted host logged no 'listening' line" || return 1
}

step_browser_again() {
  if ! command -v chromium >/dev/null 2>&1; then
    node_client second
    return
  fi
  browser second "$OUT/client-after-restart.png"
}

ws() { timeout 60 python3 demo/ws_client.py "$WS_PORT" "$@"; }
step_bad_frames() {
  local pid_before pid_after
  pid_before="$(host_pid)"
  say "   a text message of 2 MiB (above the host's 1 MiB limit):"
  ws huge 2097152 >"$WORK/huge.json"
  python3 demo/checks.py close "$WORK/huge.json" 1009 | show
  [ "${PIPESTATUS[0]}" = 0 ] || fail "huge message: $(tail -n 1 "$TRANSCRIPT" | sed 's/^ *why: //')" || return 1
  say "   a binary message:"
  ws binary >"$WORK/binary.json"
  python3 demo/checks.py close "$WORK/binary.json" 1003 | show
  [ "${PIPESTATUS[0]}" = 0 ] || fail "binary message: $(tail -n 1 "$TRANSCRIPT" | sed 's/^ *why: //')" || return 1
  pid_after="$(host_pid)"
  say "   host service afterwards: $(host_query | cut -d' ' -f1-2) (before: pid $pid_before)"
  [ -n "$pid_after" ] && [ "$pid_after" = "$pid_before" ] && [ "$pid_after" != 0 ] ||
    fail "the host service did not keep running" || return 1
  say "   a new connection is still answered:"
  ws requests '{"method":"ping"}' >"$WORK/after-bad.json" || fail "no answer after the bad frames" || return 1
  python3 demo/checks.py answers "$WORK/after-bad.json" normal | show
  [ "${PIPESTATUS[0]}" = 0 ] || fail "$(tail -n 1 "$TRANSCRIPT" | sed 's/^ *why: //')" || return 1
}

# The host hangs (its --hang-file appears): it accepts nothing, answers nothing and ignores the
# stop request. The monitor's probe, with its defaults (every 10 s, 3 s each, 3 failures in a row,
# 30 s for the stop), finds it hung, ends its process and starts it again.
host_runs_another_process() {
  local now
  now="$(host_query)"
  [[ "$now" == state=RUNNING* ]] && [[ "$now" != *" pid=$HUNG_PID "* ]] && [[ "$now" != *" pid=0 "* ]]
}
step_host_hangs() {
  local channel_size records begin took listening_before
  listening_before="$(grep -ac 'listening on' "$HOST_DIR/KOVAWsCoreSvr-host.log")"
  channel_size="$(stat -c %s "$PREFIX/drive_c/eventlog-channel.txt" 2>/dev/null || echo 0)"
  HUNG_PID="$(host_pid)"
  say "   host service: $(host_query | cut -d' ' -f1-2); C:\\KOVA\\CoreSvr\\hang created"
  begin="$(now)"
  : >"$HOST_DIR/hang"
  wait_for 10 grep -aq "hanging now" "$HOST_DIR/KOVAWsCoreSvr-host.log" ||
    fail "the host did not notice its hang file" || return 1
  # The host started next must not hang again.
  rm -f "$HOST_DIR/hang"
  say "   host log: $(tr -d '\r' <"$HOST_DIR/KOVAWsCoreSvr-host.log" | grep -a "hanging now" | tail -n 1 | sed 's/^.*\] //')"
  wait_for 150 host_runs_another_process ||
    fail "the monitor did not bring the hung host back within 150 s" || return 1
  wait_for 30 bash -c "[ \$(grep -ac 'listening on' '$HOST_DIR/KOVAWsCoreSvr-host.log') -gt $listening_before ]" ||
    fail "the host started again logged no 'listening' line" || return 1
  ws requests '{"method":"ping"}' >"$WORK/after-hang.json" ||
    fail "the host started again does not answer" || return 1
  took="$(seconds_since "$begin")"
  say "   host service afterwards: $(host_query | cut -d' ' -f1-2) (before: pid $HUNG_PID)"
  say "   from the hang to a host that answers again: $took s (the probe's defaults)"
  say "   the monitor's Event Log records:"
  wait_for 10 grep -aq "0xc0000069\|0xc0000068" "$PREFIX/drive_c/eventlog-channel.txt"
  records="$(event_records_since "$channel_size")"
  show <<<"$records"
  grep -Eq '^record (104|105) \(error\):' <<<"$records" ||
    fail "no Event Log record of the hung host brought back" || return 1
}

step_no_nolvex() {
  mv "$HOST_DIR/Nolvex.dll" "$HOST_DIR/Nolvex.dll.away"
  say "   Nolvex.dll taken away; the host service stopped; the monitor starts it again"
  svcctl stop KOVAWsCoreSvr | show
  local waited
  waited="$(svcctl wait KOVAWsCoreSvr RUNNING 30000)"
  say "   $waited"
  [[ "$waited" == *"RUNNING after"* ]] || fail "the host service did not come back" || return 1
  wait_for 20 bash -c "[ \$(grep -ac listening '$HOST_DIR/KOVAWsCoreSvr-host.log') -ge 3 ]" ||
    fail "the restarted host logged no 'listening' line" || return 1
  ws requests '{"method":"ping"}' '{"method":"echo","data":"你好"}' 'not json at all' \
    >"$WORK/no-nolvex.json" || fail "no answers without Nolvex.dll" || return 1
  python3 demo/checks.py answers "$WORK/no-nolvex.json" no-nolvex | show
  [ "${PIPESTATUS[0]}" = 0 ] || fail "$(tail -n 1 "$TRANSCRIPT" | sed 's/^ *why: //')" || return 1
  say "   plug-in log, the failed binding:"
  grep -a "Nolvex" "$(plugin_log)" | grep -a "error" | tail -n 1 | sed 's/.*\] \[/[/' | show
  mv "$HOST_DIR/Nolvex.dll.away" "$HOST_DIR/Nolvex.dll"
}

step_shim() {
  cp "$DEMO64/tvr6142_q8207_x64.gmd" "$DEMO64/skf_demo_client.exe" "$SKF_DIR/"
  [ "$PACKAGE_MODE" = 1 ] || cp dist/tvr6142_q8207_gm.dll "$SKF_DIR/"
  say "   C:\\KOVA\\SKF\\: tvr6142_q8207_gm.dll (dist/, through the package where it ran), tvr6142_q8207_x64.gmd (stand-in driver),"
  say "   skf_demo_client.exe"
  wine_run 60 "$WORK/skf.txt" 'C:\KOVA\SKF\skf_demo_client.exe'
  local rc=$?
  show <"$WORK/skf.txt"
  [ "$rc" = 0 ] || fail "the SKF client ended with $rc: $(grep -a 'FAILED' "$WORK/skf.txt" | head -n 1 | tr -d '\r')" || return 1
}

step_log() {
  local log
  log="$(plugin_log)"
  [ -s "$log" ] || fail "no plug-in log at C:\\KOVAROOT\\KOVAlog\\KOVAWsCoreSvr\\wsPlugin.log" || return 1
  say "   C:\\KOVAROOT\\KOVAlog\\KOVAWsCoreSvr\\:"
  (cd "$PLUGIN_LOG_DIR" && ls -l --time-style=+%H:%M:%S) | tail -n +2 | awk '{ printf "%10s  %s  %s\n", $5, $6, $7 }' | show
  python3 demo/checks.py log "$log" 12 | show
  grep -aq "\[KOVAWsCoreSvr.exe\]" "$log" || fail "the log's lines do not name the host executable" || return 1
}

# --- the package (where the shipped files run) ---------------------------------------------------

# package_run LIMIT NAME WHAT ARGS...: msiexec ARGS /qn with a verbose log (demo-out/msi-NAME.log);
# shows its exit code, duration and the log's outcome and KOVA lines; fails unless it exits 0.
package_run() {
  local limit="$1" name="$2" what="$3" begin code
  shift 3
  say "   msiexec $* /qn /l*v msi-$name.log"
  begin="$(now)"
  timeout "$limit" "$WINE" msiexec "$@" /qn /l*v "Z:${OUT//\//\\}\\msi-$name.log" >/dev/null 2>&1 </dev/null
  code=$?
  say "   $what: exit code $code (Wine gives its low 8 bits) after $(seconds_since "$begin") s"
  PACKAGE_FIGURES+=("$what: $(seconds_since "$begin") s")
  tr -d '\r' <"$OUT/msi-$name.log" 2>/dev/null | grep -a '^KOVA: ' | show
  [ "$code" = 0 ] || fail "$what: msiexec ended with $code (demo-out/msi-$name.log)" || return 1
}
PACKAGE_FIGURES=()
msi_property() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v k="$2" '$1 == k { print $2 }'; }

step_package_install() {
  PACKAGE_FILE="$(ls dist/*.msi 2>/dev/null | head -n 1)"
  [ -n "$PACKAGE_FILE" ] || fail "no MSI package in dist/ (bash build.sh)" || return 1
  PACKAGE_CODE="$(msi_property "$PACKAGE_FILE" ProductCode)"
  cp "$PACKAGE_FILE" "$C_DRIVE/KOVA/Tools/"
  PACKAGE_FILE="C:\\KOVA\\Tools\\$(basename "$PACKAGE_FILE")"
  cp "$DEMO64/tvr6142_q8207_x64.gmd" "$SKF_DIR/"
  say "   the plug-in into the host's folder, the shim beside the stand-in driver (the monitor"
  say "   follows once the host runs: it would start the host the moment it is registered)"
  package_run 120 install "installed" /i "$PACKAGE_FILE" ADDLOCAL=Plugin,Shim \
    "HOSTDIR=$HOST_WIN" 'SKFDIR=C:\KOVA\SKF' || return 1
  [ -f "$HOST_DIR/kova_websocket.dll" ] && cmp -s dist/kova_websocket.dll "$HOST_DIR/kova_websocket.dll" ||
    fail "the package did not put the shipped plug-in into $HOST_WIN" || return 1
  cmp -s dist/tvr6142_q8207_gm.dll "$SKF_DIR/tvr6142_q8207_gm.dll" ||
    fail "the package did not put the shipped shim beside the driver" || return 1
}

step_package_upgrade() {
  local version next upgrade pid_before pid_after
  version="$(msi_property dist/*.msi ProductVersion)"
  next="${version%.*}.$((${version##*.} + 1))"
  upgrade="$WORK/kova-client-components-$next-x64.msi"
  (cd "$WORK" && msiinfo extract "$ROOT"/dist/*.msi Binary.SetupActions >kova_setup_actions.dll) &&
    bash cmake/build-msi.sh "$upgrade" dist "$WORK/kova_setup_actions.dll" "$next" "$(date +%s)" ||
    fail "could not build the package of version $next" || return 1
  cp "$upgrade" "$C_DRIVE/KOVA/Tools/"
  pid_before="$(host_pid)"
  say "   version $version installed and serving (host pid $pid_before); the package of $next:"
  package_run 180 upgrade "upgraded to $next" /i "C:\\KOVA\\Tools\\$(basename "$upgrade")" || return 1
  PACKAGE_CODE="$(msi_property "$upgrade" ProductCode)"
  say "   $(svcctl query KOVAWsSvrMonitor | cut -c 1-150)"
  local waited
  waited="$(svcctl wait KOVAWsCoreSvr RUNNING 30000)"
  [[ "$waited" == *"RUNNING after"* ]] || fail "the host service does not run after the upgrade" || return 1
  pid_after="$(host_pid)"
  say "   host service: pid $pid_before before, pid $pid_after after (stopped for its plug-in, started again)"
  # Its fourth start: the first, the monitor's restart, the one without Nolvex.dll, this one.
  wait_for 20 bash -c "[ \$(grep -ac listening '$HOST_DIR/KOVAWsCoreSvr-host.log') -ge 4 ]" ||
    fail "the upgraded host logged no 'listening' line" || return 1
  if command -v chromium >/dev/null 2>&1; then
    browser upgraded "$OUT/client-after-upgrade.png"
  else
    node_client upgraded
  fi
}

step_package_remove() {
  package_run 120 remove "removed" /x "$PACKAGE_CODE" || return 1
  local left=()
  [ -e "$HOST_DIR/kova_websocket.dll" ] && left+=("the plug-in")
  [ -e "$SKF_DIR/tvr6142_q8207_gm.dll" ] && left+=("the shim")
  [ -e "$C_DRIVE/Program Files (x86)/KOVA" ] && left+=("C:\\Program Files (x86)\\KOVA")
  svcctl query KOVAWsSvrMonitor | grep -q 'state=' && left+=("the monitor service")
  say "   left: the plug-in's log folder C:\\KOVAROOT\\KOVAlog\\KOVAWsCoreSvr\\ ($(ls "$PLUGIN_LOG_DIR" | wc -l) files),"
  say "   the host service (outside the package): $(host_query | cut -d' ' -f1-2)"
  [ "${#left[@]}" = 0 ] || fail "left behind: ${left[*]}" || return 1
  [ -d "$PLUGIN_LOG_DIR" ] || fail "the log folder went too" || return 1
  say "   figures: ${PACKAGE_FIGURES[*]}"
}

run_step "Build: deliverables (dist/) and the rehearsal programs" step_build critical
run_step "Wine prefix of the rehearsal" step_prefix critical
run_step "Sync endpoint on 127.0.0.1 and the relay that holds its port" step_sync_endpoint critical
[ "$PACKAGE_MODE" = 1 ] &&
  run_step "Package installed: plug-in and shim (msiexec /i, HOSTDIR and SKFDIR given)" step_package_install critical
run_step "Host service KOVAWsCoreSvr installed from C:\\KOVA\\CoreSvr\\ and started" step_host critical
run_step "Sync reports: signed URL and body received; registration answered once" step_sync_reports
run_step "Browser: headless Chromium talks to the plug-in" step_browser
run_step "A Windows client: the host names its process (pid, path) to the plug-in" step_windows_client
run_step "Monitor installed from a folder with a space and started" step_monitor_install
run_step "Monitor brings the stopped and disabled host service back" step_monitor_restart
run_step "Browser reconnects to the restarted host" step_browser_again
run_step "Bad frames: a huge and a binary message get defined answers; the service keeps running" step_bad_frames
run_step "Host hangs: the monitor's probe finds it, ends its process and starts it again" step_host_hangs
run_step "Host without Nolvex.dll answers every request with the error object" step_no_nolvex
[ "$PACKAGE_MODE" = 1 ] &&
  run_step "Upgrade to the next version while the host serves; the browser is answered again" step_package_upgrade
run_step "Shim: one driver application handle shared by two shim handles" step_shim
[ "$PACKAGE_MODE" = 1 ] && run_step "Package removed (msiexec /x): nothing but the log is left" step_package_remove
run_step "Plug-in log" step_log
