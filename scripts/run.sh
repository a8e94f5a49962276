#!/usr/bin/env bash
# Sets up, builds and starts the updater. With --demo it talks to the built-in emulated
# controller instead of the computer's MIDI ports.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"

target=HalvornFirmwareUpdater
name="Halvorn Firmware Updater"

if [ "${1:-}" = "--demo" ]; then
    target=HalvornFirmwareUpdaterDemo
    name="Halvorn Firmware Updater Demo"
fi

"$root/scripts/build.sh" build "" "$target"

if [ -z "${DISPLAY:-}" ]; then
    echo "No display: starting a virtual one (Xvfb :99)."
    Xvfb :99 -screen 0 1280x1024x24 > /dev/null 2>&1 &
    export DISPLAY=:99
fi

exec "$root/build/${target}_artefacts/RelWithDebInfo/$name"
