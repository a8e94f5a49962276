#!/usr/bin/env bash
# Checks the Windows installer under Wine in a new prefix of its own, on an Xvfb display of its
# own (a free one, or XVFB_DISPLAY):
#     installer-check.sh INSTALLER.exe [SCREENSHOT.png]
# A silent install (/S); the program's files, its Start menu shortcut and its entry in the list of
# installed programs; the installed program starts and shows its window, and answers --version;
# a silent uninstall leaves no file, shortcut or registry key behind.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
installer="$(realpath "$1")"
screenshot="${2:-}"

# shellcheck source=../../tools/x11-helpers.sh
source "$root/tools/x11-helpers.sh"
xdotool() { timeout 10 /usr/bin/xdotool "$@"; }
import() { timeout 20 /usr/bin/import "$@"; }
start_xvfb

WINEPREFIX="$(mktemp -d)/prefix"
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
program_pid=""

finish()
{
    stop_process program_pid
    wineserver -k 2> /dev/null || true
    rm -rf "$(dirname "$WINEPREFIX")"
    stop_xvfb
}
trap finish EXIT

fail() { echo "installer under Wine: $*" >&2; exit 1; }

folder="$WINEPREFIX/drive_c/Program Files/Tarvik/Halvorn Firmware Updater"
program='C:\Program Files\Tarvik\Halvorn Firmware Updater\Halvorn Firmware Updater.exe'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Halvorn Firmware Updater'
title="Halvorn Firmware Updater"

registry_value() { wine reg query "$uninstall_key" /v "$1" 2> /dev/null | tr -d '\r' | sed -n "s/^ *$1 *\(REG_[A-Z]*\) *\(.*\)$/\1 \2/p"; }
shortcuts() { find "$WINEPREFIX/drive_c" -iname 'Halvorn Firmware Updater*.lnk' 2> /dev/null; }

wineboot --init > /dev/null 2>&1

timeout 120 wine "$installer" /S > /dev/null 2>&1 || fail "the silent install failed"
wineserver -w

[ -f "$folder/Halvorn Firmware Updater.exe" ] || fail "the program is not in Program Files\\Tarvik\\Halvorn Firmware Updater"
[ -f "$folder/Uninstall.exe" ] || fail "no uninstaller beside the program"
[ -z "$(find "$folder" -iname '*demo*')" ] || fail "the demo was installed"
[[ "$(shortcuts)" == *"Start Menu/Programs/"* ]] || fail "no Start menu shortcut"

declare -A expected=(
    [DisplayName]="REG_SZ Halvorn Firmware Updater"
    [DisplayVersion]="REG_SZ 1.0.7"
    [Publisher]="REG_SZ Tarvik"
    [DisplayIcon]="REG_SZ C:\\Program Files\\Tarvik\\Halvorn Firmware Updater\\Halvorn Firmware Updater.exe"
    [NoModify]="REG_DWORD 0x1"
    [NoRepair]="REG_DWORD 0x1"
)
for name in "${!expected[@]}"; do
    value="$(registry_value "$name")"
    [ "$value" = "${expected[$name]}" ] || fail "the list of installed programs has $name '$value', expected '${expected[$name]}'"
done

size="$(registry_value EstimatedSize)"
[[ "$size" =~ ^REG_DWORD\ 0x([0-9a-f]+)$ ]] && [ $((16#${BASH_REMATCH[1]})) -gt 1000 ] \
    || fail "the list of installed programs has no size in KB: '$size'"

version="$(timeout 60 wine "$program" --version 2> /dev/null | tr -d '\r')"
[ "$version" = "Halvorn Firmware Updater 1.0.7" ] || fail "--version answered '$version'"

wine "$program" > /dev/null 2>&1 &
program_pid=$!
window="$(wait_for_window "$title" 60)" || fail "the installed program's window never appeared"
[[ "$(xdotool getwindowgeometry "$window")" == *"Geometry: 500x395"* ]] || fail "the window is not 500 x 395"
[ -z "$screenshot" ] || shoot_window "$window" "$screenshot"
stop_process program_pid
wineserver -k 2> /dev/null || true

# The uninstaller copies itself away and runs from there: wait for every process to end.
timeout 120 wine "$(printf '%s' "$program" | sed 's/Halvorn Firmware Updater.exe$/Uninstall.exe/')" /S > /dev/null 2>&1 \
    || fail "the silent uninstall failed"
wineserver -w

[ ! -e "$WINEPREFIX/drive_c/Program Files/Tarvik" ] || fail "files left behind: $(find "$WINEPREFIX/drive_c/Program Files/Tarvik")"
[ -z "$(shortcuts)" ] || fail "shortcut left behind: $(shortcuts)"
! wine reg query "$uninstall_key" > /dev/null 2>&1 || fail "the list of installed programs still has the entry"
! wine reg query 'HKLM\Software\Tarvik' > /dev/null 2>&1 || fail "registry key HKLM\\Software\\Tarvik left behind"

echo "installer under Wine: installed, listed, started, answered --version, removed without a trace"
