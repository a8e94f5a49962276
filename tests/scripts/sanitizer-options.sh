#!/usr/bin/env bash
# The sanitizers' settings of scripts/test.sh (scripts/sanitizer-options.sh) in a checkout whose
# path holds blanks: a small program built with each sanitizer starts, and ThreadSanitizer, which
# reads its suppression file as it starts, tells when that is missing (so the path was taken
# whole). Prints one line per failed case.
set -uo pipefail

repository="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

root="$scratch/a checkout with blanks"
mkdir -p "$root/tests"
cp "$repository/tests/tsan.supp" "$repository/tests/lsan.supp" "$root/tests/"
printf 'int main (void) { return 0; }\n' > "$scratch/small.c"
gcc -fsanitize=thread "$scratch/small.c" -o "$scratch/thread" || { echo "FAILED: cannot build with ThreadSanitizer"; exit 1; }
gcc -fsanitize=address "$scratch/small.c" -o "$scratch/address" || { echo "FAILED: cannot build with AddressSanitizer"; exit 1; }

# shellcheck source=../../scripts/sanitizer-options.sh
source "$repository/scripts/sanitizer-options.sh"

# ThreadSanitizer needs the address layout that it expects (as in scripts/test.sh).
run_thread() { setarch "$(uname -m)" -R "$scratch/thread"; }

for program in run_thread "$scratch/address"; do
    if ! output="$("$program" 2>&1)"; then
        fail "$program in '$root': $output"
    fi
done

rm "$root/tests/tsan.supp"
output="$(run_thread 2>&1)"
case "$output" in
    *"failed to read suppressions file '$root/tests/tsan.supp'"*) ;;
    *) fail "ThreadSanitizer without its suppression file: $output" ;;
esac

exit $((failures > 0))
