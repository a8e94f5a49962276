#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when any is missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libpng-dev libjpeg-dev zlib1g-dev
    libsystemd-dev
    libgtest-dev srecord
    dbus-daemon python3-dbusmock
    clang libclang-rt-14-dev
    xvfb xauth xdotool imagemagick fonts-dejavu-core
    dpkg-dev desktop-file-utils appstream lintian
)

# The Windows build (scripts/build-windows.sh) and its tests under Wine; without the packages
# these recommend, which are a desktop's worth.
windows_packages=(
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
    wine wine64 fonts-wine nsis icoutils
)

# The Windows build compiles libpng and libjpeg from Debian's own source packages
# (scripts/build-windows.sh), which apt-get source finds only with a deb-src entry for the
# archive the binary packages come from.
source_list=/etc/apt/sources.list.d/halvorn-deb-src.sources
needs_sources=0
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    needs_sources=1
fi

is_installed()
{
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
for package in "${packages[@]}"; do
    is_installed "$package" || missing+=("$package")
done

missing_windows=()
for package in "${windows_packages[@]}"; do
    is_installed "$package" || missing_windows+=("$package")
done

[ ${#missing[@]} -eq 0 ] && [ ${#missing_windows[@]} -eq 0 ] && [ $needs_sources -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo > /dev/null && sudo -n true 2> /dev/null; then
    as_root=(sudo)
else
    echo "Some packages are missing. Install them with:" >&2
    echo "    sudo apt-get update && sudo apt-get install -y ${missing[*]} ${missing_windows[*]}" >&2
    [ $needs_sources -eq 1 ] && echo "and add a deb-src entry for the same archive (apt-get source)." >&2
    exit 1
fi

if [ $needs_sources -eq 1 ]; then
    # The same archive, suites and keys as the binary packages.
    for list in /etc/apt/sources.list.d/*.sources; do
        if grep -q '^Types: *deb *$' "$list" && grep -q '^URIs:.*debian' "$list"; then
            sed 's/^Types: *deb *$/Types: deb-src/' "$list"
            echo
        fi
    done | "${as_root[@]}" tee "$source_list" > /dev/null
    if [ ! -s "$source_list" ] && [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list | "${as_root[@]}" tee "$source_list.list" > /dev/null
        "${as_root[@]}" rm -f "$source_list"
    fi
fi

echo "Installing: ${missing[*]} ${missing_windows[*]}"
apt_get=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)
"${apt_get[@]}" update -qq
[ ${#missing[@]} -eq 0 ] || "${apt_get[@]}" install -y -qq "${missing[@]}"
[ ${#missing_windows[@]} -eq 0 ] || "${apt_get[@]}" install -y -qq --no-install-recommends "${missing_windows[@]}"
