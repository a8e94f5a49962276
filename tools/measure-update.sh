#!/usr/bin/env bash
# Measures a whole normal update in the demo with its window on screen, painting the bar: the
# CPU time of the updater's message thread and of its whole process, the X server's CPU time,
# and the pace of the slices as the MIDI trace stamped them when they were handed to the
# emulated controller's port. With --terminal, the same update from the terminal
# (--update --yes), with no display at all and its progress written to a file.
#
#   tools/measure-update.sh [--terminal] [BUILD_FOLDER]
#
# Takes about two and a half minutes. The virtual display is a free one unless XVFB_DISPLAY says otherwise.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/x11-helpers.sh"

terminal=false
if [ "${1:-}" = "--terminal" ]; then terminal=true; shift; fi

demo="$(demo_path "${1:-build}")"
[ -x "$demo" ] || { echo "No demo at $demo: build it first with ./scripts/build.sh build \"\" HalvornFirmwareUpdaterDemo" >&2; exit 1; }

ticks="$(getconf CLK_TCK)"
cpu_ticks() { sed 's/^.*) //' "$1" | awk '{ print $12 + $13 }'; }
seconds_of() { awk -v t="$1" -v hz="$ticks" 'BEGIN { printf "%.2f", t / hz }'; }

trace="$(mktemp)"
output="$(mktemp)"
demo_pid=""
trap 'stop_process demo_pid; stop_xvfb; rm -f "$trace" "$output"' EXIT

if $terminal; then
    env -u DISPLAY "$demo" --update --yes --midi-log "$trace" > "$output" 2>&1 < /dev/null &
    demo_pid=$!

    thread_before="$(cpu_ticks "/proc/$demo_pid/task/$demo_pid/stat")"
    process_before="$(cpu_ticks "/proc/$demo_pid/stat")"
    start=$SECONDS

    for _ in $(seq 2000); do grep -q "^Update Complete" "$output" && break; sleep 0.1; done
    grep -q "^Update Complete" "$output" || { echo "the update did not complete:" >&2; cat "$output" >&2; exit 1; }

    thread_used=$(( $(cpu_ticks "/proc/$demo_pid/task/$demo_pid/stat") - thread_before ))
    process_used=$(( $(cpu_ticks "/proc/$demo_pid/stat") - process_before ))
    wall=$((SECONDS - start))
    stop_process demo_pid

    echo "update from the terminal, no display, about $wall s from the start to \"Update Complete\":"
    echo "message thread CPU:        $(seconds_of $thread_used) s"
    echo "whole demo process CPU:    $(seconds_of $process_used) s (the emulated controller included)"
    echo "lines written:             $(wc -l < "$output")"
else
    start_xvfb
    "$demo" --midi-log "$trace" > /dev/null 2>&1 &
    demo_pid=$!

    updater="$(wait_for_window "Halvorn Firmware Updater" 30)"
    wait_for_region "$updater" "1x1+26+377" "g > 0.6 && r < 0.4" 30
    wait_for_region "$updater" "40x20+170+222" "minima < 0.3" 30
    sleep 1

    thread_before="$(cpu_ticks "/proc/$demo_pid/task/$demo_pid/stat")"
    process_before="$(cpu_ticks "/proc/$demo_pid/stat")"
    xvfb_before="$(cpu_ticks "/proc/$xvfb_pid/stat")"
    start=$SECONDS

    click_in_window "$updater" 403 358
    wait_for_window "Firmware Update Complete" 200 > /dev/null

    thread_used=$(( $(cpu_ticks "/proc/$demo_pid/task/$demo_pid/stat") - thread_before ))
    process_used=$(( $(cpu_ticks "/proc/$demo_pid/stat") - process_before ))
    xvfb_used=$(( $(cpu_ticks "/proc/$xvfb_pid/stat") - xvfb_before ))
    wall=$((SECONDS - start))

    stop_process demo_pid

    echo "update with the window painting, about $wall s from the click to the completion box:"
    echo "message thread CPU:        $(seconds_of $thread_used) s"
    echo "whole demo process CPU:    $(seconds_of $process_used) s (the emulated controller included)"
    echo "X server CPU:              $(seconds_of $xvfb_used) s"
fi

# The pace as the trace saw it: the update-mode command (16 bytes) starts the clock; every
# outgoing message of 64 bytes or more is a slice of the image.
awk '
    $2 == "out" {
        bytes = $0
        sub (/^[^"]*"[^"]*" /, "", bytes)
        n = split (bytes, unused, " ")
        if (n == 16 && ! started) { started = 1; t0 = $1; next }
        if (started && n >= 64) { t[++k] = $1 }
    }
    END {
        if (k < 2) { print "no slices in the trace"; exit 1 }
        for (i = 2; i <= k; i++) g[i - 1] = t[i] - t[i - 1]
        m = k - 1
        for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (g[j] < g[i]) { x = g[i]; g[i] = g[j]; g[j] = x }
        late = 0
        for (i = 1; i <= m; i++) if (g[i] > 259 + 10) late++
        printf "slices sent:               %d\n", k
        printf "first slice after command: %.1f ms (ideal 5259)\n", t[1] - t0
        printf "last slice after command:  %.1f ms (ideal %d)\n", t[k] - t0, 5000 + 259 * 574
        printf "gap between slices:        min %.2f ms, median %.2f ms, max %.2f ms; %d of %d over 269 ms\n",
               g[1], g[int((m + 1) / 2)], g[m], late, m
    }' "$trace"
