#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package build/package/veltrin-auth_<version>_<arch>.deb
# from the built program (CPack), then checks it as Debian and software centres do: desktop-file-validate,
# appstreamcli validate and lintian. An error fails; lintian's warnings are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

cpack --config build/CPackConfig.cmake -B build/package
setting() { sed -n "s/^set($1 \"\(.*\)\")\$/\1/p" build/CPackConfig.cmake; }
deb=build/package/veltrin-auth_$(setting CPACK_PACKAGE_VERSION)_$(setting CPACK_DEBIAN_PACKAGE_ARCHITECTURE).deb

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/veltrin-auth.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/app.veltrin.auth.metainfo.xml"
lintian --fail-on error "$deb"

echo "Made $deb ($(dpkg-deb --field "$deb" Installed-Size) KiB installed)."
echo "Install it with: sudo apt install ./$deb"
