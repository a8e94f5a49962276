#!/usr/bin/env bash
# The program's folders include only folders below them (docs/layout.md), each layer on top of
# the ones under it:
#
#     platform/linux  platform/macos  platform/posix  platform/windows      emulator
#     app
#     ui
#     engine
#     device
#     midi
#
# Folders on one line do not include each other. The one exception is the device detection,
# which the engine holds and which reports to it: device/DetectDeviceInfo.h includes
# engine/ApplicationEngine.h. Prints one line for each #include that breaks the rule, and fails
# when there is one.
#     include-layers.sh [SOURCE_DIR]
set -uo pipefail

root="${1:-$(cd "$(dirname "$0")/../.." && pwd)}"

declare -A levels=(
    [midi]=0 [device]=1 [engine]=2 [ui]=3 [app]=4
    [emulator]=5 [platform/linux]=5 [platform/macos]=5 [platform/posix]=5 [platform/windows]=5
)

allowed()
{
    [ "$1" = "device/DetectDeviceInfo.h" ] && [ "$2" = "engine/ApplicationEngine.h" ]
}

broken=0
files=$(cd "$root" && find midi device engine ui app emulator platform -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.mm' \) | sort)

if [ -z "$files" ] || [ ! -f "$root/midi/MidiSystem.h" ]; then
    echo "$root holds none of the program's folders"
    exit 1
fi

for file in $files; do
    from="${file%/*}"
    fromLevel="${levels[$from]:-}"

    if [ -z "$fromLevel" ]; then
        echo "$file: in a folder that has no layer: add it to tests/scripts/include-layers.sh and docs/layout.md"
        broken=$((broken + 1))
        continue
    fi

    while IFS=: read -r line included; do
        to="${included%/*}"
        [ "$to" = "$included" ] && to=.

        # The framework's generated headers (BinaryData.h) and the folder's own files.
        if [ "$to" = "." ] || [ "$to" = "$from" ] || allowed "$file" "$included"; then
            continue
        fi

        toLevel="${levels[$to]:-}"

        if [ -z "$toLevel" ]; then
            echo "$file:$line: includes $included, from $to, which is not one of the program's layers"
            broken=$((broken + 1))
        elif [ "$toLevel" -gt "$fromLevel" ]; then
            echo "$file:$line: includes $included, but $to is above $from"
            broken=$((broken + 1))
        elif [ "$toLevel" -eq "$fromLevel" ]; then
            echo "$file:$line: includes $included, but $to is beside $from"
            broken=$((broken + 1))
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/$file" | sed -E 's/^([0-9]+):.*"([^"]+)".*/\1:\2/')
done

[ "$broken" -eq 0 ]
