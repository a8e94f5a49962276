#!/usr/bin/env bash
# Cross-builds the Windows executables with MinGW-w64 into build-windows/:
#     build-windows.sh [TARGET...]
# By default the program, the demo, the test binary and the transfer benchmark.
#
# The framework links libpng and libjpeg from the system, which Debian does not ship for MinGW:
# they are built here from Debian's own source packages (apt-get source), and GoogleTest from
# Debian's /usr/src/googletest, once per version of each and of the compiler, into a cache
# shared by every checkout (HALVORN_MINGW_CACHE, by default ~/.cache/halvorn-mingw).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$root/build-windows"
toolchain="$root/scripts/mingw-w64-x86_64.cmake"
cache="${HALVORN_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/halvorn-mingw}"

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(HalvornFirmwareUpdater HalvornFirmwareUpdaterDemo HalvornTests HalvornTransferBenchmark HalvornRedrawWindow)

# Fetches a source package of Debian's archive into the cache, once, and prints its version:
# the newest that apt's lists offer and the archive serves (a mirror may lag behind its index).
fetch_source()
{
    local package="$1" version
    mkdir -p "$cache/sources"
    for version in $(apt-cache showsrc --only-source "$package" 2> /dev/null \
                     | sed -n 's/^Version: //p' | sort -u -r -V); do
        if [ -f "$cache/sources/${package}_${version#*:}.dsc" ] \
           || (cd "$cache/sources" && apt-get source -qq --download-only "$package=$version" > /dev/null 2>&1); then
            echo "$version"
            return
        fi
    done
    echo "apt-get source cannot fetch $package: run ./scripts/setup.sh test, which adds the archive's" >&2
    echo "deb-src entry and reads the package lists." >&2
    return 1
}

png_version="$(fetch_source libpng1.6)"
jpeg_version="$(fetch_source libjpeg-turbo)"
gtest_version="$(dpkg-query -W -f='${Version}' googletest)"

compiler_version="$(x86_64-w64-mingw32-g++-posix -dumpfullversion)"
recipe_hash="$(sed -n '/^# --- libraries/,/^# --- end of libraries/p' "$0" | cat - "$toolchain" | sha256sum | cut -c1-12)"
deps="$cache/png-$png_version-jpeg-$jpeg_version-gtest-$gtest_version-gcc-$compiler_version-$recipe_hash"

# --- libraries
build_libraries()
{
    local work
    work="$(mktemp -d)"
    local prefix="$work/prefix"
    local cmake_common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
                        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_C_COMPILER_LAUNCHER=ccache)

    echo "=== MinGW libraries: libpng1.6 $png_version, libjpeg-turbo $jpeg_version, googletest $gtest_version"
    dpkg-source -x "$cache/sources/libpng1.6_${png_version#*:}.dsc" "$work/png-source" > /dev/null
    dpkg-source -x "$cache/sources/libjpeg-turbo_${jpeg_version#*:}.dsc" "$work/jpeg-source" > /dev/null

    cmake -S "$work/png-source" -B "$work/png" "${cmake_common[@]}" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF > /dev/null
    cmake --build "$work/png" --target install > /dev/null

    cmake -S "$work/jpeg-source" -B "$work/jpeg" "${cmake_common[@]}" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF > /dev/null
    cmake --build "$work/jpeg" --target install > /dev/null

    # The framework reads libjpeg's internal declarations (it defines JPEG_INTERNALS), and it
    # declares libjpeg inside a namespace of its own after <windows.h>: libjpeg's Windows
    # configuration would then leave out its own 'boolean' because rpcndr.h defined one
    # globally, and the framework's namespace would have none.
    cp "$work/jpeg-source/jpegint.h" "$prefix/include/"
    sed -i 's|^#ifndef __RPCNDR_H__.*|#if 1 /* the framework declares libjpeg in a namespace of its own */|' \
        "$prefix/include/jconfig.h"
    grep -q 'typedef unsigned char boolean;' "$prefix/include/jconfig.h"

    cmake -S /usr/src/googletest -B "$work/gtest" "${cmake_common[@]}" \
        -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON > /dev/null
    cmake --build "$work/gtest" --target install > /dev/null

    # Moved whole into place (the work folder may be on another file system); the caller holds
    # the cache's lock.
    rm -rf "$deps.partial"
    mv "$prefix" "$deps.partial"
    mv "$deps.partial" "$deps"
    rm -rf "$work"
}
# --- end of libraries

# Two builds at once (two checkouts, or a test run beside a build) share the cache: the first
# builds the libraries, the other waits for them and uses them.
mkdir -p "$cache"
exec {cache_lock}> "$cache/.lock"
flock "$cache_lock"
[ -d "$deps" ] || build_libraries
flock -u "$cache_lock"

if [ ! -f "$folder/build.ninja" ]; then
    cmake -S "$root" -B "$folder" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DHALVORN_MINGW_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release > /dev/null
elif ! grep -q "^HALVORN_MINGW_DEPS:.*=$deps\$" "$folder/CMakeCache.txt"; then
    cmake "$folder" -DHALVORN_MINGW_DEPS="$deps" > /dev/null
fi

cmake --build "$folder" --target "${targets[@]}"
