#!/bin/sh
# Kills a writer of each store (history, personas) at random moments and checks
# each time that the file reads whole, holds every entry whose save had
# returned, and keeps no temporary file past the next start. CI runs a handful
# of kills; this runs 200 per store and prints the figures.
# Usage: bench/crash_safety.sh [build folder] [kills per store]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
runs=${2:-200}
test_program="$build/tests/library/crash_safety_tests"
[ -x "$test_program" ] || { echo "build the tests first: $test_program" >&2; exit 1; }
QV_CRASH_RUNS=$runs "$test_program" --gtest_brief=1 | grep -E '^\[crash-safety\]|FAILED|PASSED'
