#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test; then builds the
# suite again with AddressSanitizer and UndefinedBehaviorSanitizer and runs it there too.
# Before both, the playlist reader is fuzzed for a bounded time.
#   scripts/test.sh [extra ctest arguments]
#   TAVIREL_SANITIZE_PASS=0 skips the sanitizer pass (e.g. for a quick local run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
# The playlist reader under libFuzzer (clang), bounded in time; a finding fails the run.
bash scripts/fuzz.sh "${TAVIREL_FUZZ_SECONDS:-60}"
build=${TAVIREL_BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIREL_WERROR=ON
cmake --build "$build"
(cd "$build" && ctest --output-on-failure --timeout 900 "$@")

if [ "${TAVIREL_SANITIZE_PASS:-1}" != "0" ]; then
  asan=${TAVIREL_SANITIZE_BUILD_DIR:-$build-sanitize}
  cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIREL_WERROR=ON \
    -DTAVIREL_SANITIZE=ON
  cmake --build "$asan"
  # Sanitizer options and the leak suppressions come from tests/CMakeLists.txt.
  (cd "$asan" && ctest --output-on-failure --timeout 1800 -LE no-sanitizer "$@")
fi
