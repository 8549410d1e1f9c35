#!/usr/bin/env bash
# Builds the Debian packages of envobench (envobench and re300-sim in /usr/bin,
# their manual pages and bash completions) with the CMake workflow presets
# package-amd64 and package-arm64 (cross-built), and lints each with lintian.
# The .deb files land in build-pkg/. Installs what is missing (as root).
#
#   scripts/package.sh [ARCH...]     (default: amd64 arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
arches=("$@")
((${#arches[@]})) || arches=(amd64 arm64)

bash scripts/setup.sh
source scripts/lib/packages.sh
ensure_packages package dpkg-dev lintian
for arch in "${arches[@]}"; do
  [ "$arch" = amd64 ] || [ "$arch" = "$(dpkg --print-architecture)" ] || bash scripts/setup-arm64.sh
done
bash scripts/check-manpage.sh

out=build-pkg
for arch in "${arches[@]}"; do
  rm -f "$out"/envobench_*_"$arch".deb
  cmake --workflow --preset "package-$arch"
done

# Debian's own check: no error and no warning. Overrides, each with its
# reason, would live in the package; there are none.
status=0
for arch in "${arches[@]}"; do
  deb=$(ls "$out"/envobench_*_"$arch".deb)
  echo "$deb"
  dpkg-deb --field "$deb" Package Version Architecture Depends | sed 's/^/  /'
  if ! report=$(lintian --fail-on none --tag-display-limit 0 "$deb" 2>&1); then
    echo "$report" >&2
    echo "package: lintian failed on $deb" >&2
    status=1
    continue
  fi
  tags=$(grep -E '^[EW]: ' <<<"$report" || true)
  if [ -n "$tags" ]; then
    echo "$tags" >&2
    echo "package: lintian reports errors or warnings on $deb" >&2
    status=1
  else
    echo "  lintian: no error, no warning"
  fi
done
exit "$status"
