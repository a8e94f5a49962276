#!/usr/bin/env bash
# Configures (once) and builds one build folder: build.sh FOLDER SANITIZER TARGET...
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$1"; sanitizer="$2"; shift 2

if [ ! -f "$root/$folder/build.ninja" ]; then
    cmake -S "$root" -B "$root/$folder" -G Ninja -DHALVORN_SANITIZER="$sanitizer" > /dev/null
fi

cmake --build "$root/$folder" --target "$@"
