#!/usr/bin/env bash
# Every benchmark in one go, each figure beside its reference measured in the same run.
#   bash bench/run.sh [runs] [play-seconds]
# The last rows come from the real program (bench/memory.sh) and from an hour's soak
# (bench/soak.sh; TAVIREL_SOAK_SECONDS sets its length, 0 leaves it out).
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

# 5: the longest gap of a 10 ms UI-thread timer during 1000 switches across fault servers
# (the fault-storm test, built in Release, in its private resolver namespace), against the
# same meter on the same loop left idle for 60 s first. The log also lists where the UI
# thread was whenever it ran 16 ms late, and how much CPU time the hypervisor took.
storm_home=$(mktemp -d)
trap 'rm -rf "$storm_home"' EXIT
HOME=$storm_home QT_QPA_PLATFORM=offscreen TAVIREL_STORM_SWITCHES=1000 \
  TAVIREL_STORM_IDLE_SECONDS=60 TAVIREL_STALL_STACKS=16 \
  "$build/tests/tst_faultstorm" >"$build/bench-storm.log" 2>&1 || true
# "worst UI gap W ms (O ms less ...) ...; CPU time stolen by the hypervisor S ms; L of T ticks
# over 16 ms" for the storm and for the idle loop.
parse_gaps() {
  sed -n "s/.*$1worst UI gap \([0-9]*\) ms (\([0-9]*\) ms less.*by the hypervisor \(-\{0,1\}[0-9]*\) ms; \([0-9]*\) of \([0-9]*\) ticks.*/\1 \2 \3 \4 \5/p" \
    "$build/bench-storm.log"
}
gap=$(parse_gaps 'storm: ')
idle=$(parse_gaps 'idle loop for reference: ')
if [ -n "$gap" ] && [ -n "$idle" ]; then
  set -- $gap $idle
  ratio=$(awk -v a="$1" -v b="$6" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "–" }')
  share() { awk -v l="$1" -v t="$2" 'BEGIN { if (t > 0) printf "%.2f%%", 100 * l / t; else print "–" }'; }
  rows+=("| Longest UI-thread gap, 1000 switches across fault servers (idle loop: same meter, 60 s) | $1 ms ($2 ms less waiting for a CPU; $3 ms stolen by the hypervisor; $(share $4 $5) of 10 ms ticks over 16 ms) | $6 ms ($7 ms; $8 ms stolen; $(share $9 ${10})) | $ratio | < 16 ms |")
  puts=$(sed -n 's/.*storm: setUrl() held the UI thread \([0-9.]*\) ms (median), \([0-9.]*\) ms (99th percentile), \([0-9.]*\) ms (longest).*/\1 \2 \3/p' \
    "$build/bench-storm.log")
  [ -z "$puts" ] || rows+=("| UI thread held by one station switch (setUrl), same storm: median / 99th percentile / longest | $(echo $puts | sed 's/ / ms \/ /g') ms | – | – | (part of the gap above) |")
else
  rows+=("| Longest UI-thread gap, 1000 switches across fault servers | failed (see $build/bench-storm.log) | – | – | < 16 ms |")
fi

# 6: the real program as a listener runs it (PulseAudio output, a tray, a session bus):
# PSS shown and 30 s into the tray, CPU while playing hidden against cvlc (3 runs).
bash bench/memory.sh "$build" 3 >"$build/bench-memory.log" 2>&1 || true
while IFS= read -r line; do rows+=("${line#ROW }"); done < <(grep '^ROW ' "$build/bench-memory.log")
grep -q '^ROW ' "$build/bench-memory.log" ||
  rows+=("| PSS of the program, shown and in the tray | failed (see $build/bench-memory.log) | – | – | ≤ 150 / ≤ 100 MiB |")

# 7: the soak, an hour of listening through the program (TAVIREL_SOAK_SECONDS=0: left out).
soak_seconds=${TAVIREL_SOAK_SECONDS:-3600}
if [ "$soak_seconds" -gt 0 ]; then
  bash bench/soak.sh "$build" "$soak_seconds" >"$build/bench-soak.out" 2>&1 || true
  while IFS= read -r line; do rows+=("${line#ROW }"); done < <(grep '^ROW ' "$build/bench-soak.out")
  grep -q '^ROW ' "$build/bench-soak.out" ||
    rows+=("| Soak through the program | failed (see $build/bench-soak.out) | – | – | heap ≤ 2 MiB/h |")
fi

echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, $runs runs each, Release build."
echo
echo "| Figure | Tavirel | Reference | Ratio | Goal |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
