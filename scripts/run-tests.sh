#!/usr/bin/env bash
# Runs every test suite of a configured and built tree; fails loudly when a suite
# fails or when no test was found at all.
set -euo pipefail
build_dir=${1:-build}

listed=$(ctest --test-dir "$build_dir" -N | sed -n 's/^Total Tests: //p')
if [ -z "$listed" ] || [ "$listed" -eq 0 ]; then
  echo "run-tests: no tests were registered in $build_dir" >&2
  exit 1
fi
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
