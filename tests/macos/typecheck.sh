#!/usr/bin/env bash
# Type-checks the macOS files with clang where macOS cannot build them: our CoreMIDI output and
# the files that choose it, and the quit signals' watch on the main run loop, against our own
# declarations of the CoreMIDI and libdispatch names they use and stand-ins for the framework's
# headers (tests/macos/include). Then makes sure that the check catches a real type error: the
# output with two arguments of its send swapped must fail it.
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

for file in midi/CoreMidiOutput.mm midi/MacMidiSystem.cpp midi/CreateNativeMidiSystem.cpp; do
    check "$root/$file"
    echo "type-checked $file"
done

# Built as C++, where libdispatch's objects are plain structs. The POSIX calls are checked
# against this system's headers, which declare the same ones.
check -x c++ "$root/app/QuitSignals.cpp"
echo "type-checked app/QuitSignals.cpp"

broken="$(mktemp --suffix=.mm)"
trap 'rm -f "$broken"' EXIT
send='MIDISendEventList (port, destination, list)'

if ! grep -qF "$send" "$root/midi/CoreMidiOutput.mm"; then
    echo "midi/CoreMidiOutput.mm no longer holds '$send': update the broken copy of this check" >&2
    exit 1
fi

sed "s/$send/MIDISendEventList (port, list, destination)/" "$root/midi/CoreMidiOutput.mm" > "$broken"

if check "$broken" 2> /dev/null; then
    echo "the check passed an output whose send has two arguments swapped" >&2
    exit 1
fi

echo "a send with two arguments swapped fails the check"
