#!/bin/bash
# The MSI package under Wine's msiexec, in a Wine prefix of its own: install, reinstall, repair,
# upgrade with the host running, downgrade refused, removal, and the bad inputs (no host folder,
# a host folder that does not exist, an SKF folder without the driver, a host or SKF folder that
# other accounts can change, a monitor registered by hand, a failure halfway, a next version
# that fails), the log policy that LOGBODIES writes, the probe period that PROBEPERIOD writes and
# the restart back-off that RESTARTBACKOFF writes. Each case checks the files, the
# monitor's registration against the one its -install writes, the host service, and what is
# left afterwards.
# A second package of a higher version is built here from the same files (or slightly changed
# ones) with build-msi.sh; a failing one has a failing step added.
# Usage: test_package.sh CASE   (one CTest test per case; the cases share the prefix, one at a
# time, under a resource lock)
# Environment: KOVA_WINE_PREFIX, KOVA_DIST_DIR, KOVA_SOURCE_DIR, KOVA_CORE_DOUBLE (the x86-64
# stand-in of the host service), KOVA_MONITOR_TWIN (the monitor's x86-64 twin). Where cmake/probe-32bit.sh says this machine cannot run 32-bit
# programs, the (32-bit) monitor cannot run: the cases that need it report themselves skipped,
# the others (features, refusals, unsafe folders, ...) run.
set -u
CASE="${1:?usage: test_package.sh CASE}"
export WINEPREFIX="$KOVA_WINE_PREFIX" WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL="${KOVA_WINE_LOCALE:-zh_CN.UTF-8}"
WINE=/usr/lib/wine/wine64
C="$WINEPREFIX/drive_c"
DIST="$KOVA_DIST_DIR"
SKIP=77

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
  cleanup
  if [ "$failures" -ne 0 ]; then
    echo "$CASE: $failures failure(s)"
    exit 1
  fi
  echo "$CASE: passed"
  exit 0
}
needs_monitor() {
  local probe
  if ! probe="$(bash "$KOVA_SOURCE_DIR/cmake/probe-32bit.sh")"; then
    echo "skipped: the case needs the (32-bit) monitor to run, and this machine cannot run 32-bit programs (${probe#no: })"
    exit "$SKIP"
  fi
}

# Wine's msiexec runs RemoveExistingProducts as an installation of its own, started at the
# action's place in the sequence and committed at once, and its rollback of the new version
# removes that version's files without putting back the ones they replaced (measured with
# Wine 8.0, the next version failing after its files: the old version's removal had already
# ended before the new version's first step ran, with the action sequenced right after
# InstallInitialize, right before InstallFinalize or after it). No sequencing makes a failed
# upgrade keep the old version there; the cases that show it run under Windows Installer only.
needs_transactional_upgrade() {
  if "$WINE" --version 2>/dev/null | grep -q '^wine-'; then
    echo "skipped: Wine's msiexec removes the old version outside the new version's transaction, so a failed upgrade cannot keep it here (the package's sequencing is checked by the upgrade_in_transaction case)"
    exit "$SKIP"
  fi
}

PACKAGE="$(cd "$DIST" && ls *.msi 2>/dev/null)"
[ "$(grep -c . <<<"$PACKAGE")" = 1 ] || { echo "FAIL: not one package in $DIST: ${PACKAGE:-none}"; exit 1; }
[ -f "$WINEPREFIX/system.reg" ] || { echo "FAIL: prefix $WINEPREFIX not prepared (run-tests.sh makes it)"; exit 1; }
work="$(mktemp -d /tmp/kova-package.XXXXXX)"
trap '[ -n "${KOVA_KEEP_WORK:-}" ] && echo "work folder kept: $work" || rm -rf "$work"' EXIT
MSI_WIN="Z:${DIST//\//\\}\\$PACKAGE"

# Places, Windows and Linux side. Spaces in every folder the package is given.
HOST_WIN='C:\KOVA Host Dir'
HOST="$C/KOVA Host Dir"
SKF_WIN='C:\SKF Driver Dir'
SKF="$C/SKF Driver Dir"
MONITOR_DIR="$C/Program Files (x86)/KOVA/Monitor"
MONITOR_WIN='C:\Program Files (x86)\KOVA\Monitor\KOVAWsSvrMonitor.exe'
SYSTEM64="$C/windows/system32"
EVENTS_WIN='C:\kova-core.events'
EVENTS="$C/kova-core.events"
MONITOR_KEY='HKLM\SYSTEM\CurrentControlSet\Services\KOVAWsSvrMonitor'
REMEMBER_KEY='HKLM\SOFTWARE\KOVA\Client Components'
SOURCES_KEY='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application'
POLICY_KEY='HKLM\SOFTWARE\Policies\KOVA\WebSocket'
PARAMETERS_KEY="$MONITOR_KEY\Parameters"

win() { timeout 120 "$WINE" "$@" 2>/dev/null </dev/null | tr -d '\r'; }
state_of() { win sc query "$1" | awk '/STATE/ {print $3}'; }
registration() { win reg query "$MONITOR_KEY" | grep -v '^$' | sort; }
# reg.exe says "Unable to find" on standard output: its exit code tells.
exists_key() { timeout 120 "$WINE" reg query "$1" >/dev/null 2>&1 </dev/null; }
# An Event Log source's registration: its message file (expandable) is FILE, its types are
# error, warning and information.
check_source() { # WHAT SOURCE FILE
  local values
  values="$(win reg query "$SOURCES_KEY\\$2" | awk 'NF >= 3 {$1 = $1; print}')"
  grep -qixF "EventMessageFile REG_EXPAND_SZ $3" <<<"$values" ||
    fail "$1: source $2 does not name $3: $values"
  grep -qxF "TypesSupported REG_DWORD 0x7" <<<"$values" || fail "$1: source $2 types: $values"
}
# The log policy's value as reg.exe shows it ("REG_DWORD 0x0"), empty when there is none.
policy_value() { win reg query "$POLICY_KEY" /v LogBodies | awk '$1 == "LogBodies" {print $2, $3}'; }
# The probe period as reg.exe shows it ("REG_DWORD 0x2d"), empty when there is none.
# A monitor setting under its service's Parameters key as reg.exe shows it ("REG_DWORD 0x2d"),
# empty when there is none.
parameter_value() { win reg query "$PARAMETERS_KEY" /v "$1" | awk -v name="$1" '$1 == name {print $2, $3}'; }
# A monitor setting's package property, one case a line on standard input: "name|argument|value
# expected" (no argument, and no value, when empty). Each installs the Monitor feature with it,
# reads the value back, sees the monitor run, and removes the package: nothing may be left, also
# with a second setting put there by hand.
install_setting_cases() { # PREFIX VALUE-NAME
  local name arg want got args
  while IFS='|' read -r name arg want; do
    [ -n "$name" ] || continue
    args=()
    [ -z "$arg" ] || args=("$arg")
    msi "$1-$name" /i "$MONITOR_MSI_WIN" ADDLOCAL=Monitor "${args[@]}"
    expect_exit 0 "$name: install"
    got="$(parameter_value "$2")"
    [ "$got" = "$want" ] || fail "$name: $2 is '${got:-no value}', expected '${want:-no value}'"
    wait_state KOVAWsSvrMonitor 4 20 || fail "$name: the monitor does not run (state $(state_of KOVAWsSvrMonitor))"
    win reg add "$PARAMETERS_KEY" /v ProbeTimeoutSeconds /t REG_DWORD /d 2 /f >/dev/null
    msi "$1-$name-remove" /x "$MONITOR_MSI_WIN"
    expect_exit 0 "$name: removal"
    check_all_removed "$name: removal"
  done
}
# Bad values of a monitor setting's property, one "name|argument" a line: refused, nothing
# installed. (Wine's msiexec /qn does not write a launch condition's message to the log, so only
# the refusal is checked.)
refused_setting_cases() { # PREFIX
  local name arg
  while IFS='|' read -r name arg; do
    [ -n "$name" ] || continue
    msi "$1-refuse-$name" /i "$MONITOR_MSI_WIN" ADDLOCAL=Monitor "$arg"
    [ "$MSI_EXIT" = 1603 ] || fail "$name: msiexec exit ${MSI_EXIT:-none}, expected 1603"
    installed "$MONITOR_MSI_CODE" && fail "$name: the product is registered as installed"
    [ -z "$(state_of KOVAWsSvrMonitor)" ] || fail "$name: the monitor was registered"
    exists_key "$PARAMETERS_KEY" && fail "$name: the monitor's settings were written"
  done
}
# After a run: the setting is WANT ("REG_DWORD 0x0"), else the check named WHAT fails.
expect_parameter() { # WHAT VALUE-NAME WANT
  local got
  got="$(parameter_value "$2")"
  [ "$got" = "$3" ] || fail "$1: $2 is '${got:-no value}', expected '$3'"
}
count_events() { [ -f "$EVENTS" ] && grep -c " $1\$" <(tr -d '\r' <"$EVENTS") || echo 0; }
wait_state() { # NAME STATE SECONDS
  local deadline=$(($(date +%s) + $3))
  until [ "$(state_of "$1")" = "$2" ]; do
    [ "$(date +%s)" -ge "$deadline" ] && return 1
    sleep 0.3
  done
}

# msi NAME ARGS...: runs msiexec with ARGS (each one word of its command line; a blank in a
# NAME=value makes it NAME="value", elsewhere the word is quoted) and a verbose log
# $work/NAME.log; MSI_EXIT is its exit code, MSI_SECONDS its duration. The command line goes to
# cmd in a variable, untouched (Wine would escape its quotes as \" when given as an argument),
# and cmd hands on the whole exit code (Wine's own exit status is cut to 8 bits).
msi() {
  local name="$1" line="" a begin
  shift
  for a in "$@"; do
    case "$a" in
      [A-Z]*=*" "*) line+=" ${a%%=*}=\"${a#*=}\"" ;;
      *" "*) line+=" \"$a\"" ;;
      *) line+=" $a" ;;
    esac
  done
  begin=$(date +%s%N)
  MSI_EXIT="$(KOVA_MSI_LINE="$line /qn /l*v Z:${work//\//\\}\\$name.log" timeout 300 "$WINE" cmd /v:on /c \
    'start /wait msiexec %KOVA_MSI_LINE% & echo msi-exit=!ERRORLEVEL!' 2>/dev/null </dev/null |
    tr -d '\r' | sed -n 's/.*msi-exit=//p')"
  MSI_SECONDS="$(awk -v a="$begin" -v b="$(date +%s%N)" 'BEGIN {printf "%.1f", (b - a) / 1e9}')"
  echo "msiexec$line: exit ${MSI_EXIT:-none} after $MSI_SECONDS s"
}
# The installer's log as text: UTF-16 when it begins with its byte-order mark, else 8-bit.
log_text() {
  if [ "$(head -c 2 "$work/$1.log" | od -An -tx1 | tr -d ' ')" = fffe ]; then
    iconv -f UTF-16LE -t UTF-8 "$work/$1.log"
  else
    cat "$work/$1.log"
  fi | tr -d '\r'
}
expect_exit() { # WANT WHAT
  [ "$MSI_EXIT" = "$1" ] || fail "$2: msiexec exit ${MSI_EXIT:-none}, expected $1"
}

product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" {print $2}'; }
installed() { exists_key "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1"; }

# Back to a prefix without any of it: products, services, folders, values.
cleanup() {
  local code
  for code in "$(product_code "$DIST/$PACKAGE")" ${UPGRADE_CODE:-}; do
    installed "$code" && msi cleanup-remove /x "$code" >/dev/null
  done
  for service in KOVAWsSvrMonitor KOVAWsCoreSvr KovaSameDisplayName; do
    if [ -n "$(state_of "$service")" ]; then
      win sc stop "$service" >/dev/null
      wait_state "$service" 1 15
      win sc delete "$service" >/dev/null
    fi
  done
  rm -rf "$HOST" "$SKF" "$C/Program Files (x86)/KOVA" "$C/Manual Monitor" "$EVENTS" "$C/Open Parent" "$C/Other Folder" \
    "$SYSTEM64/tvr6142_q8207_x64.gmd" "$SYSTEM64/tvr6142_q8207_gm.dll"
  win reg delete 'HKLM\SOFTWARE\KOVA' /f >/dev/null
  win reg delete 'HKLM\SOFTWARE\Policies\KOVA' /f >/dev/null
}

# The host service: the stand-in program in a folder with a blank, registered with a quoted
# path and arguments, and started; the SKF driver in its folder.
setup_host() {
  mkdir -p "$HOST"
  cp "$KOVA_CORE_DOUBLE" "$HOST/KOVAWsCoreSvr.exe"
  win sc create KOVAWsCoreSvr binPath= "\"$HOST_WIN\\KOVAWsCoreSvr.exe\" --events $EVENTS_WIN" >/dev/null
  win sc start KOVAWsCoreSvr >/dev/null
  wait_state KOVAWsCoreSvr 4 60 || fail "set-up: the stand-in host service does not run (state $(state_of KOVAWsCoreSvr))"
}
setup_driver() {
  mkdir -p "$SKF"
  printf 'stand-in driver\n' >"$SKF/tvr6142_q8207_x64.gmd"
}

# What -install itself registers for the monitor at the package's path: the reference.
reference_registration() {
  mkdir -p "$MONITOR_DIR"
  cp "$DIST/KOVAWsSvrMonitor.exe" "$MONITOR_DIR/"
  win "$MONITOR_WIN" -install >/dev/null
  registration >"$work/reference.reg"
  win "$MONITOR_WIN" -remove >/dev/null
  rm -rf "$C/Program Files (x86)/KOVA"
  grep -q 'ImagePath' "$work/reference.reg" || fail "set-up: -install registered nothing"
}

# The set-up of the cases that install everything: the monitor can run, its reference
# registration, a host service and a driver.
setup_all() {
  needs_monitor
  reference_registration
  setup_host
  setup_driver
}

check_files_installed() { # WHAT
  cmp -s "$DIST/KOVAWsSvrMonitor.exe" "$MONITOR_DIR/KOVAWsSvrMonitor.exe" || fail "$1: the monitor is not the shipped file"
  cmp -s "$DIST/kova_websocket.dll" "$HOST/kova_websocket.dll" || fail "$1: the plug-in is not in the host's folder"
  cmp -s "$DIST/tvr6142_q8207_gm.dll" "$SKF/tvr6142_q8207_gm.dll" || fail "$1: the shim is not beside the driver"
}
check_monitor_registered() { # WHAT
  registration >"$work/now.reg"
  diff -u "$work/reference.reg" "$work/now.reg" >"$work/reg.diff" ||
    fail "$1: the monitor's registration differs from the one -install writes: $(cat "$work/reg.diff")"
  grep -qF "\"$MONITOR_WIN\"" "$work/now.reg" || fail "$1: image path not quoted: $(grep ImagePath "$work/now.reg")"
  wait_state KOVAWsSvrMonitor 4 20 || fail "$1: the monitor service does not run (state $(state_of KOVAWsSvrMonitor))"
  check_source "$1" KOVAWsSvrMonitor "$MONITOR_WIN"
  check_source "$1" kova_websocket "$HOST_WIN\\kova_websocket.dll"
}
# After removal: the log folder, the host service, its folder and the driver stay; nothing of
# the package does.
check_all_removed() { # WHAT
  [ ! -e "$MONITOR_DIR/KOVAWsSvrMonitor.exe" ] || fail "$1: the monitor's file is left"
  [ ! -e "$C/Program Files (x86)/KOVA" ] || fail "$1: the KOVA folder is left: $(ls -R "$C/Program Files (x86)/KOVA")"
  [ ! -e "$HOST/kova_websocket.dll" ] || fail "$1: the plug-in is left"
  [ ! -e "$SKF/tvr6142_q8207_gm.dll" ] || fail "$1: the shim is left"
  [ -z "$(state_of KOVAWsSvrMonitor)" ] || fail "$1: the monitor service is still registered"
  exists_key "$REMEMBER_KEY" && fail "$1: $REMEMBER_KEY is left"
  [ -z "$(policy_value)" ] || fail "$1: the policy value LogBodies is left: $(policy_value)"
  exists_key "$PARAMETERS_KEY" && fail "$1: the monitor's settings are left: $(win reg query "$PARAMETERS_KEY")"
  for source in KOVAWsSvrMonitor kova_websocket; do
    exists_key "$SOURCES_KEY\\$source" && fail "$1: the Event Log source $source is left"
  done
  [ -z "$(ls "$C/windows/Installer" 2>/dev/null | grep -i '\.msi$')" ] ||
    fail "$1: a cached package is left: $(ls "$C/windows/Installer")"
}

# The package whose monitor can run here, for the cases that need the monitor but are about
# the package's tables: the shipped one where the (32-bit) monitor runs, else one built by
# build-msi.sh from the same source and files with the monitor's x86-64 twin in place of the
# shipped monitor (same version, so same product code). Sets MONITOR_MSI_WIN, MONITOR_MSI_CODE.
monitor_package() {
  local probe files="$work/twin-files"
  if probe="$(bash "$KOVA_SOURCE_DIR/cmake/probe-32bit.sh")"; then
    MONITOR_MSI_WIN="$MSI_WIN"
    MONITOR_MSI_CODE="$(product_code "$DIST/$PACKAGE")"
    return
  fi
  echo "note: this machine cannot run 32-bit programs (${probe#no: }): installing a package of the same source with the monitor's x86-64 twin"
  mkdir -p "$files"
  cp "$DIST/kova_websocket.dll" "$DIST/tvr6142_q8207_gm.dll" "$files/"
  cp "$KOVA_MONITOR_TWIN" "$files/KOVAWsSvrMonitor.exe"
  (cd "$work" && msiinfo extract "$DIST/$PACKAGE" Binary.SetupActions >kova_setup_actions.dll) ||
    fail "cannot take the custom actions out of $PACKAGE"
  local version
  version="$(msiinfo export "$DIST/$PACKAGE" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" {print $2}')"
  bash "$KOVA_SOURCE_DIR/cmake/build-msi.sh" "$work/twin.msi" "$files" "$work/kova_setup_actions.dll" \
    "$version" "$(date +%s)" || fail "build-msi.sh could not build the package with the twin"
  MONITOR_MSI_WIN="Z:${work//\//\\}\\twin.msi"
  MONITOR_MSI_CODE="$(product_code "$work/twin.msi")"
}

# A package of the next version, from the same files (or, with CHANGED, with a byte more at
# the end of the plug-in and the shim, so that the old and the new files tell apart) and the
# same custom actions.
build_upgrade() { # [CHANGED]
  local version next files="$DIST"
  if [ "${1:-}" = CHANGED ]; then
    files="$work/next-files"
    mkdir -p "$files"
    cp "$DIST/KOVAWsSvrMonitor.exe" "$DIST/kova_websocket.dll" "$DIST/tvr6142_q8207_gm.dll" "$files/"
    printf 'X' >>"$files/kova_websocket.dll"
    printf 'X' >>"$files/tvr6142_q8207_gm.dll"
  fi
  version="$(msiinfo export "$DIST/$PACKAGE" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" {print $2}')"
  next="${version%.*}.$((${version##*.} + 1))"
  (cd "$work" && msiinfo extract "$DIST/$PACKAGE" Binary.SetupActions >kova_setup_actions.dll) ||
    fail "cannot take the custom actions out of $PACKAGE"
  UPGRADE="$work/kova-client-components-$next-x64.msi"
  bash "$KOVA_SOURCE_DIR/cmake/build-msi.sh" "$UPGRADE" "$files" "$work/kova_setup_actions.dll" \
    "$next" "$(date +%s)" || fail "build-msi.sh could not build version $next"
  UPGRADE_WIN="Z:${UPGRADE//\//\\}"
  UPGRADE_CODE="$(product_code "$UPGRADE")"
  NEXT_VERSION="$next"
}
# Makes the next version fail once its files are in: a deferred step (as the local system, as
# the package's own) whose program exits with 1, after InstallFiles and before the monitor is
# registered.
break_upgrade() {
  msibuild "$UPGRADE" -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('KovaTestFails', 3106, 'TARGETDIR', 'cmd.exe /c exit 1')" &&
    msibuild "$UPGRADE" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('KovaTestFails', 4500)" ||
    fail "cannot add the failing step to $UPGRADE"
}
# After a failed upgrade: the old version is installed and the new one is not.
check_old_version_kept() { # WHAT
  installed "$(product_code "$DIST/$PACKAGE")" || fail "$1: the old version is no longer registered as installed"
  installed "$UPGRADE_CODE" && fail "$1: version $NEXT_VERSION is registered as installed"
  win reg query "$REMEMBER_KEY" /v HostDir | grep -qF "$HOST_WIN\\" ||
    fail "$1: the remembered host folder is gone: $(win reg query "$REMEMBER_KEY")"
}

cleanup

case "$CASE" in
  install_remove)
    # Everything, with the host found through its registered (quoted, argument-bearing) path,
    # and removed again.
    setup_all
    msi install /i "$MSI_WIN" "SKFDIR=$SKF_WIN"
    expect_exit 0 "install"
    echo "figure: install took $MSI_SECONDS s"
    check_files_installed "install"
    check_monitor_registered "install"
    grep -q 'HOSTDIR = C:\\KOVA Host Dir\\ (from KOVAWsCoreSvr' <(log_text install) ||
      fail "install: the log does not say HOSTDIR came from the host's image path"
    wait_state KOVAWsCoreSvr 4 20 || fail "install: the host does not run again"
    [ "$(count_events stopped)" = 1 ] || fail "install: the host was stopped $(count_events stopped) times, expected once (its plug-in changed)"
    msi remove /x "$MSI_WIN"
    expect_exit 0 "removal"
    echo "figure: removal took $MSI_SECONDS s"
    check_all_removed "removal"
    [ -f "$HOST/KOVAWsCoreSvr.exe" ] && [ -f "$SKF/tvr6142_q8207_x64.gmd" ] ||
      fail "removal: the host's program or the driver went too"
    wait_state KOVAWsCoreSvr 4 20 || fail "removal: the host service does not run again (state $(state_of KOVAWsCoreSvr))"
    ;;

  reinstall_repair)
    # The same package again changes nothing; a repair puts back deleted files without a reboot,
    # the monitor's own file included.
    setup_all
    msi install /i "$MSI_WIN" "SKFDIR=$SKF_WIN"
    expect_exit 0 "install"
    msi again /i "$MSI_WIN" "SKFDIR=$SKF_WIN"
    expect_exit 0 "the same package again"
    check_files_installed "the same package again"
    check_monitor_registered "the same package again"
    rm -f "$HOST/kova_websocket.dll" "$SKF/tvr6142_q8207_gm.dll" "$MONITOR_DIR/KOVAWsSvrMonitor.exe"
    # What /fa does (every file copied again). Wine 8's msiexec does not carry out /f itself: it
    # answers 1605 for a package and leaves a product code "not implemented".
    msi repair /i "$MSI_WIN" REINSTALL=ALL REINSTALLMODE=amus
    expect_exit 0 "repair (REINSTALL=ALL REINSTALLMODE=amus)"
    echo "figure: repair took $MSI_SECONDS s"
    check_files_installed "repair"
    check_monitor_registered "repair"
    wait_state KOVAWsCoreSvr 4 20 || fail "repair: the host does not run"
    ;;

  upgrade_downgrade)
    # A higher version replaces the files while the host runs, without a reboot; the lower one
    # is then refused and changes nothing.
    setup_all
    build_upgrade
    msi install /i "$MSI_WIN" "SKFDIR=$SKF_WIN"
    expect_exit 0 "install"
    wait_state KOVAWsSvrMonitor 4 20 || fail "install: the monitor does not run"
    stops_before="$(count_events stopped)"
    msi upgrade /i "$UPGRADE_WIN"
    expect_exit 0 "upgrade to $NEXT_VERSION (3010 would ask for a reboot)"
    echo "figure: upgrade took $MSI_SECONDS s"
    installed "$UPGRADE_CODE" || fail "upgrade: version $NEXT_VERSION is not registered as installed"
    installed "$(product_code "$DIST/$PACKAGE")" && fail "upgrade: the old version is still registered"
    check_files_installed "upgrade"
    check_monitor_registered "upgrade"
    grep -q 'SKFDIR = C:\\SKF Driver Dir\\' <(log_text upgrade) ||
      fail "upgrade: SKFDIR was not found again without being given"
    wait_state KOVAWsCoreSvr 4 20 || fail "upgrade: the host does not run again"
    [ "$(count_events stopped)" -gt "$stops_before" ] || fail "upgrade: the host was not stopped while its plug-in was replaced"
    msi downgrade /i "$MSI_WIN" "SKFDIR=$SKF_WIN"
    [ "$MSI_EXIT" != 0 ] || fail "downgrade: the lower version was installed"
    grep -qF "KOVA: a newer version of KOVA client components ($NEXT_VERSION) is already installed; this package" <(log_text downgrade) ||
      fail "downgrade: the log does not say why it was refused"
    installed "$UPGRADE_CODE" || fail "downgrade: version $NEXT_VERSION is no longer installed"
    check_files_installed "after the refused downgrade"
    check_monitor_registered "after the refused downgrade"
    msi remove /x "$UPGRADE_WIN"
    expect_exit 0 "removal of $NEXT_VERSION"
    check_all_removed "removal of $NEXT_VERSION"
    ;;

  refusals)
    # Each bad input: a refusal whose message names what to give, and nothing installed.
    # name | properties | what the log must say
    while IFS='|' read -r name props says; do
      [ -n "$name" ] || continue
      cleanup
      setup_driver
      read -ra args <<<"$props"
      msi "refuse-$name" /i "$MSI_WIN" "${args[@]}"
      [ "$MSI_EXIT" = 1603 ] || fail "$name: msiexec exit ${MSI_EXIT:-none}, expected 1603"
      grep -qF -- "$says" <(log_text "refuse-$name") || fail "$name: the log does not say '$says'"
      installed "$(product_code "$DIST/$PACKAGE")" && fail "$name: the product is registered as installed"
      [ -z "$(find "$C" -name kova_websocket.dll -o -name tvr6142_q8207_gm.dll -o -name KOVAWsSvrMonitor.exe | head -1)" ] ||
        fail "$name: files were installed: $(find "$C" -name kova_websocket.dll -o -name tvr6142_q8207_gm.dll -o -name KOVAWsSvrMonitor.exe)"
      [ -z "$(state_of KOVAWsSvrMonitor)" ] || fail "$name: the monitor was registered"
    done <<'CASES'
no-host|ADDLOCAL=Plugin|KOVAWsCoreSvr is not registered and HOSTDIR is not given
host-dir-missing|ADDLOCAL=Plugin HOSTDIR=C:\No_Such_Folder|HOSTDIR "C:\No_Such_Folder\" is no existing folder
skf-dir-without-driver|ADDLOCAL=Shim SKFDIR=C:\windows|SKFDIR "C:\windows\" holds no tvr6142_q8207_x64.gmd
no-driver-anywhere|ADDLOCAL=Shim|SKFDIR is not given and the 64-bit system folder holds no tvr6142_q8207_x64.gmd
all-features-no-host|SKFDIR=C:\windows\system32|HOSTDIR is not given
CASES
    ;;

  features)
    # Each feature alone where its folder is known; the others stay out. The shim goes to the
    # 64-bit system folder when the driver is there and SKFDIR is not given.
    printf 'stand-in driver\n' >"$SYSTEM64/tvr6142_q8207_x64.gmd"
    msi shim /i "$MSI_WIN" ADDLOCAL=Shim
    expect_exit 0 "the shim alone"
    cmp -s "$DIST/tvr6142_q8207_gm.dll" "$SYSTEM64/tvr6142_q8207_gm.dll" ||
      fail "the shim alone: not in the 64-bit system folder beside the driver"
    [ -z "$(find "$C" -name kova_websocket.dll -o -name KOVAWsSvrMonitor.exe | head -1)" ] ||
      fail "the shim alone: other files were installed"
    [ -z "$(state_of KOVAWsSvrMonitor)" ] || fail "the shim alone: the monitor was registered"
    for source in KOVAWsSvrMonitor kova_websocket; do
      exists_key "$SOURCES_KEY\\$source" && fail "the shim alone: the Event Log source $source was registered"
    done
    msi shim-remove /x "$MSI_WIN"
    expect_exit 0 "removal of the shim"
    [ ! -e "$SYSTEM64/tvr6142_q8207_gm.dll" ] || fail "removal of the shim: the shim is left"
    [ -f "$SYSTEM64/tvr6142_q8207_x64.gmd" ] || fail "removal of the shim: the driver went too"
    # The plug-in alone into a folder given with HOSTDIR (no host registered at all).
    mkdir -p "$HOST"
    msi plugin /i "$MSI_WIN" ADDLOCAL=Plugin "HOSTDIR=$HOST_WIN"
    expect_exit 0 "the plug-in alone"
    cmp -s "$DIST/kova_websocket.dll" "$HOST/kova_websocket.dll" || fail "the plug-in alone: not in HOSTDIR"
    [ -z "$(state_of KOVAWsSvrMonitor)" ] || fail "the plug-in alone: the monitor was registered"
    check_source "the plug-in alone" kova_websocket "$HOST_WIN\\kova_websocket.dll"
    exists_key "$SOURCES_KEY\\KOVAWsSvrMonitor" && fail "the plug-in alone: the monitor's Event Log source was registered"
    msi plugin-remove /x "$MSI_WIN"
    expect_exit 0 "removal of the plug-in"
    check_all_removed "removal of the plug-in"
    ;;

  monitor_registered_by_hand)
    # A registration made by hand with -install: from another folder it is refused and kept; from
    # the package's own path it is adopted, and removal takes it away. Never two, never none.
    needs_monitor
    setup_driver
    mkdir -p "$C/Manual Monitor"
    cp "$DIST/KOVAWsSvrMonitor.exe" "$C/Manual Monitor/"
    win 'C:\Manual Monitor\KOVAWsSvrMonitor.exe' -install >/dev/null
    registration >"$work/manual.reg"
    msi other-path /i "$MSI_WIN" ADDLOCAL=Monitor
    [ "$MSI_EXIT" = 1603 ] || fail "registered from another folder: msiexec exit ${MSI_EXIT:-none}, expected 1603"
    grep -qF 'the service KOVAWsSvrMonitor is already registered, for "C:\Manual Monitor\KOVAWsSvrMonitor.exe"' <(log_text other-path) ||
      fail "registered from another folder: the log does not name the registration"
    registration | diff -q "$work/manual.reg" - >/dev/null || fail "registered from another folder: the registration changed"
    [ ! -e "$MONITOR_DIR/KOVAWsSvrMonitor.exe" ] || fail "registered from another folder: the monitor was installed"
    win 'C:\Manual Monitor\KOVAWsSvrMonitor.exe' -remove >/dev/null

    reference_registration
    mkdir -p "$MONITOR_DIR"
    cp "$DIST/KOVAWsSvrMonitor.exe" "$MONITOR_DIR/"
    win "$MONITOR_WIN" -install >/dev/null
    win "$MONITOR_WIN" -start >/dev/null
    msi adopt /i "$MSI_WIN" ADDLOCAL=Monitor
    expect_exit 0 "registered by hand at the package's path"
    grep -q 'adopting the registration of KOVAWsSvrMonitor' <(log_text adopt) || fail "adopt: the log does not say so"
    check_monitor_registered "adopt"
    # Every service of the prefix (Wine's sc lists none with "state= all").
    [ "$(win reg query 'HKLM\SYSTEM\CurrentControlSet\Services' /s | grep -ci 'ImagePath.*KOVAWsSvrMonitor\.exe')" = 1 ] ||
      fail "adopt: not exactly one service runs KOVAWsSvrMonitor.exe"
    msi adopt-remove /x "$MSI_WIN"
    expect_exit 0 "removal after adopting"
    check_all_removed "removal after adopting"
    ;;

  rollback)
    # A failure after the files are in and the host was stopped: the monitor's -install fails
    # (another service holds its display name). Everything goes back: no files, no
    # registration, the host running again.
    needs_monitor
    setup_host
    setup_driver
    win sc create KovaSameDisplayName binPath= 'C:\windows\system32\notepad.exe' DisplayName= KOVAWsSvrMonitor >/dev/null
    msi rollback /i "$MSI_WIN" "SKFDIR=$SKF_WIN"
    # Windows reports a failed deferred action as 1603, Wine 8 as 1627 (function failed).
    [ "$MSI_EXIT" = 1603 ] || [ "$MSI_EXIT" = 1627 ] ||
      fail "failing install: msiexec exit ${MSI_EXIT:-none}, expected 1603 (or Wine's 1627)"
    grep -q 'MonitorInstall' <(log_text rollback) || fail "failing install: the log does not show the failing step"
    [ "$(count_events stopped)" -ge 1 ] || fail "failing install: the host was never stopped (the failure came too early to show a rollback)"
    installed "$(product_code "$DIST/$PACKAGE")" && fail "failing install: the product is registered as installed"
    check_all_removed "rollback"
    wait_state KOVAWsCoreSvr 4 20 || fail "rollback: the host does not run again (state $(state_of KOVAWsCoreSvr))"
    ;;

  upgrade_plugin_shim)
    # A higher version over the plug-in and the shim alone (no monitor: this case runs where
    # 32-bit programs cannot) with the host running: the new files replace the old ones in the
    # remembered folders, only the new version is registered, and the host runs again.
    setup_host
    setup_driver
    build_upgrade CHANGED
    msi install /i "$MSI_WIN" ADDLOCAL=Plugin,Shim "SKFDIR=$SKF_WIN"
    expect_exit 0 "install"
    msi upgrade /i "$UPGRADE_WIN"
    expect_exit 0 "upgrade to $NEXT_VERSION"
    installed "$UPGRADE_CODE" || fail "upgrade: version $NEXT_VERSION is not registered as installed"
    installed "$(product_code "$DIST/$PACKAGE")" && fail "upgrade: the old version is still registered"
    cmp -s "$work/next-files/kova_websocket.dll" "$HOST/kova_websocket.dll" || fail "upgrade: the plug-in is not the new one"
    cmp -s "$work/next-files/tvr6142_q8207_gm.dll" "$SKF/tvr6142_q8207_gm.dll" || fail "upgrade: the shim is not the new one"
    wait_state KOVAWsCoreSvr 4 20 || fail "upgrade: the host does not run again (state $(state_of KOVAWsCoreSvr))"
    msi remove-new /x "$UPGRADE_WIN"
    expect_exit 0 "removal of $NEXT_VERSION"
    check_all_removed "removal of $NEXT_VERSION"
    ;;

  failed_upgrade_keeps_old)
    # A next version that fails after its files are in, over a working install of the plug-in
    # and the shim with the host running: the old version stays installed, with its own files,
    # its remembered folders, and the host running again.
    needs_transactional_upgrade
    setup_host
    setup_driver
    build_upgrade CHANGED
    break_upgrade
    msi install /i "$MSI_WIN" ADDLOCAL=Plugin,Shim "SKFDIR=$SKF_WIN"
    expect_exit 0 "install"
    msi failed-upgrade /i "$UPGRADE_WIN"
    [ "$MSI_EXIT" = 1603 ] || [ "$MSI_EXIT" = 1627 ] ||
      fail "failing upgrade: msiexec exit ${MSI_EXIT:-none}, expected 1603 (or Wine's 1627)"
    grep -q 'KovaTestFails' <(log_text failed-upgrade) || fail "failing upgrade: the log does not show the failing step"
    check_old_version_kept "failing upgrade"
    cmp -s "$DIST/kova_websocket.dll" "$HOST/kova_websocket.dll" || fail "failing upgrade: the old plug-in is not back"
    cmp -s "$DIST/tvr6142_q8207_gm.dll" "$SKF/tvr6142_q8207_gm.dll" || fail "failing upgrade: the old shim is not back"
    wait_state KOVAWsCoreSvr 4 20 || fail "failing upgrade: the host does not run again (state $(state_of KOVAWsCoreSvr))"
    # The old version still works as installed: its removal takes everything away.
    msi remove-old /x "$MSI_WIN"
    expect_exit 0 "removal of the old version after the failed upgrade"
    check_all_removed "removal of the old version after the failed upgrade"
    ;;

  failed_upgrade_keeps_monitor)
    # The same with the monitor installed and running: its file, its registration (the one
    # -install writes) and its service are back, and so is the host.
    needs_transactional_upgrade
    setup_all
    build_upgrade CHANGED
    break_upgrade
    msi install /i "$MSI_WIN" "SKFDIR=$SKF_WIN"
    expect_exit 0 "install"
    wait_state KOVAWsSvrMonitor 4 20 || fail "install: the monitor does not run"
    msi failed-upgrade /i "$UPGRADE_WIN"
    [ "$MSI_EXIT" = 1603 ] || [ "$MSI_EXIT" = 1627 ] ||
      fail "failing upgrade: msiexec exit ${MSI_EXIT:-none}, expected 1603 (or Wine's 1627)"
    check_old_version_kept "failing upgrade"
    check_files_installed "failing upgrade"
    check_monitor_registered "failing upgrade"
    wait_state KOVAWsCoreSvr 4 20 || fail "failing upgrade: the host does not run again (state $(state_of KOVAWsCoreSvr))"
    ;;

  upgrade_in_transaction)
    # The removal of an older version runs inside the installation's transaction, before
    # anything of the new version changes the machine, so that a rollback restores it.
    sequence_of() { msiinfo export "$DIST/$PACKAGE" InstallExecuteSequence | tr -d '\r' | awk -F'\t' -v a="$1" '$1 == a {print $3}'; }
    removal="$(sequence_of RemoveExistingProducts)"
    [ -n "$removal" ] || fail "RemoveExistingProducts is not sequenced"
    [ "${removal:-0}" -gt "$(sequence_of InstallInitialize)" ] && [ "${removal:-0}" -lt "$(sequence_of InstallFinalize)" ] ||
      fail "RemoveExistingProducts ($removal) lies outside InstallInitialize ($(sequence_of InstallInitialize)) .. InstallFinalize ($(sequence_of InstallFinalize))"
    for action in KovaJudgeHostDir KovaJudgeSkfDir KovaStopMonitor KovaRemoveMonitor KovaStopHost ProcessComponents \
      RemoveRegistryValues RemoveFiles InstallFiles WriteRegistryValues MonitorInstall RegisterProduct; do
      at="$(sequence_of "$action")"
      [ -n "$at" ] || { fail "$action is not sequenced"; continue; }
      [ "${removal:-0}" -lt "$at" ] || fail "RemoveExistingProducts ($removal) comes after $action ($at)"
    done
    ;;

  unsafe_folders)
    # A folder that other accounts can change, or one above it that they can take over, is
    # refused before anything changes: the message names the property, the folder and the
    # account; nothing is installed and the host keeps running. (Wine reads a folder of mode
    # o+w as Everyone, S-1-1-0, with write and delete rights.)
    setup_host
    setup_driver
    refused() { # NAME SAYS ARGS...
      local name="$1" says="$2"
      shift 2
      msi "unsafe-$name" /i "$MSI_WIN" "$@"
      [ "$MSI_EXIT" = 1603 ] || [ "$MSI_EXIT" = 1627 ] ||
        fail "$name: msiexec exit ${MSI_EXIT:-none}, expected 1603 (or Wine's 1627)"
      grep -qF -- "$says" <(log_text "unsafe-$name") || fail "$name: the log does not say '$says'"
      grep -qF -- "account S-1-1-0 may use rights" <(log_text "unsafe-$name") || fail "$name: the log does not name the account"
      installed "$(product_code "$DIST/$PACKAGE")" && fail "$name: the product is registered as installed"
      [ -z "$(find "$C" -name kova_websocket.dll -o -name tvr6142_q8207_gm.dll -o -name KOVAWsSvrMonitor.exe | head -1)" ] ||
        fail "$name: files were installed: $(find "$C" -name kova_websocket.dll -o -name tvr6142_q8207_gm.dll -o -name KOVAWsSvrMonitor.exe)"
      exists_key "$REMEMBER_KEY" && fail "$name: $REMEMBER_KEY was written"
      wait_state KOVAWsCoreSvr 4 20 || fail "$name: the host does not run (state $(state_of KOVAWsCoreSvr))"
    }
    chmod o+w "$HOST"
    refused host-dir "HOSTDIR \"$HOST_WIN\\\" is refused: $HOST_WIN: account S-1-1-0" \
      ADDLOCAL=Plugin "HOSTDIR=$HOST_WIN"
    chmod o-w "$HOST"
    chmod o+w "$SKF"
    refused skf-dir "SKFDIR \"$SKF_WIN\\\" is refused: $SKF_WIN: account S-1-1-0" \
      ADDLOCAL=Shim "SKFDIR=$SKF_WIN"
    chmod o-w "$SKF"
    # The folder itself is closed, the one above it is open: the plug-in's folder could be
    # renamed away and replaced.
    mkdir -p "$C/Open Parent/Host"
    chmod o+w "$C/Open Parent"
    refused folder-above "HOSTDIR \"C:\Open Parent\Host\\\" is refused: C:\Open Parent: account S-1-1-0" \
      ADDLOCAL=Plugin 'HOSTDIR=C:\Open Parent\Host'
    rm -rf "$C/Open Parent"
    # The same folder, closed, is taken.
    msi safe /i "$MSI_WIN" ADDLOCAL=Plugin,Shim "HOSTDIR=$HOST_WIN" "SKFDIR=$SKF_WIN"
    expect_exit 0 "closed folders"
    grep -qF "HOSTDIR \"$HOST_WIN\\\": only trusted accounts can change it" <(log_text safe) || fail "closed folders: the log does not say HOSTDIR was judged"
    cmp -s "$DIST/kova_websocket.dll" "$HOST/kova_websocket.dll" || fail "closed folders: the plug-in is not in the host's folder"
    cmp -s "$DIST/tvr6142_q8207_gm.dll" "$SKF/tvr6142_q8207_gm.dll" || fail "closed folders: the shim is not beside the driver"
    ;;

  repair_by_admin_takes_folders)
    # A repair by an administrator that gives another HOSTDIR and SKFDIR takes them (the run's
    # facts reach the choice: Installed, AdminUser, Privileged). A repair by anyone else cannot
    # be run here: Wine's msiexec runs every user as an administrator and sets AdminUser and
    # Privileged after reading the command line; that decision is covered by the unit test
    # (test_setup_paths, ChooseFolderTest).
    setup_host
    setup_driver
    other='C:\Other Folder'
    mkdir -p "$C/Other Folder"
    printf 'stand-in driver\n' >"$C/Other Folder/tvr6142_q8207_x64.gmd"
    msi install /i "$MSI_WIN" ADDLOCAL=Plugin,Shim "SKFDIR=$SKF_WIN"
    expect_exit 0 "install"
    msi admin-repair /i "$MSI_WIN" REINSTALL=ALL REINSTALLMODE=amus "HOSTDIR=$other" "SKFDIR=$other"
    expect_exit 0 "repair by an administrator"
    grep -qF 'given on the command line is ignored' <(log_text admin-repair) && fail "repair by an administrator: a given folder was ignored"
    for property in HOSTDIR SKFDIR; do
      grep -qF "KOVA: $property = $other\\ (from $property as given)" <(log_text admin-repair) ||
        fail "repair by an administrator: the log does not say $property was taken as given"
    done
    cmp -s "$DIST/kova_websocket.dll" "$C/Other Folder/kova_websocket.dll" || fail "repair by an administrator: the plug-in is not in the given folder"
    cmp -s "$DIST/tvr6142_q8207_gm.dll" "$C/Other Folder/tvr6142_q8207_gm.dll" || fail "repair by an administrator: the shim is not in the given folder"
    msi remove /x "$MSI_WIN"
    expect_exit 0 "removal"
    ;;

  log_bodies)
    # LOGBODIES writes the plug-in's policy in the 64-bit view, and only when given; a value
    # other than 1 is written as 0 (bodies off); removal takes the value away. Needs no monitor.
    # HKLM\SOFTWARE\Policies is one key for both views (in Wine too), so the view shows only in
    # the package: the component is a 64-bit one.
    attributes="$(msiinfo export "$DIST/$PACKAGE" Component | tr -d '\r' | awk -F'\t' '$1 == "LogBodiesPolicy" {print $4}')"
    [ $((${attributes:-0} & 256)) = 256 ] || fail "the policy's component is not a 64-bit one (attributes '$attributes')"
    # name | LOGBODIES argument (none when empty) | the value expected
    while IFS='|' read -r name arg want; do
      [ -n "$name" ] || continue
      # A removal takes the emptied folder away.
      mkdir -p "$HOST"
      args=()
      [ -z "$arg" ] || args=("$arg")
      msi "logbodies-$name" /i "$MSI_WIN" ADDLOCAL=Plugin "HOSTDIR=$HOST_WIN" "${args[@]}"
      expect_exit 0 "$name: install"
      got="$(policy_value)"
      [ "$got" = "$want" ] || fail "$name: LogBodies is '${got:-no value}', expected '${want:-no value}'"
      msi "logbodies-$name-remove" /x "$MSI_WIN"
      expect_exit 0 "$name: removal"
      check_all_removed "$name: removal"
    done <<'CASES'
not-given||
given-empty|LOGBODIES=|
on|LOGBODIES=1|REG_DWORD 0x1
off|LOGBODIES=0|REG_DWORD 0x0
other-number|LOGBODIES=2|REG_DWORD 0x0
word|LOGBODIES=yes|REG_DWORD 0x0
CASES
    # A repair that is not given LOGBODIES keeps the value; an upgrade given it again keeps it.
    # The host's folder holds its program, so that the old version's removal leaves it.
    mkdir -p "$HOST"
    printf 'stand-in host\n' >"$HOST/KOVAWsCoreSvr.exe"
    build_upgrade
    msi logbodies-keep /i "$MSI_WIN" ADDLOCAL=Plugin "HOSTDIR=$HOST_WIN" LOGBODIES=0
    expect_exit 0 "install with LOGBODIES=0"
    msi logbodies-repair /i "$MSI_WIN" REINSTALL=ALL REINSTALLMODE=amus
    expect_exit 0 "repair"
    got="$(policy_value)"
    [ "$got" = "REG_DWORD 0x0" ] || fail "repair: LogBodies is '${got:-no value}', expected 'REG_DWORD 0x0'"
    msi logbodies-upgrade /i "$UPGRADE_WIN" ADDLOCAL=Plugin LOGBODIES=0
    expect_exit 0 "upgrade to $NEXT_VERSION with LOGBODIES=0"
    got="$(policy_value)"
    [ "$got" = "REG_DWORD 0x0" ] || fail "upgrade: LogBodies is '${got:-no value}', expected 'REG_DWORD 0x0'"
    msi logbodies-upgrade-remove /x "$UPGRADE_WIN"
    expect_exit 0 "removal of $NEXT_VERSION"
    check_all_removed "removal of $NEXT_VERSION"
    ;;

  probe_period)
    # PROBEPERIOD writes the monitor's ProbePeriodSeconds under its service's Parameters key, and
    # only when given; removal takes the key away, also with a value set there by hand. A value
    # that is not a whole number from 0 to 32767 is refused before anything is installed. The
    # monitor must run: where the shipped (32-bit) one cannot, a package of the same source and
    # files with the monitor's x86-64 twin in its place is installed instead, and the output
    # says so.
    monitor_package
    install_setting_cases probe ProbePeriodSeconds <<'CASES'
not-given||
off|PROBEPERIOD=0|REG_DWORD 0x0
default|PROBEPERIOD=10|REG_DWORD 0xa
longer|PROBEPERIOD=45|REG_DWORD 0x2d
largest|PROBEPERIOD=32767|REG_DWORD 0x7fff
CASES
    # A repair that is not given PROBEPERIOD keeps the value; one given it takes the new value.
    msi probe-keep /i "$MONITOR_MSI_WIN" ADDLOCAL=Monitor PROBEPERIOD=45
    expect_exit 0 "install with PROBEPERIOD=45"
    msi probe-repair /i "$MONITOR_MSI_WIN" REINSTALL=ALL REINSTALLMODE=amus
    expect_exit 0 "repair"
    expect_parameter repair ProbePeriodSeconds "REG_DWORD 0x2d"
    msi probe-repair-given /i "$MONITOR_MSI_WIN" REINSTALL=ALL REINSTALLMODE=amus PROBEPERIOD=0
    expect_exit 0 "repair with PROBEPERIOD=0"
    expect_parameter "repair with PROBEPERIOD=0" ProbePeriodSeconds "REG_DWORD 0x0"
    msi probe-keep-remove /x "$MONITOR_MSI_WIN"
    expect_exit 0 "removal after the repairs"
    check_all_removed "removal after the repairs"
    # Bad values. (Wine reads a number beyond 32 bits as a wrapped one, where Windows Installer
    # compares it as a text and refuses it; such a value is left out here.)
    refused_setting_cases probe <<'CASES'
word|PROBEPERIOD=ten
negative|PROBEPERIOD=-1
too-large|PROBEPERIOD=32768
fraction|PROBEPERIOD=2.5
CASES
    ;;

  restart_backoff)
    # RESTARTBACKOFF writes the monitor's RestartBackoff under its service's Parameters key, and
    # only when given; removal takes it away with the key. A value other than 0 or 1 is refused
    # before anything is installed. The monitor must run (see probe_period).
    monitor_package
    install_setting_cases backoff RestartBackoff <<'CASES'
not-given||
off|RESTARTBACKOFF=0|REG_DWORD 0x0
on|RESTARTBACKOFF=1|REG_DWORD 0x1
CASES
    # A repair that is not given RESTARTBACKOFF keeps the value.
    msi backoff-keep /i "$MONITOR_MSI_WIN" ADDLOCAL=Monitor RESTARTBACKOFF=0
    expect_exit 0 "install with RESTARTBACKOFF=0"
    msi backoff-repair /i "$MONITOR_MSI_WIN" REINSTALL=ALL REINSTALLMODE=amus
    expect_exit 0 "repair"
    expect_parameter repair RestartBackoff "REG_DWORD 0x0"
    msi backoff-keep-remove /x "$MONITOR_MSI_WIN"
    expect_exit 0 "removal after the repair"
    check_all_removed "removal after the repair"
    # Bad values.
    refused_setting_cases backoff <<'CASES'
two|RESTARTBACKOFF=2
word|RESTARTBACKOFF=yes
negative|RESTARTBACKOFF=-1
fraction|RESTARTBACKOFF=0.5
CASES
    ;;

  *)
    echo "unknown case $CASE"
    exit 2
    ;;
esac
finish
