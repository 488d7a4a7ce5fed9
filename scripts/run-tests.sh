#!/usr/bin/env bash
# Runs every test suite of a configured and built tree; fails loudly when a suite
# fails or when no test was found at all.
set -uo pipefail
build_dir=${1:-build}

listed=$(ctest --test-dir "$build_dir" -N | sed -n 's/^Total Tests: //p')
if [ -z "$listed" ] || [ "$listed" -eq 0 ]; then
  echo "run-tests: no tests were registered in $build_dir" >&2
  exit 1
fi

# Tests on a display start their own X servers, window managers and programs;
# run together with everything else on a loaded machine their waits grow long,
# so they run one at a time after the rest.
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" -LE x11
rest=$?
ctest --test-dir "$build_dir" --output-on-failure -j 1 -L x11
display=$?

if [ "$rest" -ne 0 ] || [ "$display" -ne 0 ]; then
  echo "run-tests: some tests failed" >&2
  exit 1
fi
echo "run-tests: all $listed tests passed"
