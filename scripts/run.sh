#!/usr/bin/env bash
# Sets up, builds and starts the updater. With --demo it talks to the built-in emulated
# controller instead of the computer's MIDI ports. Further arguments go to the program,
# for example --midi-log FILE, or --list, --update or --recover to work from the terminal.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

target=HalvornFirmwareUpdater
name="Halvorn Firmware Updater"
mode=""

if [ "${1:-}" = "--demo" ]; then
    target=HalvornFirmwareUpdaterDemo
    name="Halvorn Firmware Updater Demo"
    mode=" --demo"
    shift
fi

# The terminal modes and the answers to --help and --version need no display.
needs_display=1
for argument in "$@"; do
    case "$argument" in
        --list | --update | --recover | --help | -h | --version) needs_display=0 ;;
    esac
done

if [ $needs_display -eq 1 ] && [ -z "${DISPLAY:-}" ]; then
    cat >&2 <<MESSAGE
There is no display (DISPLAY is not set): the program's windows would show nowhere.
Run it from a desktop session, or start a virtual display and look at it through screenshots:

    Xvfb :99 -screen 0 1280x1024x24 &
    DISPLAY=:99 $0$mode
    DISPLAY=:99 import -window root shot.png
MESSAGE
    exit 1
fi

# The set-up's and the build's own lines go to stderr: the program's output (--list --json, say)
# stays its own, in a pipe or a file.
"$root/scripts/setup.sh" run >&2
"$root/scripts/build.sh" build "" "$target" >&2

exec "$root/build/${target}_artefacts/RelWithDebInfo/$name" "$@"
