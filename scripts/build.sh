#!/usr/bin/env bash
# Configures (once) and builds one build folder: build.sh FOLDER SANITIZER TARGET...
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$1"; sanitizer="$2"; shift 2

if [ ! -f "$root/$folder/build.ninja" ]; then
    cmake -S "$root" -B "$root/$folder" -G Ninja -DHALVORN_SANITIZER="$sanitizer" > /dev/null
elif grep -q '^GTest_DIR:PATH=GTest_DIR-NOTFOUND$' "$root/$folder/CMakeCache.txt" && [ -d /usr/src/googletest ]; then
    # Configured by scripts/run.sh before GoogleTest was installed: now the tests can join.
    cmake "$root/$folder" > /dev/null
fi

cmake --build "$root/$folder" --target "$@"
