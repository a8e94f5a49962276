#!/usr/bin/env bash
# Takes the README's screenshots from the demo program on a virtual display, driving it as a
# person would: a real pointer click on the button, the e key, the buttons of the emulated
# controller's window. Runs two normal updates and an emergency one in real time: about nine minutes.
#
#   tools/take-screenshots.sh [BUILD_FOLDER] [OUTPUT_FOLDER]
#
# BUILD_FOLDER (default build) must hold a built demo: ./scripts/build.sh build "" HalvornFirmwareUpdaterDemo.
# OUTPUT_FOLDER defaults to docs/screenshots. The virtual display is a free one unless XVFB_DISPLAY says otherwise.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/x11-helpers.sh"

demo="$(demo_path "${1:-build}")"
out="${2:-$root/docs/screenshots}"

[ -x "$demo" ] || { echo "No demo at $demo: build it first with ./scripts/build.sh build \"\" HalvornFirmwareUpdaterDemo" >&2; exit 1; }
mkdir -p "$out"

updaterTitle="Halvorn Firmware Updater"
controllerTitle="Emulated Tarvik Halvorn (demo)"

# Inside the updater's window (500 x 395).
buttonX=403;  buttonY=358           # centre of the Update Firmware button
ledRegion="1x1+26+377"              # the LED, below its highlight
versionRegion="40x20+170+222"       # where the controller's version number is written
newVersionRegion="40x20+402+222"    # the same place in "Halvorn Control: 1.05"
barX=204;     barY=270              # 40 % along the progress bar
labelRegion="100x15+400+380"        # the Emergency Update label
statusRegion="300x25+18+295"        # the status line
confirmedRegion="40x15+420+298"     # the end of "... reports Halvorn Control: 1.05" on it
earlyBarX=30                        # 2 % along the progress bar

# Centres of the emulated controller's buttons inside its window (360 x 262).
plugIn=(94 165); unplug=(266 165); recovery=(114 203); cue=(286 203); dropBytes=(24 238)

demo_pid=""

# Xvfb keeps what a closed box covered until the window repaints, which the pointer passing over
# it makes it do: over the background, clear of the button.
repaint_window()
{
    click_position=($(window_position "$1"))
    xdotool mousemove --sync $((click_position[0] + 250)) $((click_position[1] + 330))
    sleep 0.3
    xdotool mousemove --sync 0 0
}

# Waits up to SECONDS until no visible window is titled exactly TITLE.
wait_until_closed()
{
    local end=$((SECONDS + $2))

    while [ -n "$(find_window "$1")" ]; do
        [ $SECONDS -le $end ] || { echo "The window \"$1\" is still open after $2 s" >&2; return 1; }
        sleep 0.2
    done
}

# Starts the demo afresh, with its emulated controller plugged in, and finds its two windows.
start_demo()
{
    "$demo" > /dev/null 2>&1 &
    demo_pid=$!
    updater="$(wait_for_window "$updaterTitle" 30)"
    controller="$(wait_for_window "$controllerTitle" 30)"
}


trap 'stop_process demo_pid; stop_xvfb' EXIT

start_xvfb
start_demo

# Idle, the controller found: green LED, its version written.
wait_for_region "$updater" "$ledRegion" "g > 0.6 && r < 0.4" 30
wait_for_region "$updater" "$versionRegion" "minima < 0.3" 30
sleep 0.5
shoot_window "$updater" "$out/idle.png"
shoot_windows "$out/demo.png" "$updater" "$controller"

# A normal update: the button clicked, the controller being prepared, then the transfer under
# way with the bar at 40 %.
click_in_window "$updater" $buttonX $buttonY
wait_for_region "$updater" "$statusRegion" "minima < 0.3" 10
sleep 0.3
shoot_window "$updater" "$out/erasing.png"
wait_for_region "$updater" "1x1+$barX+$barY" "b - r > 0.3" 120
shoot_window "$updater" "$out/updating.png"

# Asked to quit meanwhile, as the close button asks (no window manager draws one here): the
# guard's box, with the same title as the window, and the update going on under it.
kill -TERM "$demo_pid"
quit_box=""
for _ in $(seq 50); do
    quit_box="$(xdotool search --onlyvisible --name "^$updaterTitle\$" 2> /dev/null | grep -vx "$updater" | head -n 1 || true)"
    [ -n "$quit_box" ] && break
    sleep 0.2
done
[ -n "$quit_box" ] || { echo "No quit guard's box" >&2; exit 1; }
sleep 0.5
shoot_windows "$out/quit-during-update.png" "$updater" "$quit_box"
key_in_window "$quit_box" Escape
for _ in $(seq 50); do
    xdotool search --onlyvisible --name "^$updaterTitle\$" 2> /dev/null | grep -qvx "$updater" || break
    sleep 0.2
done
repaint_window "$updater"

# Its end: the completion box over the window.
box="$(wait_for_window "Firmware Update Complete" 180)"
sleep 0.5
shoot_windows "$out/complete.png" "$updater" "$box"
key_in_window "$box" Return
wait_until_closed "Firmware Update Complete" 10
repaint_window "$updater"

# The controller restarts with its new firmware, and the status line confirms it (the confirmed
# line reaches further right than the one that waits).
wait_for_same_regions "$updater" "$versionRegion" "$newVersionRegion" 30
wait_for_region "$updater" "$confirmedRegion" "minima < 0.3" 30
sleep 0.5
shoot_window "$updater" "$out/confirmed.png"

# The controller now runs the built-in version: the button asks before writing it again.
click_in_window "$updater" $buttonX $buttonY
box="$(wait_for_window "Firmware Already Current" 10)"
sleep 0.5
shoot_windows "$out/already-current.png" "$updater" "$box"
key_in_window "$box" Escape
wait_until_closed "Firmware Already Current" 10
stop_process demo_pid

# From a fresh start: an update that loses bytes on the way into the controller. The controller
# refuses the image and stays in its loader; the warning comes once the 20-second wait is over,
# and takes the place of the completion box, left open.
start_demo
wait_for_region "$updater" "$ledRegion" "g > 0.6 && r < 0.4" 30
wait_for_region "$updater" "$versionRegion" "minima < 0.3" 30
click_in_window "$controller" "${dropBytes[@]}"
click_in_window "$updater" $buttonX $buttonY
wait_for_window "Firmware Update Complete" 180 > /dev/null
box="$(wait_for_window "Firmware Not Confirmed" 40)"
wait_until_closed "Firmware Update Complete" 5
sleep 0.5
shoot_windows "$out/not-confirmed.png" "$updater" "$controller" "$box"
key_in_window "$box" Return
stop_process demo_pid

# From a fresh start: the controller unplugged, and the button pressed without it.
start_demo
wait_for_region "$updater" "$ledRegion" "g > 0.6 && r < 0.4" 30
wait_for_region "$updater" "$versionRegion" "minima < 0.3" 30
click_in_window "$controller" "${unplug[@]}"
wait_for_region "$updater" "$ledRegion" "r > 0.6 && g < 0.4" 30
wait_for_region "$updater" "$statusRegion" "minima < 0.3" 10
sleep 0.3
shoot_window "$updater" "$out/not-found.png"

click_in_window "$updater" $buttonX $buttonY
box="$(wait_for_window "Error Detecting Device" 10)"
sleep 0.5
shoot_windows "$out/error-detecting.png" "$updater" "$box"
key_in_window "$box" Return

# The controller plugged in again, an update started, and the controller unplugged during the
# transfer. The box opens over the active window: the controller's, just clicked.
click_in_window "$controller" "${plugIn[@]}"
wait_for_region "$updater" "$ledRegion" "g > 0.6 && r < 0.4" 30
wait_for_region "$updater" "$versionRegion" "minima < 0.3" 30
click_in_window "$updater" $buttonX $buttonY
wait_for_region "$updater" "1x1+$earlyBarX+$barY" "b - r > 0.3" 60
click_in_window "$controller" "${unplug[@]}"
box="$(wait_for_window "Update Error" 10)"
sleep 0.5
shoot_windows "$out/update-error.png" "$updater" "$controller" "$box"
key_in_window "$box" Return

# An emergency update: the controller powered on in its recovery mode.
wait_for_region "$updater" "$ledRegion" "r > 0.6 && g < 0.4" 30
click_in_window "$controller" "${recovery[@]}"
wait_for_region "$updater" "$ledRegion" "g > 0.6 && r < 0.4" 30

# Emergency mode on: the e key shows the label.
key_in_window "$updater" e
wait_for_region "$updater" "$labelRegion" "minima < 0.3" 10
sleep 0.3
shoot_window "$updater" "$out/emergency.png"

# The button asks first, with the instructions.
click_in_window "$updater" $buttonX $buttonY
confirm="$(wait_for_window "Halvorn Emergency Update" 10)"
sleep 0.5
shoot_windows "$out/emergency-confirm.png" "$updater" "$confirm"

# Tab moves the keyboard focus, and its ring, to Cancel; Tab again brings it back to OK.
key_in_window "$confirm" Tab
sleep 0.3
shoot_window "$confirm" "$out/box-focus.png"
key_in_window "$confirm" Tab
key_in_window "$confirm" Return

# The transfer under way: the status line keeps "Erasing Current Firmware" throughout.
wait_for_region "$updater" "1x1+$barX+$barY" "b - r > 0.3" 120
shoot_window "$updater" "$out/emergency-updating.png"

box="$(wait_for_window "Firmware Update Complete" 180)"
sleep 0.5
shoot_windows "$out/emergency-complete.png" "$updater" "$box"
key_in_window "$box" Return

# The CUE button restarts the controller with the new firmware.
click_in_window "$controller" "${cue[@]}"
wait_for_same_regions "$updater" "$versionRegion" "$newVersionRegion" 30
sleep 0.5
shoot_windows "$out/emergency-restarted.png" "$updater" "$controller"
stop_process demo_pid

# A computer whose MIDI system cannot be opened, as the demo stands for it (the program itself
# says the same on a Linux computer without the ALSA sequencer).
HALVORN_DEMO_MIDI_CLOSED="No such file or directory" "$demo" > /dev/null 2>&1 &
demo_pid=$!
updater="$(wait_for_window "$updaterTitle" 30)"
wait_for_region "$updater" "$ledRegion" "r > 0.6 && g < 0.4" 30
wait_for_region "$updater" "$statusRegion" "minima < 0.3" 10
sleep 0.3
shoot_window "$updater" "$out/midi-system-closed.png"

echo "Screenshots in $out"
