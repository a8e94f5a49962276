#!/usr/bin/env bash
# Measures what the updater costs while it sits idle with its window open, in each of the three
# states it waits in: CPU time over a window of SECONDS, peak memory, and for every thread its
# CPU share and how often it woke (voluntary and involuntary context switches), read from /proc.
#
#   tools/measure-idle.sh [--state STATE] [SECONDS] [RUNS] [BUILD_FOLDER]
#
# STATE is one of
#   none        the updater itself, which finds no controller where no MIDI port is listed;
#   identified  the demo, counted once the emulated controller has been identified (green LED,
#               its version written);
#   updated     the demo after a whole normal update (about two and a half minutes in real
#               time), counted once the completion box has been answered and the restarted
#               controller has been identified with its new version;
#   all         the three in this order (the default).
# The demo's figures include the emulated controller, which lives in the same process. SECONDS
# defaults to 30, RUNS to 3, BUILD_FOLDER to build. The virtual display is a free one unless
# XVFB_DISPLAY says otherwise.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/x11-helpers.sh"

state=all
if [ "${1:-}" = "--state" ]; then state="$2"; shift 2; fi

case "$state" in
    none|identified|updated) states=("$state") ;;
    all) states=(none identified updated) ;;
    *) echo "Unknown state '$state': none, identified, updated or all" >&2; exit 2 ;;
esac

seconds="${1:-30}"
runs="${2:-3}"
build="${3:-build}"

for s in "${states[@]}"; do
    if [ "$s" = none ]; then program="$(updater_path "$build")"; else program="$(demo_path "$build")"; fi
    [ -x "$program" ] || { echo "No program at $program: build it first with ./scripts/build.sh" >&2; exit 1; }
done

ticks="$(getconf CLK_TCK)"

# Inside the updater's window (500 x 395).
buttonX=403; buttonY=358          # centre of the Update Firmware button
ledRegion="1x1+26+377"            # the LED, below its highlight
versionRegion="40x20+170+222"     # where the controller's version number is written
newVersionRegion="40x20+402+222"  # the same place in "Halvorn Control: 1.05"

# utime + stime in clock ticks from a stat file of /proc, of a process or of one of its threads.
# The fields are counted after the command name, which may hold spaces.
cpu_ticks() { sed 's/^.*) //' "$1" | awk '{ print $12 + $13 }'; }

# A field of /proc/PID/status, in kB.
status_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

# One line per thread: id, CPU ticks, context switches (voluntary + involuntary), name.
thread_sample()
{
    local task tid
    for task in /proc/"$1"/task/*; do
        tid="${task##*/}"
        {
            printf '%s %s ' "$tid" "$(cpu_ticks "$task/stat")"
            awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { printf "%d ", n }' "$task/status"
            cat "$task/comm"
        } 2> /dev/null || true
    done
}

# Brings the program into the state to be measured.
reach_state()
{
    local window="$1"

    case "$2" in
        none)
            # The first frame is on screen once the blue rule shows.
            wait_for_region "$window" "1x1+250+141" "r < 0.05 && b > 0.9" 30
            ;;
        identified)
            wait_for_region "$window" "$ledRegion" "g > 0.6 && r < 0.4" 30
            wait_for_region "$window" "$versionRegion" "minima < 0.3" 30
            ;;
        updated)
            wait_for_region "$window" "$ledRegion" "g > 0.6 && r < 0.4" 30
            wait_for_region "$window" "$versionRegion" "minima < 0.3" 30
            click_in_window "$window" $buttonX $buttonY
            local box
            box="$(wait_for_window "Firmware Update Complete" 200)"
            sleep 0.5
            key_in_window "$box" Return
            # The controller restarts with the new firmware and is identified again.
            wait_for_same_regions "$window" "$versionRegion" "$newVersionRegion" 30
            ;;
    esac
}

program_pid=""
trap 'stop_process program_pid; stop_xvfb' EXIT

start_xvfb

echo "idle for $seconds s per run, $ticks clock ticks per second"

for s in "${states[@]}"; do
    if [ "$s" = none ]; then program="$(updater_path "$build")"; else program="$(demo_path "$build")"; fi

    echo
    echo "state: $s ($(basename "$program"))"
    printf "%-4s %12s %12s %14s %12s %12s %12s\n" run "process CPU" "process %" "main thread %" "wake-ups/s" "VmHWM kB" "VmRSS kB"
    per_thread=""

    for run in $(seq "$runs"); do
        "$program" > /dev/null 2>&1 &
        program_pid=$!

        window="$(wait_for_window "Halvorn Firmware Updater" 30)"
        reach_state "$window" "$s"

        # Let the state settle, then count.
        sleep 2
        process_before="$(cpu_ticks "/proc/$program_pid/stat")"
        thread_before="$(cpu_ticks "/proc/$program_pid/task/$program_pid/stat")"
        threads_before="$(thread_sample "$program_pid")"
        sleep "$seconds"
        process_after="$(cpu_ticks "/proc/$program_pid/stat")"
        thread_after="$(cpu_ticks "/proc/$program_pid/task/$program_pid/stat")"
        threads_after="$(thread_sample "$program_pid")"
        hwm="$(status_kb "$program_pid" VmHWM)"
        rss="$(status_kb "$program_pid" VmRSS)"

        # Per thread, over the threads that lived through the whole window; the main thread is
        # the framework's message thread.
        run_threads="$(awk -v main="$program_pid" -v hz="$ticks" -v s="$seconds" -v run="$run" '
            NR == FNR { cpu[$1] = $2; cs[$1] = $3; next }
            ($1 in cpu) {
                name = $4; for (i = 5; i <= NF; i++) name = name " " $i
                if ($1 == main) name = name " (message thread)"
                printf "%s\t%s\t%d\t%.1f\t%.2f\n", run, name, $1, ($3 - cs[$1]) / s, 100 * ($2 - cpu[$1]) / hz / s
            }' <(echo "$threads_before") <(echo "$threads_after"))"
        per_thread+="$run_threads"$'\n'
        wakeups="$(echo "$run_threads" | awk -F'\t' '{ n += $4 } END { printf "%.1f", n }')"

        awk -v run="$run" -v p=$((process_after - process_before)) -v t=$((thread_after - thread_before)) \
            -v hz="$ticks" -v s="$seconds" -v w="$wakeups" -v hwm="$hwm" -v rss="$rss" \
            'BEGIN { printf "%-4s %9.2f s %11.2f %% %13.2f %% %12s %12d %12d\n", run, p / hz, 100 * p / hz / s, 100 * t / hz / s, w, hwm, rss }'

        stop_process program_pid
        sleep 1
    done

    echo "per thread (wake-ups per second, CPU share of one core):"
    printf "%-4s %-40s %8s %12s %8s\n" run thread id "wake-ups/s" "CPU %"
    printf '%s' "$per_thread" | awk -F'\t' 'NF == 5 { printf "%-4s %-40s %8d %12.1f %8.2f\n", $1, $2, $3, $4, $5 }'
done
