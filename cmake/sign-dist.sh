#!/bin/bash
# Signs shipped files in DIST with Authenticode (SHA-256) through osslsigncode: the three
# deliverables, or the FILEs named (the package is signed once it is built), when
#   KOVA_SIGN_PFX            names a PKCS#12 file holding the code-signing certificate and key
#   KOVA_SIGN_PASSWORD       its password (may be empty, but must be set)
#   KOVA_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamp server
# Without KOVA_SIGN_PFX and KOVA_SIGN_PASSWORD it says so in one line and signs nothing.
# All or none: each file is signed into a temporary copy, and DIST changes only once all of
# them are signed. Any failure exits non-zero with the reason and leaves DIST as it was.
# Usage: sign-dist.sh DIST [FILE...]
set -euo pipefail
dist="${1:?usage: sign-dist.sh DIST [FILE...]}"
shift
files=(kova_websocket.dll tvr6142_q8207_gm.dll KOVAWsSvrMonitor.exe)
[ "$#" -eq 0 ] || files=("$@")

fail() {
  echo "sign: $*" >&2
  exit 1
}

if [ -z "${KOVA_SIGN_PFX:-}" ] && [ -z "${KOVA_SIGN_PASSWORD+set}" ]; then
  echo "unsigned: KOVA_SIGN_PFX and KOVA_SIGN_PASSWORD are not set, ${files[*]} in $dist not signed"
  exit 0
fi
[ -n "${KOVA_SIGN_PFX:-}" ] || fail "KOVA_SIGN_PASSWORD is set but KOVA_SIGN_PFX is not"
[ -n "${KOVA_SIGN_PASSWORD+set}" ] || fail "KOVA_SIGN_PFX is set but KOVA_SIGN_PASSWORD is not"
[ -f "$KOVA_SIGN_PFX" ] && [ -r "$KOVA_SIGN_PFX" ] || fail "cannot read the PKCS#12 file $KOVA_SIGN_PFX"
command -v osslsigncode >/dev/null || fail "osslsigncode is missing (run cmake/install-prereqs.sh)"
for f in "${files[@]}"; do
  [ -f "$dist/$f" ] || fail "$dist/$f is missing, nothing signed"
done

# Beside DIST, so that the signed copies replace the files by renaming on the same file system.
work="$(mktemp -d "$(dirname "$dist")/.kova-sign.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The password goes to osslsigncode in a file only this user can read, not on its command line.
(umask 077 && printf '%s' "$KOVA_SIGN_PASSWORD" >"$work/password")
timestamp=()
if [ -n "${KOVA_SIGN_TIMESTAMP_URL:-}" ]; then
  timestamp=(-ts "$KOVA_SIGN_TIMESTAMP_URL")
fi
for f in "${files[@]}"; do
  if ! out="$(osslsigncode sign -pkcs12 "$KOVA_SIGN_PFX" -readpass "$work/password" -h sha256 \
    -n "KOVA client components" "${timestamp[@]}" -in "$dist/$f" -out "$work/$f" 2>&1)"; then
    fail "signing $f failed, nothing in $dist was changed; osslsigncode said:
$(sed 's/^/    /' <<<"$out")"
  fi
done
for f in "${files[@]}"; do
  chmod --reference="$dist/$f" "$work/$f"
  mv -f "$work/$f" "$dist/$f"
done
echo "signed: ${files[*]} (Authenticode, SHA-256${KOVA_SIGN_TIMESTAMP_URL:+, time stamp from $KOVA_SIGN_TIMESTAMP_URL})"
