#!/usr/bin/env bash
# Runs the checks of tests/linux-usb/check-in-vm.sh through Linux's real USB MIDI stack: Debian's
# own kernel in a virtual machine (qemu, no KVM needed), the controller on a USB gadget
# (dummy_hcd, configfs, usb_f_midi) played by HalvornGadgetController, and on the host side of
# that link the kernel's snd-usb-audio and sequencer, as on a desktop with a real controller.
#     test-linux-usb.sh [BUILD FOLDER]    (build by default; it builds what the checks need)
#
# The machine's root is the host's own, shared read-only over 9p under a RAM overlay, so every
# host program runs inside it; a second, writable share carries the results out. The kernel
# package is fetched with apt-get download and unpacked once per version into a cache shared by
# every checkout (HALVORN_VM_CACHE, by default ~/.cache/halvorn-vm). Bounded by
# HALVORN_VM_TIMEOUT seconds (1500: the checks hold several real-time updates); prints one line
# per failed check and ends with the times.
# HALVORN_VM_CHECK names another script to run inside instead, with the same arguments (for
# example tests/linux-usb/stall-in-vm.sh, which measures a controller that stops reading).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
folder="${1:-build}"
cache="${HALVORN_VM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/halvorn-vm}"
limit="${HALVORN_VM_TIMEOUT:-1500}"

for tool in qemu-system-x86_64 busybox depmod modprobe; do
    if ! PATH="$PATH:/usr/sbin:/sbin" command -v "$tool" > /dev/null; then
        echo "FAILED: $tool is missing: run ./scripts/setup.sh test" >&2
        exit 1
    fi
done
export PATH="$PATH:/usr/sbin:/sbin"

# scripts/test.sh has built them already and builds in that folder meanwhile.
[ -n "${HALVORN_VM_BUILT:-}" ] \
    || "$root/scripts/build.sh" "$folder" "" HalvornGadgetController HalvornSequencerIdentityProbe HalvornFirmwareUpdater

# --- the kernel: the package that linux-image-amd64 depends on, unpacked with its module index
# and the uncompressed image that qemu boots straight through its PVH entry.
kernel_package="$(apt-cache depends linux-image-amd64 | sed -n '/^ *Depends: linux-image-/{s/^ *Depends: //p;q}')"
kernel_version="$(apt-cache policy "$kernel_package" | sed -n 's/^ *Candidate: //p')"
if [ -z "$kernel_package" ] || [ -z "$kernel_version" ] || [ "$kernel_version" = "(none)" ]; then
    echo "FAILED: apt knows no kernel package for linux-image-amd64: run ./scripts/setup.sh test" >&2
    exit 1
fi
kernel="$cache/$kernel_package-$kernel_version"

fetch_kernel()
{
    local work download release offset
    # What a run cut short left behind.
    rm -rf "$cache"/.work.*
    work="$(mktemp -d "$cache/.work.XXXXXX")"
    download="$(mktemp -d)"
    echo "=== VM: fetching $kernel_package $kernel_version"
    (cd "$download" && apt-get download -qq -o APT::Sandbox::User=root "$kernel_package=$kernel_version")
    dpkg-deb -x "$download"/*.deb "$work/root"
    rm -rf "$download"
    release="$(ls "$work/root/lib/modules")"
    # The package ships no module index.
    depmod -b "$work/root" "$release"
    # vmlinuz is a boot stub with the kernel inside as one xz stream.
    offset="$(LC_ALL=C grep -obUaP -m 1 '\xfd7zXZ\x00' "$work/root/boot/vmlinuz-$release" | cut -d: -f1)"
    offset="${offset%%$'\n'*}"
    # xz stops at the stream's end, before the stub's trailer has been read.
    { tail -c "+$((offset + 1))" "$work/root/boot/vmlinuz-$release" || true; } | xz -dc --single-stream > "$work/root/vmlinux"
    echo "$release" > "$work/root/release"
    rm -rf "$kernel.partial"
    mv "$work/root" "$kernel.partial"
    mv "$kernel.partial" "$kernel"
    rm -rf "$work"
}

# Two runs at once share the cache: the first fetches, the other waits and uses it.
mkdir -p "$cache"
exec {cache_lock}> "$cache/.lock"
flock "$cache_lock"
[ -f "$kernel/vmlinux" ] || fetch_kernel
flock -u "$cache_lock"
release="$(cat "$kernel/release")"

# --- the initramfs: static busybox and the modules of the path, each after what it needs.
work="$(mktemp -d)"
results="$work/results"
qemu_pid=""
finish()
{
    if [ -n "$qemu_pid" ]; then
        kill "$qemu_pid" 2> /dev/null || true
        wait "$qemu_pid" 2> /dev/null || true
    fi
    rm -rf "$work"
}
trap finish EXIT
# Stopped from outside (test.sh ending early), the machine goes too.
trap 'exit 143' TERM INT

initramfs="$work/initramfs"
mkdir -p "$initramfs"/{bin,dev,proc,sys,lower,rw,root,modules} "$results"
cp /bin/busybox "$initramfs/bin/busybox"
# Its applet list names busybox itself, which must stay the binary.
for applet in $(/bin/busybox --list); do
    [ "$applet" = busybox ] || ln -s busybox "$initramfs/bin/$applet"
done

# snd-seq-dummy gives the "Midi Through" port of a desktop's sequencer.
modules=(virtio_pci 9pnet_virtio 9p overlay configfs dummy_hcd libcomposite usb_f_midi
         snd-usb-audio snd-hrtimer snd-seq snd-seq-midi snd-seq-dummy)
# The module's path is all of the line after "insmod" up to its file's ending: the cache's path
# may hold spaces, and options may follow it.
for module in "${modules[@]}"; do
    modprobe -d "$kernel" -S "$release" --show-depends "$module"
done | awk '$1 == "insmod" {
    file = substr($0, length("insmod ") + 1)
    if (match(file, /\.ko(\.(xz|zst|gz))?( |$)/)) {
        file = substr(file, 1, RSTART + RLENGTH - 1)
        sub(/ $/, "", file)
        if (! seen[file]++) print file
    }
}' | while read -r file; do
    cp "$file" "$initramfs/modules/"
    basename "$file" >> "$initramfs/modules/order"
done

cat > "$initramfs/init" <<'INIT'
#!/bin/busybox sh
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in $(cat /modules/order); do
    # Two device controllers, so that two controllers can be plugged in at once.
    case "$module" in
        dummy_hcd.*) options="num=2" ;;
        *) options="" ;;
    esac
    insmod "/modules/$module" $options || echo "FAILED: insmod $module"
done

options=trans=virtio,version=9p2000.L,msize=262144
mount -t 9p -o "$options,cache=loose,ro" hostroot /lower
mount -t tmpfs -o size=512m tmpfs /rw
mkdir -p /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work /root
mkdir -p /root/halvorn-results
mount -t 9p -o "$options" results /root/halvorn-results
mount -t proc proc /root/proc
mount -t sysfs sys /root/sys
mount -t configfs configfs /root/sys/kernel/config
mount -t devtmpfs dev /root/dev
# /tmp stays the overlay's, writable in RAM: a checkout under the host's /tmp must stay visible.
mount -t tmpfs tmpfs /root/run
# As on Debian: the system's folder for lock files, where every user may create one.
mkdir -m 1777 /root/run/lock

echo "$(cut -d' ' -f1 /proc/uptime)" > /root/halvorn-results/booted
chroot /root /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    /bin/bash /halvorn-results/run.sh > /root/halvorn-results/check.log 2>&1
echo $? > /root/halvorn-results/status
echo "$(cut -d' ' -f1 /proc/uptime)" > /root/halvorn-results/finished
sync
poweroff -f
INIT
chmod +x "$initramfs/init"
(cd "$initramfs" && find . | /bin/busybox cpio -o -H newc 2> /dev/null | gzip -1) > "$work/initramfs.gz"

# What the machine runs, as root, in the host's root.
cat > "$results/run.sh" <<RUN
exec "${HALVORN_VM_CHECK:-$root/tests/linux-usb/check-in-vm.sh}" "$root" "$root/$folder" /halvorn-results
RUN

# --- the machine: two cores under TCG, no firmware but qboot, the serial console to a file.
echo "=== VM: Debian's kernel $release, the real USB MIDI path (at most $limit s)"
start=$(date +%s%N)
timeout "$limit" qemu-system-x86_64 -machine pc,accel=tcg -smp 2 -m 1024 -nodefaults -display none \
    -monitor none -serial "file:$work/console.log" -no-reboot \
    -bios /usr/share/qemu/qboot.rom -kernel "$kernel/vmlinux" -initrd "$work/initramfs.gz" \
    -append "console=ttyS0 panic=-1 quiet" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev local,id=results,path="$results",security_model=none \
    -device virtio-9p-pci,fsdev=results,mount_tag=results &
qemu_pid=$!
status=0
wait "$qemu_pid" || status=$?
qemu_pid=""
total_ms=$((($(date +%s%N) - start) / 1000000))

cat "$results/check.log" 2> /dev/null || true
grep '^FAILED' "$work/console.log" || true
if [ $status -eq 124 ]; then
    echo "FAILED: the virtual machine did not finish within $limit s"
elif [ ! -f "$results/status" ]; then
    echo "FAILED: the virtual machine ended before its checks did (qemu status $status); its console:"
    tail -n 20 "$work/console.log"
    status=1
else
    status="$(cat "$results/status")"
fi
# Anything the checks left for a closer look (the gadget side's records) stays in the build folder.
rm -rf "$root/$folder/linux-usb"
cp -r "$results" "$root/$folder/linux-usb"

printf 'VM: booted to its checks in %s s (kernel clock), checks ended at %s s, %d.%03d s in all from starting qemu\n' \
    "$(cat "$results/booted" 2> /dev/null || echo "?")" "$(cat "$results/finished" 2> /dev/null || echo "?")" \
    $((total_ms / 1000)) $((total_ms % 1000))
[ "$status" -eq 0 ]
