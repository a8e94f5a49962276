#!/usr/bin/env bash
# The Windows demo in a real window under Wine, on the X display in DISPLAY, with WINEPREFIX set
# (scripts/test-windows.sh provides both):
#     demo-window-test.sh BUILD_FOLDER [SCREENSHOT.png]
# Judged by the window's pixels and by the program's MIDI trace: the window appears at its size,
# shows the controller found (green LED, the controller's version after "Halvorn Control: "),
# and a real pointer click on the button starts an update (the update-mode command in the trace).
#
# Under Wine the framework's window paints its first frame and then only on vertical blanks,
# which Wine does not deliver: before each look at the pixels the window is asked to repaint
# (HalvornRedrawWindow.exe), and it paints its whole current state with its own code.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
screenshot="${2:-}"

# shellcheck source=../../tools/x11-helpers.sh
source "$root/tools/x11-helpers.sh"

# An X grab held by a window being replaced once froze the display: no call may hang.
xdotool() { timeout 10 /usr/bin/xdotool "$@"; }
import() { timeout 20 /usr/bin/import "$@"; }

demo="$build/HalvornFirmwareUpdaterDemo_artefacts/Release/Halvorn Firmware Updater Demo.exe"
redraw="$build/tests/HalvornRedrawWindow.exe"
title="Halvorn Firmware Updater"
trace="$(mktemp --suffix=.txt)"
demo_pid=""

finish()
{
    stop_process demo_pid
    rm -f "$trace"
}
trap finish EXIT

fail() { echo "demo window under Wine: $*" >&2; exit 1; }

repaint() { timeout 20 wine "$redraw" "$title" > /dev/null 2>&1 || fail "the window could not be asked to repaint"; }

# Waits up to SECONDS for a line of the trace that matches the pattern.
wait_for_trace()
{
    local pattern="$1" seconds="$2"
    local end=$((SECONDS + seconds))

    while [ $SECONDS -le $end ]; do
        grep -q -- "$pattern" "$trace" && return 0
        sleep 0.2
    done

    return 1
}

wine "$demo" --midi-log "$trace" > /dev/null 2>&1 &
demo_pid=$!

window="$(wait_for_window "$title" 60)" || fail "the updater's window never appeared"
wait_for_window "Emulated Tarvik Halvorn (demo)" 20 > /dev/null || fail "the controller's window never appeared"

geometry="$(xdotool getwindowgeometry "$window")"
[[ "$geometry" == *"Geometry: 500x395"* ]] || fail "the window is not 500 x 395: $geometry"

# Detection asks the controller who it is and hears its answer.
wait_for_trace ' in "Tarvik Halvorn MIDI" F0 7E 00 06 02 ' 20 || fail "no identity reply in the trace"

# The LED (12 x 12 at 20, 370) turns green; the controller's version, 1.03, follows
# "Halvorn Control: " in its label (300 x 25 at 18, 220), where nothing dark was before.
led_is_green='p{6,6}.g > 0.5 && p{6,6}.r < 0.4'
version_written='minima.intensity < 0.3'
repaint
region_test "$window" 12x12+20+370 "$led_is_green" | grep -qx 1 || fail "the LED is not green"
region_test "$window" 60x22+165+222 "$version_written" | grep -qx 1 || fail "no version after 'Halvorn Control: '"
region_test "$window" 25x22+222+222 "$version_written" | grep -qx 0 || fail "the version label runs on past its text"

# A real pointer click in the middle of the button (150 x 30 at 328, 343).
click_in_window "$window" 403 358
wait_for_trace ' out "Tarvik Halvorn MIDI" F0 00 01 3F 7F 2C 75 48 61 6C 76 6F 72 6E 01 F7$' 10 \
    || fail "the click did not start an update: $(head -c 2000 "$trace")"

# The status line (300 x 25 at 18, 295) now says what the update does.
repaint
region_test "$window" 280x20+18+297 'minima.intensity < 0.3' | grep -qx 1 || fail "no status shown during the update"

if [ -n "$screenshot" ]; then
    shoot_window "$window" "$screenshot"
fi

echo "demo window under Wine: shown, controller found, a click started the update"
