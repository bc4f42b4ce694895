#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test, several at a
# time; then runs our own threads and parsers again in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the playlist reader under the fuzzer.
#   scripts/test.sh [extra ctest arguments]      e.g. -L unit, -R tst_tray
# While the first pass runs, the sanitizer build and the fuzzer run beside it at the lowest
# CPU priority: the tests spend most of their time waiting on loopback servers and timers.
# Settings (environment):
#   TAVIREL_TEST_JOBS=N          tests at a time (default 4)
#   TAVIREL_SANITIZE_PASS=0      no sanitizer pass (e.g. for a quick local run)
#   TAVIREL_FUZZ_SECONDS=N       how long the fuzzer runs after replaying its corpus
#                                (default 20; 0 leaves the fuzzer out)
#   TAVIREL_BUILD_DIR, TAVIREL_SANITIZE_BUILD_DIR, TAVIREL_FUZZ_BUILD_DIR  build folders
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
bash scripts/setup.sh --test

jobs=${TAVIREL_TEST_JOBS:-4}
build=${TAVIREL_BUILD_DIR:-build-test}
asan=${TAVIREL_SANITIZE_BUILD_DIR:-$build-sanitize}
fuzz_seconds=${TAVIREL_FUZZ_SECONDS:-20}
sanitize=${TAVIREL_SANITIZE_PASS:-1}

stamp() { printf '[test.sh %4ds] %s\n' "$((SECONDS - started))" "$*"; }

# Line tables are all the debug information a failing test's stack needs, and they compile
# about a third faster than full debug information. The sanitizer build is optimised less:
# it compiles faster, and its reports point at the right lines.
release_flags="-O2 -g1 -DNDEBUG"
sanitize_flags="-O1 -g1 -DNDEBUG"

stamp "code style"
# Every C++ file follows .clang-format; a file that differs fails the run before the build.
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
  stamp "FAILED: code style (run: git ls-files '*.cpp' '*.h' | xargs clang-format -i)"
  exit 1
fi

stamp "build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIREL_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$release_flags" >/dev/null
cmake --build "$build"

# Beside the first pass, at the lowest priority: the sanitizer build, then the fuzzer (which
# then also runs beside the sanitizer pass). Their output goes to logs, shown on failure.
mkdir -p "$build"
background_log="$build/background.log"
: >"$background_log"
asan_status="$build/sanitize-build.status"
fuzz_status="$build/fuzz.status"
rm -f "$asan_status" "$fuzz_status"
set -m # the background job gets a process group of its own, so it can be ended as a whole
(
  if [ "$sanitize" != "0" ]; then
    if nice -n 19 cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$sanitize_flags" -DTAVIREL_WERROR=ON \
         -DTAVIREL_SANITIZE=ON >>"$background_log" 2>&1 &&
       nice -n 19 cmake --build "$asan" >>"$background_log" 2>&1; then
      echo 0 >"$asan_status"
    else
      echo 1 >"$asan_status"
    fi
  fi
  if [ "$fuzz_seconds" != "0" ]; then
    if nice -n 19 bash scripts/fuzz.sh "$fuzz_seconds" >"$build/fuzz.log" 2>&1; then
      echo 0 >"$fuzz_status"
    else
      echo 1 >"$fuzz_status"
    fi
  fi
) &
background=$!
set +m
trap 'kill -- -"$background" 2>/dev/null || true' EXIT

failed=()
stamp "tests ($jobs at a time)"
if ! (cd "$build" && ctest --output-on-failure --timeout 900 -j "$jobs" "$@"); then
  failed+=("tests")
fi

if [ "$sanitize" != "0" ]; then
  while [ ! -f "$asan_status" ] && kill -0 "$background" 2>/dev/null; do sleep 1; done
  if [ "$(cat "$asan_status" 2>/dev/null)" != "0" ]; then
    tail -n 100 "$background_log"
    failed+=("sanitizer build")
  else
    stamp "sanitizer pass ($jobs at a time)"
    # Sanitizer options and the leak suppressions come from tests/CMakeLists.txt.
    if ! (cd "$asan" && ctest --output-on-failure --timeout 1800 -j "$jobs" "$@"); then
      failed+=("sanitizer pass")
    fi
  fi
fi

if [ "$fuzz_seconds" != "0" ]; then
  stamp "waiting for the fuzzer"
  wait "$background" || true
  if [ "$(cat "$fuzz_status" 2>/dev/null)" != "0" ]; then
    tail -n 60 "$build/fuzz.log"
    failed+=("fuzzer")
  else
    grep -E 'Done [0-9]+ runs|stat::number_of_executed_units|100% tests passed' \
      "$build/fuzz.log" || true
  fi
fi
trap - EXIT
wait "$background" 2>/dev/null || true

if [ "${#failed[@]}" -gt 0 ]; then
  stamp "FAILED: ${failed[*]}"
  exit 1
fi
stamp "all passed"
