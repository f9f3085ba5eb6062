#!/bin/bash
# Signing test: makes a throw-away CA and code-signing certificate (a PKCS#12 file) in a
# temporary folder, signs a copy of dist/ with cmake/sign-dist.sh (the three files, then the
# MSI package, as build.sh does) and checks each file with `osslsigncode verify` against that CA. Bad inputs - a wrong password, a missing or corrupt
# PKCS#12 file, half the settings, a file that cannot be signed - must each end with a clear
# message and a non-zero exit, and leave the copy byte-identical (never a half-signed set).
# Nothing it makes outlives the run.
# Usage: check_signing.sh DIST_DIR SOURCE_DIR
set -u
DIST="$1"
SIGN="$2/cmake/sign-dist.sh"
FILES=(kova_websocket.dll tvr6142_q8207_gm.dll KOVAWsSvrMonitor.exe)
tmp="$(mktemp -d /tmp/kova-signing.XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
unset KOVA_SIGN_PFX KOVA_SIGN_PASSWORD KOVA_SIGN_TIMESTAMP_URL

for f in "${FILES[@]}"; do
  [ -f "$DIST/$f" ] || { echo "FAIL: $DIST/$f missing (dist/ is made by bash build.sh)"; exit 1; }
done
PACKAGE="$(cd "$DIST" && ls *.msi 2>/dev/null)"
[ "$(grep -c . <<<"$PACKAGE")" = 1 ] || { echo "FAIL: dist/ holds not one MSI package but: ${PACKAGE:-none}"; exit 1; }

# make_ca NAME: a self-signed CA in $tmp/NAME-ca.{key,pem}.
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=KOVA test CA $1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$tmp/$1-ca.key" -out "$tmp/$1-ca.pem" 2>"$tmp/openssl.log"
}
# The code-signing certificate, issued by the first CA, with its key in a PKCS#12 file.
password="test-$RANDOM-$RANDOM"
if ! make_ca signing || ! make_ca other ||
  ! openssl req -newkey rsa:2048 -nodes -subj "/CN=KOVA test code signing" \
    -keyout "$tmp/signer.key" -out "$tmp/signer.csr" 2>>"$tmp/openssl.log" ||
  ! printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
    extendedKeyUsage=codeSigning >"$tmp/signer.ext" ||
  ! openssl x509 -req -in "$tmp/signer.csr" -CA "$tmp/signing-ca.pem" -CAkey "$tmp/signing-ca.key" \
    -CAcreateserial -days 2 -extfile "$tmp/signer.ext" -out "$tmp/signer.pem" 2>>"$tmp/openssl.log" ||
  ! openssl pkcs12 -export -inkey "$tmp/signer.key" -in "$tmp/signer.pem" -name "KOVA test" \
    -passout "pass:$password" -out "$tmp/signer.pfx" 2>>"$tmp/openssl.log"; then
  echo "FAIL: openssl could not make the test certificate:"
  sed 's/^/    /' "$tmp/openssl.log"
  exit 1
fi
head -c 3000 /dev/urandom >"$tmp/corrupt.pfx"

# fresh_copy: $tmp/dist as a copy of dist/, and the checksums of its files before signing.
fresh_copy() {
  rm -rf "$tmp/dist"
  cp -a "$DIST" "$tmp/dist"
  (cd "$tmp/dist" && sha256sum "${FILES[@]}" "$PACKAGE" >"$tmp/before.sums")
}
# What sign-dist.sh is given after DIST: nothing (the three files) or the package.
SIGN_ARGS=()
unchanged() { (cd "$tmp/dist" && sha256sum --quiet -c "$tmp/before.sums" >/dev/null 2>&1); }

# expect_refusal WHAT MESSAGE_PATTERN [VAR=VALUE...]: sign-dist.sh with these settings must
# exit non-zero, say MESSAGE_PATTERN, and leave the copy as it was.
expect_refusal() {
  local what="$1" pattern="$2" out rc
  shift 2
  out="$(env "$@" bash "$SIGN" "$tmp/dist" "${SIGN_ARGS[@]}" 2>&1)"
  rc=$?
  if [ "$rc" -eq 0 ]; then
    fail "$what: signing succeeded"
  elif ! grep -qE "$pattern" <<<"$out"; then
    fail "$what: exit $rc without a message matching '$pattern'; it said: $out"
  else
    echo "refused $what (exit $rc): $(head -1 <<<"$out")"
  fi
  unchanged || fail "$what: the files in the copy changed"
  [ -z "$(find "$tmp" -maxdepth 1 -name '.kova-sign.*')" ] || fail "$what: left its work folder behind"
}

fresh_copy
expect_refusal "a wrong password" "signing kova_websocket.dll failed" \
  KOVA_SIGN_PFX="$tmp/signer.pfx" KOVA_SIGN_PASSWORD="wrong-$password"
expect_refusal "a missing PKCS#12 file" "cannot read the PKCS#12 file" \
  KOVA_SIGN_PFX="$tmp/no-such.pfx" KOVA_SIGN_PASSWORD="$password"
expect_refusal "a corrupt PKCS#12 file" "signing kova_websocket.dll failed" \
  KOVA_SIGN_PFX="$tmp/corrupt.pfx" KOVA_SIGN_PASSWORD="$password"
expect_refusal "a PKCS#12 file without its password" "KOVA_SIGN_PASSWORD is not" \
  KOVA_SIGN_PFX="$tmp/signer.pfx"
# The last file cannot be signed (it is no PE file): the first two, signed by then, must not
# reach the copy either.
printf 'not a program\n' >"$tmp/dist/KOVAWsSvrMonitor.exe"
(cd "$tmp/dist" && sha256sum "${FILES[@]}" "$PACKAGE" >"$tmp/before.sums")
expect_refusal "a set whose last file cannot be signed" "signing KOVAWsSvrMonitor.exe failed" \
  KOVA_SIGN_PFX="$tmp/signer.pfx" KOVA_SIGN_PASSWORD="$password"

# Without settings: one line, success, nothing signed.
fresh_copy
out="$(bash "$SIGN" "$tmp/dist" 2>&1)" || fail "unsigned build: sign-dist.sh failed: $out"
[ "$(grep -c . <<<"$out")" = 1 ] && grep -q '^unsigned: ' <<<"$out" ||
  fail "unsigned build: expected one line 'unsigned: ...', got: $out"
unchanged || fail "unsigned build: the files changed"

# Signing.
fresh_copy
for f in "${FILES[@]}"; do
  x86_64-w64-mingw32-objdump -f "$tmp/dist/$f" | grep 'file format' >"$tmp/$f.format"
  x86_64-w64-mingw32-windres -i "$tmp/dist/$f" -O rc >"$tmp/$f.rc" 2>&1
done
if ! out="$(KOVA_SIGN_PFX="$tmp/signer.pfx" KOVA_SIGN_PASSWORD="$password" bash "$SIGN" "$tmp/dist" 2>&1)"; then
  fail "signing with the right password failed: $out"
else
  echo "$out"
fi
# -ignore-cdp (do not fetch the certificate's revocation list) exists from osslsigncode 2.6 on;
# Debian 12 ships 2.5, which fetches nothing anyway.
verify_opts=()
osslsigncode verify --help 2>&1 | grep -q -- '-ignore-cdp' && verify_opts+=(-ignore-cdp)
for f in "${FILES[@]}"; do
  file="$tmp/dist/$f"
  before=$failures
  out="$(osslsigncode verify -CAfile "$tmp/signing-ca.pem" "${verify_opts[@]}" -in "$file" 2>&1)" ||
    fail "$f: does not verify against the test CA: $(tail -3 <<<"$out")"
  grep -q 'Signature verification: ok' <<<"$out" || fail "$f: verify did not report 'Signature verification: ok'"
  grep -qi 'Message digest algorithm *: *SHA256' <<<"$out" || fail "$f: not signed with SHA-256: $(grep -i 'digest algorithm' <<<"$out")"
  # The signature is checked, not just present: another CA does not vouch for it.
  osslsigncode verify -CAfile "$tmp/other-ca.pem" "${verify_opts[@]}" -in "$file" >/dev/null 2>&1 &&
    fail "$f: verifies against a CA that did not issue its certificate"
  # Signing adds the signature and nothing else: machine and version resource read back.
  cmp -s "$tmp/$f.format" <(x86_64-w64-mingw32-objdump -f "$file" | grep 'file format') ||
    fail "$f: PE format changed by signing"
  cmp -s "$tmp/$f.rc" <(x86_64-w64-mingw32-windres -i "$file" -O rc 2>&1) ||
    fail "$f: version resource reads back differently after signing"
  grep -q 'VERSIONINFO' "$tmp/$f.rc" || fail "$f: no version resource to compare"
  [ "$(sha256sum <"$file")" != "$(grep " $f\$" "$tmp/before.sums" | cut -d' ' -f1)  -" ] ||
    fail "$f: unchanged by signing"
  [ "$failures" = "$before" ] && echo "verified $f against the test CA"
done

# The package, signed on its own after the files it holds, as build.sh does.
fresh_copy
package="$tmp/dist/$PACKAGE"
before_sum="$(sha256sum <"$package")"
SIGN_ARGS=("$PACKAGE")
expect_refusal "the package with a wrong password" "signing $PACKAGE failed" \
  KOVA_SIGN_PFX="$tmp/signer.pfx" KOVA_SIGN_PASSWORD="wrong-$password"
if ! out="$(KOVA_SIGN_PFX="$tmp/signer.pfx" KOVA_SIGN_PASSWORD="$password" bash "$SIGN" "$tmp/dist" "$PACKAGE" 2>&1)"; then
  fail "signing the package failed: $out"
else
  echo "$out"
  out="$(osslsigncode verify -CAfile "$tmp/signing-ca.pem" "${verify_opts[@]}" -in "$package" 2>&1)" ||
    fail "$PACKAGE: does not verify against the test CA: $(tail -3 <<<"$out")"
  grep -q 'Signature verification: ok' <<<"$out" || fail "$PACKAGE: verify did not report 'Signature verification: ok'"
  osslsigncode verify -CAfile "$tmp/other-ca.pem" "${verify_opts[@]}" -in "$package" >/dev/null 2>&1 &&
    fail "$PACKAGE: verifies against a CA that did not issue its certificate"
  [ "$(sha256sum <"$package")" != "$before_sum" ] || fail "$PACKAGE: unchanged by signing"
  # Still a package that lists its tables: signing added a stream and changed nothing else.
  msiinfo export "$package" Property | grep -q '^ProductVersion' || fail "$PACKAGE: no longer readable after signing"
  echo "verified $PACKAGE against the test CA"
fi

if [ "$failures" -ne 0 ]; then
  echo "signing check: $failures failure(s)"
  exit 1
fi
echo "signing check: all three files and the package signed and verified; every bad input refused, copy unchanged"
