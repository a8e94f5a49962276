#!/usr/bin/env bash
# Tries the Debian package on a fresh Debian 12: builds it (package.sh), makes a minimal Debian 12
# system in a chroot with debootstrap, installs the package there with apt-get, starts the
# updater on a virtual display, checks that its window appears, quits it, removes the package
# and checks that the system is as it was before. Needs root and Debian's package mirror.
# Usage: try-package.sh [DISPLAY NUMBER], 95 by default: a free one, on which it starts Xvfb.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
display="${1:-95}"

if [ "$(id -u)" -ne 0 ]; then
    echo "try-package.sh makes a chroot and must run as root." >&2
    exit 1
fi

if [ -e "/tmp/.X11-unix/X$display" ]; then
    echo "Display :$display is in use: give the number of a free one." >&2
    exit 1
fi

"$root/scripts/package.sh" build
deb=("$root"/build/package/*.deb)

command -v debootstrap > /dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap

system="$(mktemp -d /var/tmp/halvorn-fresh-debian.XXXXXX)"
xvfb=""
program=""

cleanup()
{
    [ -n "$program" ] && kill "$program" 2> /dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null || true
    mountpoint -q "$system/tmp/.X11-unix" && umount "$system/tmp/.X11-unix"
    mountpoint -q "$system/proc" && umount "$system/proc"
    # Never into what is still mounted there: the host's display sockets or its processes.
    rm -rf --one-file-system "$system"
}
trap cleanup EXIT

# apt-get's complaint that it has no terminal for its log is left out.
in_system() { chroot "$system" env DEBIAN_FRONTEND=noninteractive "$@" 2> >(grep -v "Can not write log" >&2); }

# Every file and folder outside the package manager's own records, caches and logs.
list_files()
{
    chroot "$system" find / -xdev \( -path /proc -o -path /tmp -o -path /var/cache -o -path /var/log \
                                     -o -path /var/lib/apt -o -path /var/lib/dpkg \) -prune -o -print | sort
}

echo "=== A fresh Debian 12 in $system"
debootstrap --variant=minbase bookworm "$system" http://deb.debian.org/debian > "$system.log" 2>&1 \
    || { cat "$system.log" >&2; exit 1; }
rm -f "$system.log"
chmod 755 "$system"
cp /etc/resolv.conf "$system/etc/resolv.conf"
mount -t proc proc "$system/proc"
in_system apt-get update -qq
list_files > "$system/tmp/before.txt"

echo "=== apt-get install ./$(basename "${deb[0]}")"
cp "${deb[0]}" "$system/tmp/"
in_system apt-get install -y -qq "/tmp/$(basename "${deb[0]}")" > /dev/null
in_system dpkg -L halvorn-firmware-updater > "$system/tmp/package-files.txt"
in_system halvorn-firmware-updater --version

echo "=== Start it on display :$display"
Xvfb ":$display" -screen 0 1280x1024x24 > /dev/null 2>&1 &
xvfb=$!
mkdir -p "$system/tmp/.X11-unix"
for _ in $(seq 50); do [ -S "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done

if ! kill -0 "$xvfb" 2> /dev/null || [ ! -S "/tmp/.X11-unix/X$display" ]; then
    echo "Xvfb did not start on :$display." >&2
    exit 1
fi

mount --bind /tmp/.X11-unix "$system/tmp/.X11-unix"

chroot "$system" env DISPLAY=":$display" halvorn-firmware-updater &
program=$!

# Searched again and again: a search fails outright when a window that it lists goes before
# it has read its name.
window=""
for _ in $(seq 200); do
    window="$(DISPLAY=":$display" xdotool search --name "^Halvorn Firmware Updater$" 2> /dev/null | head -1)" || true
    [ -n "$window" ] && break
    sleep 0.1
done

if [ -z "$window" ]; then
    echo "The window did not appear within 20 seconds." >&2
    exit 1
fi

echo "Window $window: $(DISPLAY=":$display" xdotool getwindowname "$window"), $(DISPLAY=":$display" xdotool getwindowgeometry "$window" | tail -1 | xargs)"

# Ctrl+C, which the framework turns into a quit.
kill -INT "$program"
for _ in $(seq 100); do kill -0 "$program" 2> /dev/null || break; sleep 0.1; done

if kill -0 "$program" 2> /dev/null; then
    echo "The program did not quit within ten seconds." >&2
    exit 1
fi

status=0
wait "$program" || status=$?
program=""

if [ $status -ne 0 ]; then
    echo "The program ended with exit code $status." >&2
    exit 1
fi

echo "It quit with exit code 0."

echo "=== apt-get remove halvorn-firmware-updater"
in_system apt-get remove -y -qq halvorn-firmware-updater > /dev/null
in_system apt-get autoremove -y -qq --purge > /dev/null
list_files > "$system/tmp/after.txt"

left=0
while read -r file; do
    if [ -f "$system$file" ] || [ -L "$system$file" ]; then
        echo "Left behind: $file" >&2
        left=1
    fi
done < "$system/tmp/package-files.txt"

if ! diff "$system/tmp/before.txt" "$system/tmp/after.txt"; then
    echo "The system differs from before the install." >&2
    left=1
fi

[ $left -eq 0 ] && echo "Removed: nothing is left."
exit $left
