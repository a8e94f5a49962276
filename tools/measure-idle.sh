#!/usr/bin/env bash
# Measures what the updater costs while it sits idle with its window open: CPU time over a
# window of SECONDS and peak memory, read from /proc.
#
#   tools/measure-idle.sh [--demo] [SECONDS] [RUNS] [BUILD_FOLDER]
#
# Without --demo it runs the updater itself, which finds no controller where no MIDI port is
# listed. With --demo it runs the demo and starts counting once the emulated controller has
# been identified (green LED, its version written); the demo's figures include the emulated
# controller, which lives in the same process. SECONDS defaults to 30, RUNS to 3, BUILD_FOLDER to
# build. The virtual display is :96 unless XVFB_DISPLAY says otherwise.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/x11-helpers.sh"

demo=false
if [ "${1:-}" = "--demo" ]; then demo=true; shift; fi

seconds="${1:-30}"
runs="${2:-3}"
build="${3:-build}"

if $demo; then program="$(demo_path "$build")"; else program="$(updater_path "$build")"; fi
[ -x "$program" ] || { echo "No program at $program: build it first with ./scripts/build.sh" >&2; exit 1; }

ticks="$(getconf CLK_TCK)"

# utime + stime in clock ticks from a stat file of /proc, of a process or of one of its threads.
# The fields are counted after the command name, which may hold spaces.
cpu_ticks() { sed 's/^.*) //' "$1" | awk '{ print $12 + $13 }'; }

# A field of /proc/PID/status, in kB.
status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

program_pid=""
stop_program()
{
    if [ -n "$program_pid" ]; then
        kill "$program_pid" 2> /dev/null || true
        wait "$program_pid" 2> /dev/null || true
        program_pid=""
    fi
}
trap 'stop_program; stop_xvfb' EXIT

start_xvfb

echo "program: $(basename "$program"), idle for $seconds s, $ticks clock ticks per second"
printf "%-4s %12s %12s %14s %12s %12s\n" run "process CPU" "process %" "main thread %" "VmHWM kB" "VmRSS kB"

for run in $(seq "$runs"); do
    "$program" > /dev/null 2>&1 &
    program_pid=$!

    window="$(wait_for_window "Halvorn Firmware Updater" 30)"

    if $demo; then
        wait_for_region "$window" "1x1+26+377" "g > 0.6 && r < 0.4" 30
        wait_for_region "$window" "40x20+170+222" "minima < 0.3" 30
    else
        # The first frame is on screen once the blue rule shows.
        wait_for_region "$window" "1x1+250+141" "r < 0.05 && b > 0.9" 30
    fi

    # Let start-up settle, then count.
    sleep 2
    process_before="$(cpu_ticks "/proc/$program_pid/stat")"
    thread_before="$(cpu_ticks "/proc/$program_pid/task/$program_pid/stat")"
    sleep "$seconds"
    process_after="$(cpu_ticks "/proc/$program_pid/stat")"
    thread_after="$(cpu_ticks "/proc/$program_pid/task/$program_pid/stat")"
    hwm="$(status_kb "$program_pid" VmHWM)"
    rss="$(status_kb "$program_pid" VmRSS)"

    awk -v run="$run" -v p=$((process_after - process_before)) -v t=$((thread_after - thread_before)) \
        -v hz="$ticks" -v s="$seconds" -v hwm="$hwm" -v rss="$rss" \
        'BEGIN { printf "%-4s %9.2f s %11.2f %% %13.2f %% %12d %12d\n", run, p / hz, 100 * p / hz / s, 100 * t / hz / s, hwm, rss }'

    stop_program
    sleep 1
done
