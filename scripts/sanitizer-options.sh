# shellcheck shell=bash
# The sanitizers' settings for the test runs (sourced by scripts/test.sh), with the suppression
# files of the checkout at $root. The sanitizers split their options at blanks and take a value
# in quotes whole, so the paths are quoted: a checkout whose path holds a blank works. (A path
# that holds a single quote does not.)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions='$root/tests/tsan.supp'"
export LSAN_OPTIONS="suppressions='$root/tests/lsan.supp'"
