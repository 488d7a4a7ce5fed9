#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz/ (GCC with coverage instrumentation and
# AddressSanitizer, libFuzzer's runtime from libclang-rt-14-dev) and runs the
# bridge and dispatcher target for a number of inputs. By hand or from the
# benchmark job; never part of `make test`.
# Usage: scripts/fuzz.sh [inputs (default 1000000)] [extra libFuzzer flags...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
inputs=${1:-1000000}
shift || true
build=${QV_FUZZ_BUILD:-$root/build-fuzz}

./scripts/install-deps.sh
if ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q 'install ok installed'; then
  [ "$(id -u)" -eq 0 ] || { echo "fuzz: libclang-rt-14-dev is missing (run as root)" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends libclang-rt-14-dev
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON -DQV_FUZZ=ON \
  -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DQV_AUTOMATION=OFF
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target bridge_dispatch_fuzz

corpus="$build/fuzz-corpus"
mkdir -p "$corpus" "$build/fuzz-artifacts"
# The target works in a private home under TMPDIR (in memory when it can be),
# removed at the end; every path given to it is absolute.
scratch_parent=${TMPDIR:-}
if [ -z "$scratch_parent" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch_parent=/dev/shm; fi
TMPDIR=$(mktemp -d "${scratch_parent:-/tmp}/qv-fuzz-run-XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
# The harness keeps its state for the whole run on purpose: leaks are not looked for.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
"$build/bench/fuzz/bridge_dispatch_fuzz" -runs="$inputs" -dict="$root/bench/fuzz/bridge.dict" \
  -max_len=4096 -timeout=60 -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-artifacts/" "$@" "$corpus" "$root/bench/fuzz/seeds"
