#!/usr/bin/env bash
# A measurement, not a check: what happens to an update when the controller stops reading for a
# while. Run inside the virtual machine in place of the checks:
#     HALVORN_VM_CHECK=tests/linux-usb/stall-in-vm.sh scripts/test-linux-usb.sh
# The gadget side stops reading its rawmidi device for 8 s at slice 117, once with f_midi's own
# 4 KiB input buffer and once with 1 MiB. For each it prints what the program said and its exit
# status, what the host's kernel handed to USB (the card's Tx bytes), what reached the gadget
# side and what its kernel dropped (overruns), and anything the kernels logged.
set -uo pipefail

source_folder="$1"
build="$2"
results="$3"

gadget_program="$build/tools/HalvornGadgetController"
updater="$build/HalvornFirmwareUpdater_artefacts/RelWithDebInfo/Halvorn Firmware Updater"
image="$source_folder/resources/ZR41_v1_0_5.syx"
gadget_folder=/sys/kernel/config/usb_gadget/halvorn
name="Tarvik Halvorn"

# The host side's card of the controller (it has a usbid; the gadget's own f_midi card has not).
host_tx_bytes()
{
    local card
    for card in /proc/asound/card[0-9]*; do
        if [ -f "$card/usbid" ] && [ -f "$card/midi0" ]; then
            awk '/Tx bytes/ { print $4; exit }' "$card/midi0"
            return
        fi
    done
    echo "?"
}

for buffer in 4096 1048576; do
    record="stall-$buffer"
    rm -f "$results/ready"
    "$gadget_program" "$gadget_folder" "$results/$record" --ready-file "$results/ready" --product "$name" \
        --loader-product "$name" --min-slice-spacing-ms 50 --stall-at-slice 117 --stall-ms 8000 --input-buffer "$buffer" &
    gadget_pid=$!
    for _ in $(seq 200); do [ -f "$results/ready" ] && break; sleep 0.05; done
    dmesg -c > /dev/null

    "$updater" --update --yes --midi-log "$results/$record/midi.log" > "$results/$record/updater.log" 2>&1 &
    updater_pid=$!
    # It ends by itself once the controller came back, or did not within its wait.
    for _ in $(seq 240); do
        kill -0 $updater_pid 2> /dev/null || break
        sleep 1
    done
    tx="$(host_tx_bytes)"
    kill -0 $updater_pid 2> /dev/null && { kill -INT $updater_pid; sleep 0.5; kill -INT $updater_pid 2> /dev/null; }
    wait $updater_pid
    status=$?
    kill -TERM $gadget_pid; wait $gadget_pid
    events="$results/$record/events.txt"
    received=$(awk '$2 == "slice" { sum += $3 } END { print sum + 0 }' "$events")
    sent=$(awk -F'" ' '/ out "/ { n = split($2, bytes, " "); if (n > 32) sum += n } END { print sum + 0 }' "$results/$record/midi.log")
    sent_slices=$(awk '$2 == "out" && NF > 36' "$results/$record/midi.log" | wc -l)
    echo "=== gadget input buffer $buffer bytes, not reading for 8 s at slice 117"
    echo "    program: exit status $status; sent $sent_slices slices, $sent bytes; last lines:"
    tail -n 4 "$results/$record/updater.log" | tr '\r' '\n' | tail -n 4 | sed 's/^/        /'
    echo "    host kernel: the card's Tx bytes in the loader's plug: $tx"
    echo "    gadget side: $received bytes received of $(stat -c %s "$image"); $(grep -E 'overruns|refused|accepted' "$events" | tr '\n' ';')"
    echo "    kernel log: $(dmesg | grep -iE 'overrun|midi|drop' | tr '\n' ';')"
    sleep 1
done
