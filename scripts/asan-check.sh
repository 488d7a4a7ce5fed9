#!/usr/bin/env bash
# The shell and end-to-end suites under AddressSanitizer, in build-asan/. By
# hand: a second full build would double the time of `make test`.
# Usage: scripts/asan-check.sh [build folder]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-asan}

./scripts/install-deps.sh || exit 1
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON \
  -DQV_SANITIZE=address -DQV_BUILD_BENCH=OFF || exit 1
cmake --build "$build" -j "${JOBS:-$(nproc)}" || exit 1

# GTK, GLib and WebKit keep memory to the end by design, so leaks are not
# looked for; any other report ends the program with code 86, which fails the
# test that ran it.
export ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:exitcode=86
ctest --test-dir "$build" --output-on-failure -j 1 -L 'shell|e2e'
status=$?
[ "$status" -eq 0 ] && echo "asan-check: the shell and e2e suites pass under AddressSanitizer"
exit "$status"
