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

# Names the kernel gives the controller's port: its USB product string and " MIDI 1".
product_names=("Tarvik Halvorn" "Tarvik USB Audio Device")

# What the program says when it refuses because a desktop's MIDI bridge holds the controller's
# port: the exit status, and words that name the bridge so that its user can act on it. Every
# phrase the checks look for in these refusals is here.
bridge_refusal_status=8
pipewire_bridge_words=("PipeWire" "sound server")
jack_bridge_words=("a2jmidid" "JACK")
# The sequencer client of every copy of the updater.
updater_client="Halvorn Firmware Updater"

# The loader's least spacing between slices inside the machine. Under TCG on a shared machine the
# guest's scheduling moves arrivals: a 259 ms pace arrived with gaps of 103.5-1,552 ms (median
# 264). The floor still catches slices sent back to back (a few ms apart); the pace itself is
# reported, and judged exactly by the emulated tests.
vm_slice_spacing=(--min-slice-spacing-ms 50)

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
# The host's sequencer clients of the controllers plugged in now, and a wait until fewer are:
# the host's client leaves the sequencer some time after the unplug.
controller_clients() { grep -c '^Client .*: "Tarvik ' /proc/asound/seq/clients; }
wait_for_unplug()
{
    local before="$1"
    [ "$before" -eq 0 ] || wait_until 10 '[ "$(controller_clients)" -lt "$before" ]' \
        || fail "the controller's sequencer client stayed 10 s after its unplug"
}
stop_gadget()
{
    [ -n "$gadget_pid" ] || return 0
    local before
    before="$(controller_clients)"
    kill -TERM "$gadget_pid" 2> /dev/null
    wait "$gadget_pid" 2> /dev/null
    gadget_pid=""
    wait_for_unplug "$before"
}

# A second controller at once, on dummy_hcd's second device controller (the machine loads it
# with num=2), with a gadget folder and a card of its own.
second_pid=""
start_second_gadget()
{
    local record="$1"; shift
    rm -f "$results/ready-second"
    "$gadget_program" "${gadget_folder}2" "$results/$record" --udc dummy_udc.1 --ready-file "$results/ready-second" "$@" &
    second_pid=$!
    for _ in $(seq 200); do
        [ -f "$results/ready-second" ] && return 0
        sleep 0.05
    done
    fail "$record: the second gadget-side controller did not plug in"
}
stop_second_gadget()
{
    [ -n "$second_pid" ] || return 0
    local before
    before="$(controller_clients)"
    kill -TERM "$second_pid" 2> /dev/null
    wait "$second_pid" 2> /dev/null
    second_pid=""
    wait_for_unplug "$before"
}

# A program subscribed to the controller's port, sending nothing: the probe, whose sequencer
# client is "Halvorn probe".
holder_pid=""
hold_port()
{
    "$probe" "$1" 15 --hold > "$results/holder.log" 2>&1 &
    holder_pid=$!
    for _ in $(seq 150); do
        grep -q '^port ' "$results/holder.log" 2> /dev/null && return 0
        sleep 0.1
    done
    fail "the probe did not subscribe to \"$1\""
}
release_port()
{
    [ -n "$holder_pid" ] || return 0
    kill "$holder_pid" 2> /dev/null
    wait "$holder_pid" 2> /dev/null
    holder_pid=""
}

# The sequencer clients that send to the device port of this name (its "Connected From"
# subscribers), one line per client, from the kernel's own table. Only a kernel client's port is
# the device's: a program names the ports it opens towards a device after the device's.
port_senders()
{
    awk -v port="\"$1\"" '
        /^Client / { match ($0, /"[^"]*"/); names[$2 + 0] = substr ($0, RSTART + 1, RLENGTH - 2); kernel = /\[Kernel/; here = 0; next }
        /^  Port / { here = kernel && index ($0, ": " port) > 0; next }
        here && /Connected From:/ {
            sub (/.*Connected From: /, "")
            count = split ($0, senders, /, /)
            for (k = 1; k <= count; ++k) { split (senders[k], address, ":"); from[address[1] + 0] = 1 }
        }
        END { for (client in from) print names[client] }' /proc/asound/seq/clients
}
senders_text() { port_senders "$1" | sed 's/.*/"&"/' | paste -sd ' ' -; }

# Waits up to SECONDS until CONDITION (shell code, evaluated afresh each time) holds; the
# milliseconds it took go to the variable waited_ms.
wait_until()
{
    local seconds="$1" condition="$2" start
    start=$(date +%s%N)
    waited_ms=0
    while ! eval "$condition"; do
        waited_ms=$((($(date +%s%N) - start) / 1000000))
        [ $waited_ms -lt $((seconds * 1000)) ] || return 1
        sleep 0.1
    done
    waited_ms=$((($(date +%s%N) - start) / 1000000))
}

# What reached the controller since its record held that many lines, identity requests aside.
received_since() { events "$1" | tail -n "+$(($2 + 1))" | grep -v -e 'identity request' -e 'started at'; }

# --- the programs of a desktop beside ours, each started as a desktop starts it, and each ended
# by its process id.
desktop_pids=()
# Whether the child process has ended (a zombie until it is waited for).
has_ended() { [ ! -e "/proc/$1/stat" ] || [ "$(sed 's/.*) //' "/proc/$1/stat" 2> /dev/null | cut -c1)" = Z ]; }
# Ends the process and waits for it, at most 10 s before it is killed.
end_process()
{
    local pid="$1"
    kill "$pid" 2> /dev/null
    wait_until 10 'has_ended "$pid"' || kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
}
stop_desktop_program()
{
    local pid="$1" remaining=()
    end_process "$pid"
    for other in "${desktop_pids[@]}"; do
        [ "$other" = "$pid" ] || remaining+=("$other")
    done
    desktop_pids=("${remaining[@]}")
}
stop_desktop()
{
    local k
    for ((k = ${#desktop_pids[@]} - 1; k >= 0; --k)); do
        end_process "${desktop_pids[k]}"
    done
    desktop_pids=()
}

# The desktop's sound server as a session starts it: a session bus, PipeWire, then WirePlumber,
# whose MIDI bridge joins the sequencer as the clients "PipeWire-System" and "PipeWire-RT-Event".
# Without logind WirePlumber's Bluetooth part ends it, so that part is off; MIDI is untouched.
desktop_home=/tmp/halvorn-desktop
start_sound_server()
{
    export XDG_RUNTIME_DIR=/run/user/0 XDG_CONFIG_HOME="$desktop_home/config"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 0700 "$XDG_RUNTIME_DIR"
    mkdir -p "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d"
    # Read in the order of the files' names, the system's among them: before 90-enable-all.lua.
    echo 'bluez_monitor.enabled = false' > "$XDG_CONFIG_HOME/wireplumber/bluetooth.lua.d/80-no-bluetooth.lua"
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS" > "$results/dbus.log" 2>&1 &
    desktop_pids+=($!)
    wait_until 10 '[ -S "$XDG_RUNTIME_DIR/bus" ]' || fail "the session bus did not start: $(cat "$results/dbus.log")"
    pipewire > "$results/pipewire.log" 2>&1 &
    desktop_pids+=($!)
    wait_until 20 '[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]' || fail "PipeWire did not start: $(tail -n 5 "$results/pipewire.log")"
    wireplumber > "$results/wireplumber.log" 2>&1 &
    desktop_pids+=($!)
    wait_until 90 'grep -q "\"PipeWire-RT-Event\"" /proc/asound/seq/clients' \
        || fail "PipeWire's MIDI bridge did not join the sequencer: $(tail -n 5 "$results/wireplumber.log")"
    echo "    the desktop's sound server (PipeWire and WirePlumber) up after $waited_ms ms for its bridge"
}

# JACK on its dummy driver, and a2jmidid, which exports every sequencer port into it.
jack_pids=()
start_jack_bridge()
{
    # JACK keeps its shared memory there.
    mkdir -p /dev/shm
    mountpoint -q /dev/shm || mount -t tmpfs tmpfs /dev/shm
    jackd --no-realtime -d dummy > "$results/jackd.log" 2>&1 &
    jack_pids=($!)
    desktop_pids+=($!)
    jack_wait --wait --timeout 30 > "$results/jack_wait.log" 2>&1 || fail "JACK did not start: $(tail -n 5 "$results/jackd.log")"
    a2jmidid -e > "$results/a2jmidid.log" 2>&1 &
    jack_pids+=($!)
    desktop_pids+=($!)
}
stop_jack_bridge()
{
    local k
    for ((k = ${#jack_pids[@]} - 1; k >= 0; --k)); do
        stop_desktop_program "${jack_pids[k]}"
    done
    jack_pids=()
}

# A second copy of the updater left open in its window, on an X server of the machine's own.
window_pid=""
start_idle_window()
{
    local record="$1" port="$2" requests
    # The server writes its display's number once it takes clients.
    Xvfb :90 -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$results/xvfb-display" > "$results/xvfb.log" 2>&1 &
    desktop_pids+=($!)
    if ! wait_until 120 '[ -s "$results/xvfb-display" ]'; then
        fail "no X server for the second copy's window: $(tail -n 5 "$results/xvfb.log")"
        return 1
    fi
    requests="$(events "$record" | grep -c 'identity request')"
    DISPLAY=:90 "$updater" --midi-log "$results/$record/window-midi.log" > "$results/$record/window.log" 2>&1 &
    window_pid=$!
    desktop_pids+=("$window_pid")
    # It has found the controller once the controller has been asked for its version.
    wait_until 120 '[ "$(events "$record" | grep -c "identity request")" -gt "$requests" ]' \
        || fail "the second copy's window did not ask the controller for its version: $(tail -n 5 "$results/$record/window.log")"
    echo "    a second copy's window open, the controller asked by it after $waited_ms ms; sending to the port: $(senders_text "$port")"
}

# The update refused because of a desktop's MIDI bridge on the port: the refusal's status and
# words, and nothing but identity requests reached the controller. LOG is the refusal's output.
check_bridge_refusal()
{
    local what="$1" record="$2" before="$3" status="$4" log="$5"; shift 5
    local word received
    [ "$status" -eq $bridge_refusal_status ] || fail "--update --yes with $what on the port: exit status $status, not $bridge_refusal_status: $(cat "$log")"
    for word in "$@"; do
        grep -qF -- "$word" "$log" || fail "--update --yes with $what on the port does not say \"$word\": $(cat "$log")"
    done
    received="$(received_since "$record" "$before")"
    [ -z "$received" ] || fail "with $what on the port, the controller received: $received"
}

# The desktop's sound server while a program uses MIDI through it: pw-mididump linked to another
# port, "Midi Through". Its bridge then connects to every port, the controller's too, until some
# seconds after that program has ended.
check_pipewire_bridge_in_use()
{
    local record="$1" port="$2" dump_pid through="" before status connected_ms
    pw-mididump > "$results/$record/pw-mididump.log" 2>&1 &
    dump_pid=$!
    desktop_pids+=("$dump_pid")
    if ! wait_until 60 'through="$(pw-link --output | grep -m 1 "Midi Through")" && pw-link --input | grep -qx "midi-dump:input"'; then
        fail "PipeWire shows no \"Midi Through\" port or no pw-mididump: outputs $(pw-link --output | paste -sd ',' -), inputs $(pw-link --input | paste -sd ',' -)"
        stop_desktop_program "$dump_pid"
        return
    fi
    pw-link "$through" midi-dump:input || fail "pw-link could not link \"$through\" to pw-mididump"
    wait_until 30 'port_senders "$port" | grep -qx "PipeWire-RT-Event"' \
        || fail "PipeWire's bridge did not connect to \"$port\" with pw-mididump on \"$through\"; sending to it: $(senders_text "$port")"
    connected_ms=$waited_ms
    before="$(events "$record" | wc -l)"
    timeout 30 "$updater" --update --yes > "$results/$record/pipewire-update.log" 2>&1
    status=$?
    check_bridge_refusal "PipeWire's bridge" "$record" "$before" "$status" "$results/$record/pipewire-update.log" "${pipewire_bridge_words[@]}"
    echo "    PipeWire's bridge in use (pw-mididump on \"$through\"), on the controller's port after $connected_ms ms;" \
         "--update exit $status: $(cat "$results/$record/pipewire-update.log")"
    stop_desktop_program "$dump_pid"
    wait_until 30 '[ -z "$(port_senders "$port")" ]' \
        || fail "PipeWire's bridge still on \"$port\" 30 s after pw-mididump ended: $(senders_text "$port")"
    echo "    pw-mididump ended: the controller's port free again after $waited_ms ms"
}

# JACK's MIDI bridge, a2jmidid -e, which stays connected to every port while it runs.
check_jack_bridge()
{
    local record="$1" port="$2" before status
    start_jack_bridge
    wait_until 30 'port_senders "$port" | grep -qx "a2jmidid"' \
        || fail "a2jmidid did not connect to \"$port\": $(tail -n 5 "$results/a2jmidid.log"); sending to it: $(senders_text "$port")"
    before="$(events "$record" | wc -l)"
    timeout 30 "$updater" --update --yes > "$results/$record/a2jmidid-update.log" 2>&1
    status=$?
    check_bridge_refusal "a2jmidid" "$record" "$before" "$status" "$results/$record/a2jmidid-update.log" "${jack_bridge_words[@]}"
    echo "    a2jmidid -e on the controller's port after $waited_ms ms; --update exit $status: $(cat "$results/$record/a2jmidid-update.log")"
    stop_jack_bridge
    wait_until 30 '[ -z "$(port_senders "$port")" ]' || fail "a2jmidid ended, but \"$port\" still has senders: $(senders_text "$port")"
}

trap 'release_port; stop_desktop; stop_second_gadget; stop_gadget' EXIT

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

# --- two controllers at once, under one name: the kernel lists two ports "Tarvik Halvorn MIDI 1",
# and a port of that name is all the program goes by. --list lists both and says so; --update and
# --recover refuse, naming them, and neither controller receives anything but --list's and
# --update's identity requests.
name="${product_names[0]}"
start_gadget two-first --product "$name"
start_second_gadget two-second --product "$name"
listing="$(timeout 30 "$updater" --list 2>&1)"
list_status=$?
echo "$listing" > "$results/two-first/list.txt"
timeout 30 "$updater" --update --yes > "$results/two-first/update.log" 2>&1
two_update=$?
timeout 30 "$updater" --recover --yes > "$results/two-first/recover.log" 2>&1
two_recover=$?
[ $list_status -eq 0 ] || fail "--list with two controllers: exit status $list_status"
[ "$(grep -cF "  $name MIDI 1  <- the controller" <<< "$listing")" -eq 4 ] || fail "--list does not list both controllers' ports: $listing"
grep -q '^Several controllers: 2 of the outputs' <<< "$listing" || fail "--list does not say that two controllers are connected: $listing"
[ $two_update -eq 11 ] || fail "--update --yes with two controllers: exit status $two_update, not 11: $(cat "$results/two-first/update.log")"
[ $two_recover -eq 11 ] || fail "--recover --yes with two controllers: exit status $two_recover, not 11: $(cat "$results/two-first/recover.log")"
for log in update recover; do
    grep -qF "More than one controller is connected: 2 ports \"$name MIDI 1\" and \"$name MIDI 1\"" "$results/two-first/$log.log" \
        || fail "--$log with two controllers does not name both ports: $(cat "$results/two-first/$log.log")"
done
for record in two-first two-second; do
    other="$(events "$record" | grep -v -e 'identity request' -e 'plugged in as' -e 'started at')"
    [ -z "$other" ] || fail "with two controllers, $record received more than identity requests: $other"
done
echo "    two controllers: --list exit $list_status, --update exit $two_update, --recover exit $two_recover;" \
     "identity requests received: $(events two-first | grep -c 'identity request'), $(events two-second | grep -c 'identity request'); done at $(elapsed)"
stop_second_gadget
stop_gadget

# The arrival gaps between slices at the gadget side: "min median max count" in ms.
arrival_gaps()
{
    events "$1" | awk '$2 == "slice" { if (n++) print $1 - last; last = $1 }' | sort -n \
        | awk '{ gap[NR] = $1 } END { if (NR) printf "%.1f %.1f %.1f %d\n", gap[1], gap[int((NR + 1) / 2)], gap[NR], NR }'
}

# The pace as the program sent it: gaps between the slices in its MIDI trace, "min median max
# count" in ms. A slice is an outgoing line of more than 32 bytes after the update-mode command.
sent_gaps()
{
    awk '$2 == "out" && NF > 36 { if (n++) print $1 - last; last = $1 }' "$1" | sort -n \
        | awk '{ gap[NR] = $1 } END { if (NR) printf "%.1f %.1f %.1f %d\n", gap[1], gap[int((NR + 1) / 2)], gap[NR], NR }'
}

# Waits until that many slices have reached the controller, or the update has ended.
wait_for_slices()
{
    local record="$1" count="$2"
    wait_until 120 '[ "$(slice_count "$record")" -ge "$count" ] || has_ended "$updater_pid"'
}

# The longest the program itself may take before it ends by itself, with a minute more for the
# machine's scheduling: for --update its waits for the controller (10 s) and its version (3 s),
# the controller's 5 s to prepare, the wait for the loader's port (60 s), 574 slices 259 ms
# apart (149 s) and the wait for the return (20 s, begun again at a late restart); for --recover
# the wait for the port in recovery mode (60 s) in place of the first ones, and two minutes for
# the return after an emergency update.
update_limit=330
recover_limit=450

# --- the program's own terminal mode through the kernel: found under each name with the version
# the controller reported, then a whole update under that name, judged by what the gadget side
# received.
# The first update has a second copy beside it, under another user for its listings: the lock
# between copies is one for every user. The first listing, before any update, makes the lock file
# as that user, so the update then opens another user's file in a sticky folder, which
# fs.protected_regular refuses to O_CREAT.
as_other_user=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent)
chmod a+rw /dev/snd/seq
echo 1 > /proc/sys/fs/protected_regular
second_copy="${product_names[0]}"
# The second update has another copy left open beside it, in its window.
idle_window="${product_names[1]}"

# Both updates run beside the desktop's sound server, idle but for the moments when a program
# uses MIDI through it.
start_sound_server

for name in "${product_names[@]}"; do
    record="update-${name// /-}"
    start_gadget "$record" --product "$name" --loader-product "$name" "${vm_slice_spacing[@]}"

    listing="$(timeout 30 "${as_other_user[@]}" "$updater" --list --json 2>&1)" || fail "--list --json (\"$name\"): exit status $?"
    echo "$listing" > "$results/$record/list.json"
    grep -qF "\"$name MIDI 1\"" <<< "$listing" || fail "--list --json does not list \"$name MIDI 1\": $listing"
    grep -q '1\.03' <<< "$listing" || fail "--list --json (\"$name\") does not show version 1.03: $listing"
    grep -qF '"anotherUpdateRunning": false' <<< "$listing" || fail "--list --json (\"$name\") before the update: $listing"

    if [ "$name" = "${product_names[0]}" ]; then
        # Another program subscribed to the controller's port: both updates refuse, name it and
        # send nothing but identity requests, while it stays.
        hold_port "$name MIDI 1"
        before="$(events "$record" | wc -l)"
        timeout 30 "$updater" --update --yes > "$results/$record/held-update.log" 2>&1
        held_update=$?
        timeout 30 "$updater" --recover --yes > "$results/$record/held-recover.log" 2>&1
        held_recover=$?
        release_port
        [ $held_update -eq 8 ] || fail "--update --yes with a program on the port: exit status $held_update, not 8"
        [ $held_recover -eq 8 ] || fail "--recover --yes with a program on the port: exit status $held_recover, not 8"
        for log in held-update held-recover; do
            grep -qF '"Halvorn probe"' "$results/$record/$log.log" || fail "$log: the program on the port is not named: $(cat "$results/$record/$log.log")"
        done
        events "$record" | tail -n "+$((before + 1))" | grep -v 'identity request' | grep -q . \
            && fail "with a program on the port, the controller received: $(events "$record" | tail -n "+$((before + 1))" | grep -v 'identity request')"
        echo "    a program on the port: --update exit $held_update, --recover exit $held_recover: $(grep -o '.* connected to the controller.*' "$results/$record/held-update.log")"

        # Refused while a program uses MIDI through the sound server; once it has ended, the
        # update below goes through beside the idle sound server.
        check_pipewire_bridge_in_use "$record" "$name MIDI 1"
    else
        check_jack_bridge "$record" "$name MIDI 1"
        start_idle_window "$record" "$name MIDI 1"

        # Another program subscribes during the transfer: named, and the update goes on.
        (sleep 30; exec "$probe" "$name MIDI 1" 60 --hold) > "$results/late-holder.log" 2>&1 &
        late_holder=$!
    fi


    timeout "$update_limit" "$updater" --update --yes --midi-log "$results/$record/midi.log" > "$results/$record/updater.log" 2>&1 &
    updater_pid=$!

    # Mid-transfer, a second copy: its listing and its update send nothing, and the update's
    # image arrives whole (checked below with every update).
    if [ "$name" = "$second_copy" ]; then
        wait_for_slices "$record" 50
        second_folder="$(mktemp -d)"
        chmod 0777 "$second_folder"
        second_listing="$(timeout 30 "${as_other_user[@]}" "$updater" --list --midi-log "$second_folder/list.log" 2>&1)"
        second_list_status=$?
        echo "$second_listing" > "$results/$record/second-list.txt"
        second_update="$(timeout 30 "$updater" --update --yes --midi-log "$results/$record/second-midi.log" 2>&1)"
        second_update_status=$?
        echo "$second_update" > "$results/$record/second-update.txt"
        echo "    a second copy at slice $(slice_count "$record"): --list exit status $second_list_status, --update --yes exit status $second_update_status: $second_update"
        [ $second_list_status -eq 0 ] || fail "a second copy's --list during the update: exit status $second_list_status: $second_listing"
        grep -qF "Another copy of the updater is updating the controller. Nothing was sent to it." <<< "$second_listing" \
            || fail "a second copy's --list during the update does not say why it sent nothing: $second_listing"
        [ $second_update_status -eq 7 ] || fail "a second copy's --update --yes during the update: exit status $second_update_status, not 7"
        grep -qF "Not updating. Another copy of the updater is updating the controller. Nothing was sent." <<< "$second_update" \
            || fail "a second copy's --update --yes during the update: $second_update"
        ! grep -qs ' out "' "$second_folder/list.log" "$results/$record/second-midi.log" \
            || fail "a second copy sent during the update: $(grep -hs ' out "' "$second_folder/list.log" "$results/$record/second-midi.log" | head -n 3)"
    fi

    # The window left open beside it holds no connection that sends to the controller, which
    # would come between the update's slices: the updating copy's own is the only one.
    if [ "$name" = "$idle_window" ] && [ -n "$window_pid" ] && wait_for_slices "$record" 50 && ! has_ended "$updater_pid"; then
        window_senders="$(senders_text "$name MIDI 1")"
        echo "    at slice $(slice_count "$record"), sending to the controller: $window_senders"
        [ "$(port_senders "$name MIDI 1" | grep -cxF "$updater_client")" -eq 1 ] \
            || fail "with a second copy's window open, during the update: sending to the controller: $window_senders"
    fi

    wait "$updater_pid"
    status=$?
    if [ "$name" = "$idle_window" ] && [ -n "$window_pid" ]; then
        has_ended "$window_pid" && fail "the second copy's window ended during the update: $(tail -n 5 "$results/$record/window.log")"
        stop_desktop_program "$window_pid"
        window_pid=""
    fi
    if [ -n "${late_holder:-}" ]; then
        kill "$late_holder" 2> /dev/null
        wait "$late_holder" 2> /dev/null
        late_holder=""
        # Named by its client and by its process, whose name the kernel cuts at 15 bytes.
        grep -qF 'connected to the controller'"'"'s port during the update. Close "Halvorn probe" (program "HalvornSequence").' "$results/$record/updater.log" \
            || fail "--update --yes (\"$name\"): the program that connected during the transfer was not named: $(cat "$results/late-holder.log")"
    fi
    [ $status -eq 0 ] || fail "--update --yes (\"$name\"): exit status $status: $(tail -n 1 "$results/$record/updater.log")"
    has_event "$record" "update-mode command" || fail "--update --yes (\"$name\"): no update-mode command reached the controller"
    has_event "$record" "plugged in as \"$name\" (loader)" || fail "--update --yes (\"$name\"): the controller never came back as its loader"
    has_event "$record" "image accepted" || fail "--update --yes (\"$name\"): the loader took no image: $(events "$record" | grep 'refused' | tail -n 1)"
    cmp -s "$image" "$results/$record/image-1.syx" || fail "--update --yes (\"$name\"): the image that arrived differs from the built-in one"
    [ "$(slice_count "$record")" -eq 574 ] || fail "--update --yes (\"$name\"): $(slice_count "$record") slices arrived, not 574"
    has_event "$record" "plugged in as \"$name\" (application 1.05)" || fail "--update --yes (\"$name\"): the controller did not return as 1.05"
    grep -qF "now reports Halvorn Control: 1.05" "$results/$record/updater.log" || fail "--update --yes (\"$name\"): the program did not confirm 1.05"
    echo "    update as \"$name\" done at $(elapsed), exit status $status; gaps min median max count (ms): at the gadget side $(arrival_gaps "$record"), sent $(sent_gaps "$results/$record/midi.log")"
    stop_gadget
done
stop_desktop

# --- the cable pulled as slice 100 arrives: "Device Offline" soon after, nothing sent after it;
# the controller comes back in its loader, and the emergency update completes in the same boot.
name="${product_names[1]}"
record="offline-${name// /-}"
start_gadget "$record" --product "$name" --loader-product "$name" --unplug-at-slice 100 --away-ms 5000 "${vm_slice_spacing[@]}"
timeout "$update_limit" "$updater" --update --yes --midi-log "$results/$record/midi.log" > "$results/$record/updater.log" 2>&1
status=$?
ended_ms=$(($(date +%s%N) / 1000000))
# The gadget side's clock starts at the wall-clock time it noted first.
pulled_ms="$(events "$record" | awk '/started at/ { start = $4 } /cable pulled/ { printf "%.0f", start + $1; exit }')"
[ $status -eq 4 ] || fail "unplugged at slice 100: exit status $status, not 4"
grep -q "Device Offline" "$results/$record/updater.log" || fail "unplugged at slice 100: no \"Device Offline\""
if [ -n "$pulled_ms" ]; then
    offline_after=$((ended_ms - pulled_ms))
    # The sender finds the port gone at its next tick; the port manager looks every 50 ms.
    [ $offline_after -le 2000 ] || fail "unplugged at slice 100: the program ended $offline_after ms after the cable was pulled"
else
    fail "unplugged at slice 100: the gadget side never pulled the cable"
fi
for _ in $(seq 100); do
    [ "$(events "$record" | grep -c 'plugged in as')" -ge 3 ] && break
    sleep 0.1
done
sleep 1
[ "$(slice_count "$record")" -eq 100 ] || fail "unplugged at slice 100: $(slice_count "$record") slices arrived, something came after the cable was pulled"
echo "    cable pulled at slice 100: exit status $status ${offline_after:-?} ms after the pull, done at $(elapsed)"

timeout "$recover_limit" "$updater" --recover --yes --midi-log "$results/$record/retry-midi.log" > "$results/$record/retry.log" 2>&1
status=$?
[ $status -eq 0 ] || fail "the retry (--recover --yes) after the pull: exit status $status: $(tail -n 1 "$results/$record/retry.log")"
has_event "$record" "image accepted" || fail "the retry after the pull: the loader took no image: $(events "$record" | grep 'refused' | tail -n 1)"
cmp -s "$image" "$results/$record/image-1.syx" || fail "the retry after the pull: the image that arrived differs from the built-in one"
has_event "$record" "plugged in as \"$name\" (application 1.05)" || fail "the retry after the pull: the controller did not return as 1.05"
grep -qF "now reports Halvorn Control: 1.05" "$results/$record/retry.log" || fail "the retry after the pull: the program did not confirm 1.05"
[ "$(events "$record" | grep -c 'update-mode command')" -eq 1 ] || fail "the retry (--recover): an update-mode command went to the controller in its loader"
echo "    emergency update after the pull done at $(elapsed), exit status $status"
stop_gadget

echo "=== in the VM: $failures failed, checks took $(elapsed)"
[ $failures -eq 0 ]
