#!/usr/bin/env bash
# Measures the time from starting the updater to its first frame on screen: the moment its
# window is mapped, and the moment the window's pixels show the picture (the blue rule under the
# top band, at row 141, at both ends and in the middle).
#
#   tools/measure-first-frame.sh [--demo] [RUNS] [BUILD_FOLDER]
#
# RUNS defaults to 10, BUILD_FOLDER to build. The X server is polled as fast as xdotool and
# ImageMagick's import allow; each figure is the time of the first poll that saw the event, so
# it is late by at most one poll, whose length is printed. The virtual display is :96 unless
# XVFB_DISPLAY says otherwise.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/x11-helpers.sh"

demo=false
if [ "${1:-}" = "--demo" ]; then demo=true; shift; fi

runs="${1:-10}"
build="${2:-build}"

if $demo; then program="$(demo_path "$build")"; else program="$(updater_path "$build")"; fi
[ -x "$program" ] || { echo "No program at $program: build it first with ./scripts/build.sh" >&2; exit 1; }

now_ms() { echo "${EPOCHREALTIME/./}" | awk '{ printf "%.1f", $1 / 1000 }'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

# 1 once the blue rule's middle row (FF00AFEC) shows at the left end, the middle and the right end.
rule_shown()
{
    import -window "$1" -crop 500x1+0+141 +repage -depth 8 txt:- 2> /dev/null \
        | awk '/^(0|250|499),0:/ && /#00AFEC/ { n++ } END { print n == 3 ? 1 : 0 }'
}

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

mapped_times=(); frame_times=()
printf "%-4s %12s %14s %16s\n" run "mapped ms" "first frame ms" "last poll ms"

for run in $(seq "$runs"); do
    start="$(now_ms)"
    "$program" > /dev/null 2>&1 &
    program_pid=$!

    window=""
    until [ -n "$window" ]; do window="$(find_window "Halvorn Firmware Updater")"; done
    mapped="$(elapsed "$start" "$(now_ms)")"

    poll_start="$(now_ms)"
    until [ "$(rule_shown "$window")" = 1 ]; do poll_start="$(now_ms)"; done
    frame_end="$(now_ms)"
    frame="$(elapsed "$start" "$frame_end")"

    printf "%-4s %12s %14s %16s\n" "$run" "$mapped" "$frame" "$(elapsed "$poll_start" "$frame_end")"
    mapped_times+=("$mapped"); frame_times+=("$frame")

    stop_program
    while [ -n "$(find_window "Halvorn Firmware Updater")" ]; do sleep 0.05; done
    sleep 0.5
done

summary()
{
    printf '%s\n' "${@:2}" | sort -n | awk -v what="$1" '
        { v[NR] = $1 }
        END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%-12s median %.1f ms, range %.1f to %.1f ms over %d runs\n", what, m, v[1], v[NR], NR }'
}

summary "mapped:" "${mapped_times[@]}"
summary "first frame:" "${frame_times[@]}"
