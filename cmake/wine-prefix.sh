#!/bin/bash
# Creates a Wine prefix for the tests (once) and starts its persistent wineserver:
# wineboot, one full shutdown so that a single services.exe remains, then one persistent
# wineserver detached from the caller's output (CTest would otherwise wait for it).
#   KOVA_WINE_LOADER  the Wine loader (default wine64; /usr/lib/wine/wine makes a prefix that
#                     runs 32- and 64-bit programs alike)
set -u
PREFIX="$1"
LOADER="${KOVA_WINE_LOADER:-/usr/lib/wine/wine64}"
export WINEPREFIX="$PREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL="${KOVA_WINE_LOCALE:-zh_CN.UTF-8}"
mkdir -p "$PREFIX"
if [ ! -f "$PREFIX/system.reg" ]; then
  "$LOADER" wineboot -i >/dev/null 2>&1 </dev/null
  /usr/lib/wine/wineserver -w
fi
# The server forks into the background once its socket is ready and the parent returns then:
# waiting for that (no '&') means the wineboot below can never start a second, short-lived
# server of its own, which would go away under a later test's start.
setsid /usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null
# This wineboot starts the prefix's services.exe, whose debug channels and error output every
# service inherits: the Event Log records a service reports (Wine's ReportEventW prints their
# strings on the eventlog channel, warnings as warn and errors as err, after a fixme line of
# the advapi channel with the record's ID) go to C:\eventlog-channel.txt, which tests read.
WINEDEBUG=-all,err+module,fixme+advapi,warn+eventlog,err+eventlog \
  "$LOADER" wineboot >/dev/null 2>>"$PREFIX/drive_c/eventlog-channel.txt" </dev/null
touch "$PREFIX/.kova-ready"
