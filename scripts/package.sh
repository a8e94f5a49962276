#!/usr/bin/env bash
# Builds the Debian package of the updater (build/package/*.deb) and checks what it ships: the
# desktop entry with desktop-file-validate, the AppStream metainfo with its desktop entry and
# icons with appstreamcli, and the package with lintian (which must find no error or warning).
# Usage: package.sh [BUILD FOLDER], build by default.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
folder="${1:-build}"
"$root/scripts/setup.sh" test
"$root/scripts/build.sh" "$folder" "" HalvornFirmwareUpdater HalvornDesktopFiles

output="$root/$folder/package"
rm -f "$output"/*.deb
cpack --config "$root/$folder/CPackConfig.cmake" -B "$output" > /dev/null
deb=("$output"/*.deb)
echo "Package: ${deb[0]}"

contents="$(mktemp -d)"
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "${deb[0]}" "$contents"

echo "--- desktop-file-validate"
desktop-file-validate "$contents"/usr/share/applications/*.desktop && echo "passed"

echo "--- appstreamcli validate-tree"
appstreamcli validate-tree --no-net "$contents"

echo "--- lintian"
status=0
report="$(lintian --display-info --fail-on error,warning "${deb[0]}" 2>&1)" || status=$?
# It runs as root here, on a package that it only reads.
grep -v "running with root privileges" <<< "$report" || true

if [ $status -ne 0 ]; then
    echo "lintian found an error or a warning" >&2
    exit 1
fi

echo "Package checked."
