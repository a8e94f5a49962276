#!/usr/bin/env bash
# Installs the Debian packages that one entry point needs, when any is missing:
#     setup.sh run     building and running the Linux program and its demo (scripts/run.sh)
#     setup.sh test    everything that scripts/test.sh builds and tests: the above, the test tools,
#                      the Windows toolchain with Wine and the archive's deb-src entry, and the
#                      virtual machine that carries the real USB MIDI path
# Without the rights to install, it names exactly what is missing and stops.
set -euo pipefail

group="${1:-test}"

run_packages=(
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev
    libpng-dev libjpeg-dev zlib1g-dev
    libsystemd-dev
)

test_packages=(
    libgtest-dev srecord
    dbus-daemon python3-dbusmock
    clang libclang-rt-14-dev
    xvfb xauth xdotool imagemagick fonts-dejavu-core
    dpkg-dev desktop-file-utils appstream lintian
)

# Installed without the packages these recommend, which are a desktop's (Wine) or a server's
# (qemu) worth: the Windows build (scripts/build-windows.sh) with its tests under Wine, and the
# virtual machine of scripts/test-linux-usb.sh, with the desktop's sound servers and MIDI bridges
# that its checks start beside the updater (PipeWire with WirePlumber, JACK with a2jmidid).
lean_test_packages=(
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
    wine wine64 fonts-wine nsis icoutils
    qemu-system-x86 qemu-system-data busybox-static kmod
    pipewire pipewire-bin wireplumber jackd2 a2jmidid
)

case "$group" in
    run) packages=("${run_packages[@]}"); lean_packages=(); wants_sources=0 ;;
    test) packages=("${run_packages[@]}" "${test_packages[@]}"); lean_packages=("${lean_test_packages[@]}"); wants_sources=1 ;;
    *) echo "Usage: $0 run|test" >&2; exit 2 ;;
esac

# The folder of apt's configuration; a test of this script points it elsewhere.
apt_folder="${HALVORN_APT_FOLDER:-/etc/apt}"

# The Windows build compiles libpng and libjpeg from Debian's own source packages
# (scripts/build-windows.sh), which apt-get source finds only with a deb-src entry for the
# archive the binary packages come from: the same archive, suites and keys.
source_list="$apt_folder/sources.list.d/halvorn-deb-src.sources"
source_entry=""
source_entry_file=""
if [ $wants_sources -eq 1 ] \
   && ! grep -rqs '^Types:.*deb-src\|^deb-src ' "$apt_folder/sources.list" "$apt_folder/sources.list.d/"; then
    for list in "$apt_folder"/sources.list.d/*.sources; do
        [ -f "$list" ] || continue
        if grep -q '^Types: *deb *$' "$list" && grep -q '^URIs:.*debian' "$list"; then
            source_entry+="$(sed 's/^Types: *deb *$/Types: deb-src/' "$list")"$'\n\n'
        fi
    done
    source_entry_file="$source_list"
    if [ -z "$source_entry" ] && [ -f "$apt_folder/sources.list" ]; then
        source_entry="$(sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' "$apt_folder/sources.list")"
        source_entry_file="$source_list.list"
    fi
    if [ -z "$source_entry" ]; then
        echo "No deb-src entry for Debian's archive, and no Debian archive among apt's sources to make one" >&2
        echo "from: add a deb-src entry for the archive that the packages come from (apt-get source)." >&2
        exit 1
    fi
fi

is_installed()
{
    dpkg-query -W -f='${Status}' "$1" 2> /dev/null | grep -q "install ok installed"
}

missing=()
for package in "${packages[@]}"; do
    is_installed "$package" || missing+=("$package")
done

missing_lean=()
for package in "${lean_packages[@]}"; do
    is_installed "$package" || missing_lean+=("$package")
done

[ ${#missing[@]} -eq 0 ] && [ ${#missing_lean[@]} -eq 0 ] && [ -z "$source_entry" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo > /dev/null && sudo -n true 2> /dev/null; then
    as_root=(sudo)
else
    echo "This user cannot install packages (not root, and sudo asks for a password). As root:" >&2
    if [ -n "$source_entry" ]; then
        echo "  - add the archive's deb-src entry (for apt-get source), $source_entry_file:" >&2
        printf '%s\n' "$source_entry" | sed '/^$/d; s/^/        /' >&2
    fi
    if [ ${#missing[@]} -gt 0 ] || [ ${#missing_lean[@]} -gt 0 ]; then
        echo "  - sudo apt-get update" >&2
    fi
    [ ${#missing[@]} -eq 0 ] || echo "  - sudo apt-get install -y ${missing[*]}" >&2
    [ ${#missing_lean[@]} -eq 0 ] || echo "  - sudo apt-get install -y --no-install-recommends ${missing_lean[*]}" >&2
    exit 1
fi

if [ -n "$source_entry" ]; then
    echo "Adding the archive's deb-src entry: $source_entry_file"
    printf '%s\n' "$source_entry" | "${as_root[@]}" tee "$source_entry_file" > /dev/null
fi

[ ${#missing[@]} -eq 0 ] && [ ${#missing_lean[@]} -eq 0 ] || echo "Installing: ${missing[*]} ${missing_lean[*]}"
apt_get=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)
"${apt_get[@]}" update -qq
[ ${#missing[@]} -eq 0 ] || "${apt_get[@]}" install -y -qq "${missing[@]}"
[ ${#missing_lean[@]} -eq 0 ] || "${apt_get[@]}" install -y -qq --no-install-recommends "${missing_lean[@]}"
