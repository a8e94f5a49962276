#!/usr/bin/env bash
# The scripts' own X server (tools/x11-helpers.sh start_xvfb): with a display already taken by
# another server, each start gets a free display of its own that answers; a server that cannot
# start stops the script with a clear message instead of leaving DISPLAY on someone else's
# display. Prints one line per failed case.
set -uo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d)"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Someone else's server, on the first free display that start_xvfb would try. Not on :0, the first
# one free on a new machine: a program with DISPLAY unset looks there, and the tests of "no
# display" that run beside this one would find it.
for number in $(seq 90 189); do
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || break
done
Xvfb ":$number" -displayfd 3 -nolisten tcp 3> "$scratch/other" > /dev/null 2>&1 &
other_pid=$!
trap 'kill $other_pid 2> /dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 200); do [ -s "$scratch/other" ] && break; sleep 0.05; done
[ -s "$scratch/other" ] || { echo "FAILED: the other server did not start on :$number"; exit 1; }
other=":$(head -n 1 "$scratch/other")"

# Two starts side by side, each in its own shell as two scripts would run.
own_display()
{
    (
        source "$root/tools/x11-helpers.sh"
        unset XVFB_DISPLAY
        start_xvfb
        xdotool getdisplaygeometry > /dev/null 2>&1 || echo "no answer from $DISPLAY"
        echo "$DISPLAY"
        # Keep it up until both have started, so that neither can pick the other's.
        sleep 1
        stop_xvfb
    )
}
own_display > "$scratch/first" 2>&1 &
first_pid=$!
own_display > "$scratch/second" 2>&1
wait "$first_pid"
first="$(tail -n 1 "$scratch/first")"
second="$(tail -n 1 "$scratch/second")"
for display in "$first" "$second"; do
    [[ "$display" =~ ^:[0-9]+$ ]] || fail "start_xvfb gave no display: $(cat "$scratch/first" "$scratch/second")"
    [ "$display" != "$other" ] || fail "start_xvfb took the display of another server, $other"
    # Where a program with DISPLAY unset looks: a test of "no display" must find none there.
    [ "$display" != ":0" ] || fail "start_xvfb took :0"
done
[ "$first" != "$second" ] || fail "two starts share the display $first"
grep -q 'no answer' "$scratch/first" "$scratch/second" && fail "a started display does not answer"

# A display asked for by name that another server holds.
output="$( (source "$root/tools/x11-helpers.sh"; XVFB_DISPLAY="$other" start_xvfb; echo "went on with $DISPLAY") 2>&1)"
status=$?
[ $status -eq 1 ] && grep -q "Display $other is in use" <<< "$output" && ! grep -q 'went on' <<< "$output" \
    || fail "XVFB_DISPLAY=$other (taken): status $status, '$output'"

# A server that cannot start at all.
mkdir -p "$scratch/bin"
printf '#!/bin/sh\necho "Fatal server error" >&2\nexit 1\n' > "$scratch/bin/Xvfb"
chmod +x "$scratch/bin/Xvfb"
output="$( (PATH="$scratch/bin:$PATH"; unset XVFB_DISPLAY; source "$root/tools/x11-helpers.sh"; start_xvfb; echo "went on with $DISPLAY") 2>&1)"
status=$?
[ $status -eq 1 ] && grep -q "Xvfb did not start" <<< "$output" && ! grep -q 'went on' <<< "$output" \
    || fail "a server that cannot start: status $status, '$output'"

[ $failures -eq 0 ] && echo "start_xvfb: every case passed"
[ $failures -eq 0 ]
