#!/usr/bin/env bash
# Builds the playlist reader's libFuzzer target with clang, replays the committed corpus and
# then fuzzes for a bounded time. scripts/test.sh runs it for 20 s; run it longer by hand.
#   scripts/fuzz.sh [seconds]          default 600
# Exit status is non-zero when the fuzzer finds a crash, a leak or undefined behaviour;
# the input that caused it is left in the build directory (crash-*, leak-*, timeout-*).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
build=${TAVIREL_FUZZ_BUILD_DIR:-build-fuzz}
command -v clang++ >/dev/null || bash scripts/setup.sh --test
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIREL_FUZZ_SECONDS="$seconds"
cmake --build "$build"
cd "$build"
ctest --output-on-failure -R '^fuzz_playlist' --timeout $((seconds + 300))
