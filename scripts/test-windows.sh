#!/usr/bin/env bash
# Builds the Windows executables (scripts/build-windows.sh) and checks them on this machine:
# the DLLs they import, their resources read by icoutils, their answers on the command line,
# the test binary under Wine as one process, the demo's real window under Wine, and the
# installer in a new Wine prefix. Wine runs in a prefix of its own in build-windows/ on an Xvfb
# of its own on a free display (or XVFB_DISPLAY; the installer's check on another of its own, or
# XVFB_INSTALLER_DISPLAY). Ends with "N passed, N failed".
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-windows"

export WINEPREFIX="$build/wine"
export WINEARCH=win64
export WINEDEBUG=-all
# A crash must end the process instead of waiting for ever in the debugger; the prefix needs
# neither Mono nor Gecko.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"

# shellcheck source=../tools/x11-helpers.sh
source "$root/tools/x11-helpers.sh"
start_xvfb

installer_log="$(mktemp)"
prefix_pid=""
installer_pid=""

finish()
{
    stop_process installer_pid
    stop_process prefix_pid
    wineserver -k 2> /dev/null || true
    stop_xvfb
    rm -f "$installer_log"
}
trap finish EXIT

# Wine's prefix takes half a minute to make, and waits most of it: it is made while the
# executables build.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "=== Wine: a new prefix in $WINEPREFIX, made while the build runs"
    mkdir -p "$build"
    wineboot --init > /dev/null 2>&1 &
    prefix_pid=$!
fi

"$root/scripts/build-windows.sh"

# The installer is packed, and checked in a new prefix of its own on a display of its own,
# while the tests below run.
(
    echo "=== Windows installer (CPack's NSIS generator)"
    rm -rf "$build/installer"
    cpack -G NSIS --config "$build/CPackConfig.cmake" -B "$build/installer" > /dev/null
    installer=("$build"/installer/*.exe)
    echo "Installer: ${installer[0]}"
    XVFB_DISPLAY="${XVFB_INSTALLER_DISPLAY:-}" \
        "$root/tests/windows/installer-check.sh" "${installer[0]}" "$build/installed-under-wine.png"
) > "$installer_log" 2>&1 &
installer_pid=$!

if [ -n "$prefix_pid" ]; then
    wait "$prefix_pid" || true
    prefix_pid=""
fi

passed=0
failed=0

step()
{
    local name="$1"; shift
    local start=$SECONDS
    echo "=== Windows: $name"

    if "$@"; then
        passed=$((passed + 1))
        echo "--- passed: $name ($((SECONDS - start)) s)"
    else
        failed=$((failed + 1))
        echo "--- FAILED: $name ($((SECONDS - start)) s)"
    fi
}

updater="$build/HalvornFirmwareUpdater_artefacts/Release/Halvorn Firmware Updater.exe"
demo="$build/HalvornFirmwareUpdaterDemo_artefacts/Release/Halvorn Firmware Updater Demo.exe"
tests="$build/tests/HalvornTests.exe"
benchmark="$build/tests/HalvornTransferBenchmark.exe"

step "the toolchain file with its library folder under a path with blanks" "$root/tests/windows/library-folder-with-space.sh"
step "only Windows' own DLLs imported" "$root/tests/windows/check-imports.sh" "$updater" "$demo" "$tests" "$benchmark"
step "the updater's version record, icons and manifest" \
    python3 "$root/tests/windows/check_executable_resources.py" "$updater" "Halvorn Firmware Updater"
step "the demo's version record, icons and manifest" \
    python3 "$root/tests/windows/check_executable_resources.py" "$demo" "Halvorn Firmware Updater Demo"

# The answers on the command line, as CommandLineTests asks them on Linux.
answers()
{
    local program="$1" name="$2" out status
    out="$(timeout 60 wine "$program" --version 2>&1 | tr -d '\r')"
    [ "$out" = "$name 1.0.7" ] || { echo "--version answered '$out'" >&2; return 1; }
    out="$(timeout 60 wine "$program" --help 2>&1 | tr -d '\r')"
    [[ "$out" == "Usage: \"$(basename "$program")\" [--midi-log FILE]"* ]] || { echo "--help answered '$out'" >&2; return 1; }
    status=0
    out="$(timeout 60 wine "$program" --bogus 2>&1 | tr -d '\r')" || status=$?
    [ $status -eq 2 ] && [[ "$out" == *"unknown option '--bogus'"* ]] || { echo "--bogus: $status '$out'" >&2; return 1; }
}

step "the updater's answers to --version, --help and a bad option" answers "$updater" "Halvorn Firmware Updater"

# The shipped program under Wine refuses both updates before it looks for the controller (Wine's
# MIDI driver would break the firmware up), and lists the ports as ever: Wine has none here.
refuses_under_wine()
{
    local program="$1" option out status

    for option in --update --recover; do
        status=0
        out="$(timeout 60 wine "$program" "$option" --yes 2>&1 > /dev/null | tr -d '\r')" || status=$?
        [ $status -eq 9 ] && [[ "$out" == *"running under Wine."*"for Linux instead"* ]] \
            || { echo "$option --yes: $status '$out'" >&2; return 1; }
    done

    status=0
    out="$(timeout 60 wine "$program" --list 2>&1 | tr -d '\r')" || status=$?
    [ $status -eq 3 ] && [[ "$out" == *"Controller: not found"* ]] || { echo "--list: $status '$out'" >&2; return 1; }
}

step "the updater under Wine refuses --update and --recover (exit code 9) and lists" refuses_under_wine "$updater"
step "the demo's answers to --version, --help and a bad option" answers "$demo" "Halvorn Firmware Updater Demo"

# Every test the sanitizer builds run (all but the long real-time updates), in one Wine
# process: one per test would cost seconds each. Tests that cannot run here say why they skip.
# Bounded, so that a test that waits for ever under Wine fails the step instead of the whole run.
step "the test binary under Wine" timeout 1500 wine "$tests" --gtest_filter='-EndToEnd*' --gtest_brief=1
step "the demo's real window under Wine" "$root/tests/windows/demo-window-test.sh" "$build" "$build/demo-under-wine.png"

installer_check()
{
    local status=0
    wait "$installer_pid" || status=$?
    installer_pid=""
    cat "$installer_log"
    return $status
}

step "the installer under Wine in a new prefix (packed and checked beside the steps above)" installer_check

echo "Windows: $passed passed, $failed failed"
[ $failed -eq 0 ]
