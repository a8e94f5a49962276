#!/usr/bin/env bash
# The checks through Linux's real USB MIDI stack, run as root inside the virtual machine of
# scripts/test-linux-usb.sh:  check-in-vm.sh SOURCE_FOLDER BUILD_FOLDER RESULTS_FOLDER
# The controller is HalvornGadgetController on the gadget side of a dummy_hcd link; everything
# is judged by what it received and by the exit status of the programs on the host side.
# Prints one line per failed check ("FAILED: ...") and exits 1 when any failed.
set -uo pipefail

source_folder="$1"
build="$2"
results="$3"

gadget_program="$build/tools/HalvornGadgetController"
probe="$build/tools/HalvornSequencerIdentityProbe"
updater="$build/HalvornFirmwareUpdater_artefacts/RelWithDebInfo/Halvorn Firmware Updater"
image="$source_folder/resources/ZR41_v1_0_5.syx"
gadget_folder=/sys/kernel/config/usb_gadget/halvorn

# The updater's terminal mode drives the update checks below. Set to 1 once the program has
# --list, --update --yes and --recover.
terminal_mode_checks=0

# Names the kernel gives the controller's port: its USB product string and " MIDI 1".
product_names=("Tarvik Halvorn" "Tarvik USB Audio Device")

# The loader's least spacing between slices inside the machine. Under TCG on a shared machine the
# guest's scheduling moves arrivals: a 259 ms pace arrived with gaps of 127-392 ms (median 259).
# The floor still catches slices sent back to back; the pace itself is reported, and judged
# exactly by the emulated tests.
vm_slice_spacing=(--min-slice-spacing-ms 100)

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
check_start=$(date +%s%N)
elapsed() { echo "$((($(date +%s%N) - check_start) / 1000000)) ms"; }

gadget_pid=""
start_gadget()
{
    local record="$1"; shift
    rm -f "$results/ready"
    "$gadget_program" "$gadget_folder" "$results/$record" --ready-file "$results/ready" "$@" &
    gadget_pid=$!
    for _ in $(seq 200); do
        [ -f "$results/ready" ] && return 0
        sleep 0.05
    done
    fail "$record: the gadget-side controller did not plug in"
}
stop_gadget()
{
    [ -n "$gadget_pid" ] || return 0
    kill -TERM "$gadget_pid" 2> /dev/null
    wait "$gadget_pid" 2> /dev/null
    gadget_pid=""
    # The host's client leaves the sequencer after the unplug.
    sleep 1
}
trap stop_gadget EXIT

# What the gadget side recorded, and whether it holds a line.
events() { cat "$results/$1/events.txt" 2> /dev/null; }
has_event() { events "$1" | grep -qF -- "$2"; }
slice_count() { events "$1" | awk '$2 == "slice"' | wc -l; }

echo "=== in the VM: kernel $(uname -r), checks start $(cut -d' ' -f1 /proc/uptime) s after boot"

# --- found under each name, with the version the controller reported through USB: the identity
# request and its reply through the host's sequencer, snd-usb-audio, USB and f_midi.
for name in "${product_names[@]}"; do
    record="identity-${name// /-}"
    start_gadget "$record" --product "$name"
    output="$("$probe" "$name MIDI 1" 15 2>&1)"
    status=$?
    echo "$output" | sed "s/^/    [$name] /"
    [ $status -eq 0 ] || fail "\"$name MIDI 1\": no identity reply through the kernel (probe status $status)"
    grep -q '^version 1\.03$' <<< "$output" || fail "\"$name MIDI 1\": the reply does not carry version 1.03"
    has_event "$record" "identity request" || fail "\"$name MIDI 1\": the gadget side never received the identity request"
    stop_gadget
done
echo "    identity round trips done at $(elapsed)"

# The arrival gaps between slices at the gadget side: "min median max count" in ms.
arrival_gaps()
{
    events "$1" | awk '$2 == "slice" { if (n++) print $1 - last; last = $1 }' | sort -n \
        | awk '{ gap[NR] = $1 } END { if (NR) printf "%.1f %.1f %.1f %d\n", gap[1], gap[int((NR + 1) / 2)], gap[NR], NR }'
}

# --- the controller's side of a whole update through the kernel, sent by a plain sequencer
# client instead of the updater: the command, the replug into the loader under the other name,
# 574 slices at 259 ms, the replug as 1.05. It proves the gadget side that the updater's own
# checks below rely on.
record="sequencer-update"
start_gadget "$record" --loader-product "Tarvik USB Audio Device" "${vm_slice_spacing[@]}"
printf '\xf0\x00\x01\x3f\x7f\x2c\x75\x48\x61\x6c\x76\x6f\x72\x6e\x01\xf7' > "$results/command.syx"
"$probe" "Tarvik Halvorn MIDI 1" 15 --update "$results/command.syx" "$image" "Tarvik USB Audio Device MIDI 1" \
    > "$results/$record/probe.log" 2>&1 || fail "a whole update through the sequencer: $(grep FAILED "$results/$record/probe.log")"
has_event "$record" "update-mode command" || fail "sequencer update: no update-mode command reached the controller"
has_event "$record" 'plugged in as "Tarvik USB Audio Device" (loader)' || fail "sequencer update: no replug into the loader"
has_event "$record" "image accepted" || fail "sequencer update: the loader took no image: $(events "$record" | grep refused | tail -n 1)"
cmp -s "$image" "$results/$record/image-1.syx" || fail "sequencer update: the image that arrived differs from the one sent"
has_event "$record" 'plugged in as "Tarvik Halvorn" (application 1.05)' || fail "sequencer update: no replug as 1.05"
echo "    sequencer update done at $(elapsed); slices at the gadget side, gaps min median max count (ms): $(arrival_gaps "$record")"
stop_gadget

# --- the program's own terminal mode: a normal update, a recovery update, each loader name.
if [ "$terminal_mode_checks" -eq 1 ]; then
    for loader_name in "${product_names[@]}"; do
        record="update-${loader_name// /-}"
        start_gadget "$record" --loader-product "$loader_name" "${vm_slice_spacing[@]}"

        listing="$(timeout 60 "$updater" --list --json 2>&1)" || fail "--list --json: exit status $?"
        grep -q '"Tarvik Halvorn MIDI 1"' <<< "$listing" || fail "--list --json does not list \"Tarvik Halvorn MIDI 1\": $listing"
        grep -q '1\.03' <<< "$listing" || fail "--list --json does not show version 1.03: $listing"

        timeout 300 "$updater" --update --yes > "$results/$record/updater.log" 2>&1
        status=$?
        [ $status -eq 0 ] || fail "--update --yes (loader \"$loader_name\"): exit status $status"
        has_event "$record" "update-mode command" || fail "--update --yes: no update-mode command reached the controller"
        has_event "$record" "plugged in as \"$loader_name\" (loader)" || fail "--update --yes: the controller never came back as its loader \"$loader_name\""
        has_event "$record" "image accepted" || fail "--update --yes: the loader took no image: $(events "$record" | grep 'refused' | tail -n 1)"
        cmp -s "$image" "$results/$record/image-1.syx" || fail "--update --yes: the image that arrived differs from the built-in one"
        [ "$(slice_count "$record")" -ge 574 ] || fail "--update --yes: fewer than 574 slices arrived"
        has_event "$record" "plugged in as \"Tarvik Halvorn\" (application 1.05)" || fail "--update --yes: the controller did not return as 1.05"
        grep -q '1\.05' "$results/$record/updater.log" || fail "--update --yes: the program did not confirm 1.05"
        stop_gadget
    done

    # Each of the cases below once, one under each name: every run is a real-time update.
    loader_name="${product_names[1]}"

    # The cable pulled at slice 100: "Device Offline", nothing sent after it; the controller
    # comes back in its loader and a recovery update completes.
    record="offline-${loader_name// /-}"
    start_gadget "$record" --loader-product "$loader_name" --unplug-at-slice 100 --away-ms 5000 "${vm_slice_spacing[@]}"
    timeout 300 "$updater" --update --yes > "$results/$record/updater.log" 2>&1
    status=$?
    [ $status -ne 0 ] || fail "unplugged at slice 100: --update --yes ended with exit status 0"
    grep -q "Device Offline" "$results/$record/updater.log" || fail "unplugged at slice 100: no \"Device Offline\""
    for _ in $(seq 100); do
        [ "$(events "$record" | grep -c 'plugged in as')" -ge 3 ] && break
        sleep 0.1
    done
    [ "$(slice_count "$record")" -eq 100 ] || fail "unplugged at slice 100: slices arrived after the cable was pulled"
    timeout 300 "$updater" --recover > "$results/$record/retry.log" 2>&1 || fail "unplugged at slice 100: the retry (--recover) ended with exit status $?"
    has_event "$record" "image accepted" || fail "unplugged at slice 100: the retry's image was not taken"
    cmp -s "$image" "$results/$record/image-1.syx" || fail "unplugged at slice 100: the retry's image differs from the built-in one"
    stop_gadget

    loader_name="${product_names[0]}"
    record="recover-${loader_name// /-}"
    start_gadget "$record" --recovery --loader-product "$loader_name" "${vm_slice_spacing[@]}"
    timeout 300 "$updater" --recover > "$results/$record/updater.log" 2>&1
    status=$?
    [ $status -eq 0 ] || fail "--recover (loader \"$loader_name\"): exit status $status"
    has_event "$record" "update-mode command" && fail "--recover: the update-mode command was sent to a controller in its loader"
    has_event "$record" "image accepted" || fail "--recover: the loader took no image"
    cmp -s "$image" "$results/$record/image-1.syx" || fail "--recover: the image that arrived differs from the built-in one"
    stop_gadget
    echo "    terminal-mode updates done at $(elapsed)"
else
    echo "    (the terminal-mode update checks are not enabled yet)"
fi

echo "=== in the VM: $failures failed, checks took $(elapsed)"
[ $failures -eq 0 ]
