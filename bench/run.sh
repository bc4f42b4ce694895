#!/usr/bin/env bash
# Every benchmark in one go, each figure beside its reference measured in the same run.
#   bash bench/run.sh [runs] [play-seconds]
# Installs the reference players and timers (scripts/setup.sh --bench), makes a Release build
# in build-bench/, and prints one Markdown table (details of each step go to build-bench/bench-*.log).
# Loopback only; the machine should be otherwise idle (two cores are shared by every
# process: figures from a busy machine are slower and noisier).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
play_seconds=${2:-60}
build=${TAVIREL_BENCH_BUILD_DIR:-build-bench}

bash scripts/setup.sh --bench >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
cmake --build "$build" >&2

rows=()
# 1, 2: start-up to first expose against a bare window; PSS with a banner and a station.
"$build/bench/bench_startup" "$runs" >"$build/bench-startup.log" 2>&1 || true
while IFS= read -r line; do rows+=("${line#ROW }"); done < <(grep '^ROW ' "$build/bench-startup.log")

# 3, 4: first audio against cvlc and mpv; CPU time against cvlc.
"$build/bench/bench_player" "$runs" "$play_seconds" >"$build/bench-player.log" \
  2>"$build/bench-player.err" || true
while IFS= read -r line; do rows+=("$line"); done < <(grep '^| ' "$build/bench-player.log")

# 5: the longest gap of a 10 ms UI-thread timer during 500 switches across fault servers
# (the fault-storm test, built in Release, in its private resolver namespace), against the
# same meter on the same loop left idle for 60 s first. The log also lists where the UI
# thread was whenever it ran 16 ms late, and how much CPU time the hypervisor took.
storm_home=$(mktemp -d)
trap 'rm -rf "$storm_home"' EXIT
HOME=$storm_home QT_QPA_PLATFORM=offscreen TAVIREL_STORM_SWITCHES=500 \
  TAVIREL_STORM_IDLE_SECONDS=60 TAVIREL_STALL_STACKS=16 \
  "$build/tests/tst_faultstorm" >"$build/bench-storm.log" 2>&1 || true
gap=$(sed -n 's/.*storm: worst UI gap \([0-9]*\) ms (\([0-9]*\) ms less.*by the hypervisor \(-\{0,1\}[0-9]*\) ms.*/\1 \2 \3/p' \
  "$build/bench-storm.log")
idle=$(sed -n 's/.*idle loop for reference: worst UI gap \([0-9]*\) ms (\([0-9]*\) ms less.*by the hypervisor \(-\{0,1\}[0-9]*\) ms.*/\1 \2 \3/p' \
  "$build/bench-storm.log")
if [ -n "$gap" ] && [ -n "$idle" ]; then
  set -- $gap $idle
  ratio=$(awk -v a="$1" -v b="$4" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "–" }')
  rows+=("| Longest UI-thread gap, 500 switches across fault servers (idle loop: same meter, 60 s) | $1 ms ($2 ms less waiting for a CPU; $3 ms stolen by the hypervisor) | $4 ms ($5 ms; $6 ms stolen) | $ratio | < 16 ms |")
else
  rows+=("| Longest UI-thread gap, 500 switches across fault servers | failed (see $build/bench-storm.log) | – | – | < 16 ms |")
fi

echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, $runs runs each, Release build."
echo
echo "| Figure | Tavirel | Reference | Ratio | Goal |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
