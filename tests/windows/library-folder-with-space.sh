#!/usr/bin/env bash
# The MinGW toolchain file with its library folder (HALVORN_MINGW_DEPS) under a path that holds
# a blank, as a cache under such a home folder would be: a program linking a library by name
# from that folder, as the framework links libpng and libjpeg, must build.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

deps="$scratch/a cache with blanks/deps"
mkdir -p "$deps/lib" "$deps/include" "$scratch/project"
echo 'int halvornProbe (void);' > "$deps/include/probe.h"
echo 'int halvornProbe (void) { return 7; }' > "$scratch/probe.c"
x86_64-w64-mingw32-gcc-posix -c "$scratch/probe.c" -o "$scratch/probe.o"
x86_64-w64-mingw32-ar rcs "$deps/lib/libhalvornprobe.a" "$scratch/probe.o"

cat > "$scratch/project/CMakeLists.txt" <<'PROJECT'
cmake_minimum_required (VERSION 3.22)
project (Probe C)
add_executable (probe main.c)
target_link_libraries (probe halvornprobe)
PROJECT
printf '#include <probe.h>\nint main (void) { return halvornProbe() == 7 ? 0 : 1; }\n' > "$scratch/project/main.c"

cmake -S "$scratch/project" -B "$scratch/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/scripts/mingw-w64-x86_64.cmake" \
    -DHALVORN_MINGW_DEPS="$deps" > "$scratch/log" 2>&1 \
    && cmake --build "$scratch/build" >> "$scratch/log" 2>&1 \
    || { cat "$scratch/log"; echo "The toolchain file does not build with its library folder at '$deps'" >&2; exit 1; }
echo "Built and linked with the library folder at '$deps'"
