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

level()
{
    case "$1" in
        midi) echo 0 ;;
        device) echo 1 ;;
        engine) echo 2 ;;
        ui) echo 3 ;;
        app) echo 4 ;;
        emulator | platform/linux | platform/macos | platform/posix | platform/windows) echo 5 ;;
        *) echo "" ;;
    esac
}

allowed()
{
    [ "$1" = "device/DetectDeviceInfo.h" ] && [ "$2" = "engine/ApplicationEngine.h" ]
}

broken=0
files=$(cd "$root" && find midi device engine ui app emulator platform -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.mm' \) | sort)

for file in $files; do
    from="$(dirname "$file")"
    fromLevel="$(level "$from")"

    if [ -z "$fromLevel" ]; then
        echo "$file: in a folder that has no layer: add it to tests/scripts/include-layers.sh and docs/layout.md"
        broken=$((broken + 1))
        continue
    fi

    while IFS=: read -r line included; do
        to="$(dirname "$included")"

        # The framework's generated headers (BinaryData.h) and the folder's own files.
        if [ "$to" = "." ] || [ "$to" = "$from" ] || allowed "$file" "$included"; then
            continue
        fi

        toLevel="$(level "$to")"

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
