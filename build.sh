#!/bin/bash
# Builds the deliverables into dist/ (installing the prerequisites first where missing): each
# file stripped of its debug information, which goes to dist/symbols/; signed when a certificate
# is given (cmake/sign-dist.sh); then the MSI package of the three (cmake/build-msi.sh), signed
# the same way; the Group Policy templates (policy/PolicyDefinitions); then dist/SHA256SUMS. Prints, for each deliverable, its file, PE machine and
# number of exports, and the package's file.
#   KOVA_CONFIGURE_ONLY=1  stop once the build trees are configured (nothing built, dist/ kept)
# A build tree configured for another folder (the checkout was moved or copied) is made anew
# here, with one line saying so (cmake/build-tree-home.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
# The tools' output is parsed (objdump's "file format"): their messages in the caller's language
# (demo.sh runs with a Chinese locale for Wine) would not match.
export LC_ALL=C
bash cmake/install-prereqs.sh
bash cmake/build-tree-home.sh build build/dist-i686 build/dist-x64
for preset in dist-i686 dist-x64; do
  cmake --preset "$preset" >/dev/null
done
if [ "${KOVA_CONFIGURE_ONLY:-0}" = 1 ]; then
  echo "build: configured build/dist-i686 and build/dist-x64 (KOVA_CONFIGURE_ONLY=1: nothing built)"
  exit 0
fi
for preset in dist-i686 dist-x64; do
  cmake --build --preset "$preset"
done
deliverables=(build/dist-i686/bin/kova_websocket.dll build/dist-i686/bin/KOVAWsSvrMonitor.exe
  build/dist-x64/bin/tvr6142_q8207_gm.dll)
rm -rf dist
mkdir -p dist
for f in "${deliverables[@]}"; do
  cp "$f" dist/
done
names=()
for f in "${deliverables[@]}"; do
  names+=("$(basename "$f")")
done
(cd dist && bash ../cmake/split-symbols.sh symbols "${names[@]}")
# The Group Policy templates, in the layout of a domain's central store (PolicyDefinitions\).
templates=(PolicyDefinitions/kova.admx PolicyDefinitions/en-US/kova.adml
  PolicyDefinitions/zh-CN/kova.adml)
for t in "${templates[@]}"; do
  mkdir -p "dist/$(dirname "$t")"
  cp "policy/$t" "dist/$t"
done
bash cmake/sign-dist.sh dist
# The package holds the files as they ship (signed, when they are), and is signed itself.
version="$(cat build/dist-x64/project-version.txt)"
package="kova-client-components-$version-x64.msi"
bash cmake/build-msi.sh "dist/$package" dist build/dist-x64/bin/kova_setup_actions.dll "$version" \
  "$(cat build/dist-x64/source-date-epoch.txt)"
bash cmake/sign-dist.sh dist "$package"
# Written last: it lists the files as they ship (signed, when they are).
(cd dist && sha256sum "${names[@]}" "$package" symbols/*.debug "${templates[@]}" >SHA256SUMS)
echo "deliverables in dist/:"
for name in "${names[@]}"; do
  f="dist/$name"
  machine="$(x86_64-w64-mingw32-objdump -f "$f" | sed -n 's/.*file format //p')"
  exports="$(x86_64-w64-mingw32-objdump -p "$f" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
    on && /^[[:space:]]*$/ {on=0} on {n++} END {print n+0}')"
  printf '  %-24s %-12s %3s exports\n' "$name" "$machine" "$exports"
done
echo "package: dist/$package"
echo "Group Policy templates in dist/PolicyDefinitions/"
echo "symbol files in dist/symbols/, checksums in dist/SHA256SUMS"
