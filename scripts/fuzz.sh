#!/usr/bin/env bash
# Builds the playlist reader's libFuzzer target with clang and runs it for a bounded time.
#   scripts/fuzz.sh [seconds]          default 60
# Exit status is non-zero when the fuzzer finds a crash, a leak or undefined behaviour;
# the input that caused it is left in the build directory (crash-*, leak-*, timeout-*).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${TAVIREL_FUZZ_BUILD_DIR:-build-fuzz}
command -v clang++ >/dev/null || bash scripts/setup.sh --test
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIREL_FUZZ_SECONDS="$seconds"
cmake --build "$build"
cd "$build"
ctest --output-on-failure -R fuzz_playlist --timeout $((seconds + 300))
