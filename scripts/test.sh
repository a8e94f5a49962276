#!/usr/bin/env bash
# Sets up, builds and runs every test: the plain build runs them all, the AddressSanitizer
# (with UndefinedBehaviorSanitizer) and ThreadSanitizer builds run all but the long
# real-time updates. Before the plain build's tests it builds the Debian package from that
# build and checks it with the validators (it does not install it). Beside the plain build's tests,
# Linux's real USB MIDI path in a virtual machine (scripts/test-linux-usb.sh). Then the Windows build with
# MinGW-w64, checked and tested under Wine (scripts/test-windows.sh). Last, a bounded libFuzzer
# run on the incoming MIDI path (clang, with AddressSanitizer and UndefinedBehaviorSanitizer).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"

# Each stage's time goes to the log as it ends, and all of them once more at the end, however the
# run ends: where CI's time goes is read from its log.
run_started=$SECONDS
stage_name=""
stage_started=$SECONDS
stage_times=()
stage()
{
    end_stage
    stage_name="$1"
    stage_started=$SECONDS
    printf '=== %s (at %d:%02d)\n' "$stage_name" $(((SECONDS - run_started) / 60)) $(((SECONDS - run_started) % 60))
}
end_stage()
{
    [ -n "$stage_name" ] || return 0
    stage_times+=("$(printf '%6d s  %s' $((SECONDS - stage_started)) "$stage_name")")
    printf -- '--- %s: %d s\n' "$stage_name" $((SECONDS - stage_started))
    stage_name=""
}
report_stages()
{
    end_stage
    echo "=== stage times (whole run: $((SECONDS - run_started)) s)"
    printf '%s\n' "${stage_times[@]}"
}

stage "set-up (scripts/setup.sh test)"
"$root/scripts/setup.sh" test

# The window tests run on an X server of this run's own, on a free display.
# shellcheck source=../tools/x11-helpers.sh
source "$root/tools/x11-helpers.sh"
start_xvfb
linux_usb_pid=""
finish()
{
    stop_process linux_usb_pid
    stop_xvfb
    report_stages
}
trap finish EXIT

# shellcheck source=sanitizer-options.sh
source "$root/scripts/sanitizer-options.sh"

run_suite()
{
    local folder="$1" sanitizer="$2" exclude="$3" target="$4"
    stage "${sanitizer:-plain} build ($folder)"
    "$root/scripts/build.sh" "$folder" "$sanitizer" "$target"
    stage "${sanitizer:-plain} tests ($folder)"
    # The real-time updates wait side by side; everything else runs one at a time (tests/CMakeLists.txt).
    local args=(--test-dir "$root/$folder" --output-on-failure --timeout 900 -j 6)
    [ -n "$exclude" ] && args+=(-E "$exclude")
    # ThreadSanitizer needs the address layout that it expects.
    if [ "$sanitizer" = thread ]; then
        setarch "$(uname -m)" -R ctest "${args[@]}"
    else
        ctest "${args[@]}"
    fi
}

run_suite build-asan address "EndToEnd" HalvornTests
run_suite build-tsan thread "EndToEnd" HalvornTests

stage "Debian package (build)"
"$root/scripts/package.sh" build

# The real USB MIDI path in a virtual machine waits most of its time on real-time transfers: it
# runs beside the plain build's tests, once that build is done (it builds in the same folder).
stage "plain build of everything (build)"
"$root/scripts/build.sh" build "" all
linux_usb_log="$root/build/test-linux-usb.log"
HALVORN_VM_BUILT=1 "$root/scripts/test-linux-usb.sh" build > "$linux_usb_log" 2>&1 &
linux_usb_pid=$!

run_suite build "" "" all

stage "Linux's real USB MIDI path in a virtual machine (scripts/test-linux-usb.sh), what is left of it after the tests above"
linux_usb_status=0
wait "$linux_usb_pid" || linux_usb_status=$?
linux_usb_pid=""
cat "$linux_usb_log"
[ $linux_usb_status -eq 0 ]

stage "Windows build (build-windows), its tests under Wine and its installer"
"$root/scripts/test-windows.sh"

stage "fuzzer build (build-fuzz) and its run"
CC=clang CXX=clang++ "$root/scripts/build.sh" build-fuzz fuzzer HalvornFuzzIncomingMidi
# New inputs go to a scratch folder; the committed corpus is only read.
fuzz_scratch="$(mktemp -d)"
"$root/build-fuzz/tests/fuzz/HalvornFuzzIncomingMidi" -runs=200000 -artifact_prefix="$root/build-fuzz/" \
    "$fuzz_scratch" "$root/tests/fuzz/corpus"
rm -rf "$fuzz_scratch"
