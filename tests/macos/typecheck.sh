#!/usr/bin/env bash
# Type-checks the macOS files with clang where macOS cannot build them: everything in
# platform/macos (the CoreMIDI output, the MIDI system that chooses it, the keep-awake lock,
# the arguments) and in platform/posix (among them the quit signals' watch on the main run
# loop), against our own declarations of the CoreMIDI, CoreFoundation, IOKit and libdispatch
# names they use and stand-ins for the framework's headers (tests/macos/include).
#
# What it finds: a name, a type or a number of arguments that macOS does not have, and an
# argument of the wrong type. Our CoreMIDI declarations give each kind of reference (client,
# port, endpoint) a type of its own, stricter than Apple's headers, which make them all the same
# 32-bit MIDIObjectRef: a port and a destination swapped is found here, though the SDK builds it.
# The broken copy below shows it. What it cannot find: two arguments of one type swapped (the
# two sizes of MIDIEventListAdd, the assertion's type and name, both strings), a wrong value or
# constant, and anything that only running on macOS shows.
#     typecheck.sh SOURCE_DIR
set -euo pipefail

root="$1"
clang="${CLANGXX:-clang++}"

if ! command -v "$clang" > /dev/null; then
    echo "$clang not found: run scripts/setup.sh" >&2
    exit 1
fi

check()
{
    "$clang" -std=c++17 -fsyntax-only -x objective-c++ -fblocks -Wall -Wextra -Werror \
        -I "$root/tests/macos/include" -I "$root" '-DJUCE_APPLICATION_NAME_STRING="Halvorn Firmware Updater"' "$@"
}

macFiles=$(cd "$root" && ls platform/macos/*.cpp platform/macos/*.mm)

for file in $macFiles; do
    check "$root/$file"
    echo "type-checked $file"
done

# What macOS shares with Linux, built as C++, where libdispatch's objects are plain structs. The
# POSIX calls are checked against this system's headers, which declare the same ones.
posixFiles=$(cd "$root" && ls platform/posix/*.cpp)

for file in $posixFiles; do
    check -x c++ "$root/$file"
    echo "type-checked $file"
done

output=platform/macos/CoreMidiOutput.mm
broken="$(mktemp --suffix=.mm)"
errors="$(mktemp)"
trap 'rm -f "$broken" "$errors"' EXIT
send='MIDISendEventList (port, destination, list)'
swapped='MIDISendEventList (destination, port, list)'

if ! grep -qF "$send" "$root/$output"; then
    echo "$output no longer holds '$send': update the broken copy of this check" >&2
    exit 1
fi

sed "s/$send/$swapped/" "$root/$output" > "$broken"

if check "$broken" 2> "$errors"; then
    echo "the check passed an output whose send has its port and destination swapped" >&2
    exit 1
fi

# Failed for the swap, not for anything else in the copy.
if [ "$(grep -c 'error:' "$errors")" -ne 1 ] || ! grep -q 'MIDISendEventList' "$errors"; then
    echo "the broken copy failed the check, but not only at its swapped send:" >&2
    cat "$errors" >&2
    exit 1
fi

echo "a send with its port and destination swapped fails the check"
