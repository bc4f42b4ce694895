#!/usr/bin/env bash
# A day of listening in an hour, through the real program (bench/rig.sh): two loopback MP3
# stations, each with a new song title every 5 s and a cut (its listeners dropped, a second
# of refused connections, the player reconnecting by itself) every 2 minutes; a station
# switch every 10 minutes; the window hidden into the tray and back every 15 minutes (half
# the time each). Every minute it samples the program process: PSS (and the whole tree's),
# the heap in use, open file descriptors and threads. At the end it prints the growth per
# hour and fails when the heap grows by more than 2 MiB an hour, or when descriptors or
# threads rise after the first ten minutes (bench/soak_report.py says how that is judged).
#   bash bench/soak.sh BUILD_DIR [seconds]      (default 3600; SOAK_SECONDS works too)
# A shorter run scales every interval but the title's with it, a cut to no less than every
# 30 s and a switch to no less than every 60 s (600 s: a cut every 30 s, a switch every
# 100 s, hidden and back every 150 s, a sample every 10 s, the first 100 s as the
# reference). Not part of the test suite. The log goes to BUILD_DIR/bench-soak.log, the
# samples to bench-soak.samples, the program's own output to bench-soak-program.log.
#
# Heap in use is the program process's anonymous resident memory ("Anonymous" of
# /proc/PID/smaps_rollup): every malloc arena (the main heap and the threads' ones), the
# blocks malloc maps by themselves, the web engine's own allocator's pages and the threads'
# stacks, read from outside with no debugger and nothing built into the program. It counts
# free chunks the allocator has not given back as in use, so it overstates rather than hides
# growth. Each sample is taken in one of two states (shown, in the tray), and those differ
# by design (the banner's page is let go in the tray); the growth per hour is the slope of
# a least-squares fit over time with the state as a second variable, over the samples after
# the first ten minutes. Descriptors and threads are compared state by state as well.
# Soak samples are the program process's own; the engine's helpers come and go with the
# banner's page, and the whole tree's PSS is logged beside them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
total=${2:-${SOAK_SECONDS:-3600}}
# An interval of an hour's run scaled to this one's, never below a floor: a player cut off
# every few seconds would spend the run reconnecting.
scale() { awk -v s="$1" -v m="$2" -v t="$total" 'BEGIN { v = s * t / 3600; printf "%d", (v < m ? m : v) }'; }
cut_every=$(scale 120 30)
switch_every=$(scale 600 60)
toggle_every=$(scale 450 30)
sample_every=$(scale 60 5)
warmup=$(scale 600 30)
title_every=5

# shellcheck source=rig.sh
source "$here/rig.sh"
rig_src=$(cd "$here/.." && pwd)
out=${SOAK_LOG:-$build/bench-soak.log}
samples="$rig_work/samples"
: > "$samples"
log() { echo "[soak $(date -u +%H:%M:%S) $(printf '%5d' $(($(date +%s) - start)))s] $*" | tee -a "$out" >&2; }

rig_x
rig_banner
rig_stations 2 "$title_every" "$cut_every"
rig_program "$build/app/tavirel-radio"
start=$(date +%s)
: > "$out"
log "$total s: titles every $title_every s, cuts every $cut_every s, a switch every $switch_every s," \
  "hidden/shown every $toggle_every s, a sample every $sample_every s, reference ${warmup} s"
station=0
rig_play "$station"
rig_wait_tone "$station" || rig_fail "station $station did not play"
state=shown
problems=0
next_switch=$switch_every next_toggle=$toggle_every next_sample=0

tree_pss() {
  local sum=0 pid
  for pid in $(rig_processes | cut -d' ' -f1); do sum=$((sum + $(rig_pss "$pid"))); done
  echo "$sum"
}
sample() {
  local t=$1 anon pss tree fds threads heap renderer
  anon=$(awk '/^Anonymous:/ { print $2 }' "/proc/$rig_pid/smaps_rollup")
  pss=$(rig_pss "$rig_pid")
  tree=$(tree_pss)
  # The main arena alone, for the log.
  heap=$(awk '/\[heap\]/ { h = 1; next } h && /^Rss:/ { print $2; exit }' "/proc/$rig_pid/smaps")
  fds=$(find "/proc/$rig_pid/fd" -mindepth 1 -maxdepth 1 | wc -l)
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$rig_pid/status")
  renderer=$(rig_processes | grep -c ' renderer$' || true)
  echo "$t $state $anon $pss $tree $fds $threads ${heap:-0} $renderer" >> "$samples"
  log "sample: $state, heap in use $((anon / 1024)) MiB (main arena ${heap:-0} KiB), PSS $((pss / 1024)) MiB" \
    "(tree $((tree / 1024)) MiB, renderers $renderer), fds $fds, threads $threads"
}

while :; do
  now=$(($(date +%s) - start))
  [ "$now" -le "$total" ] || break
  kill -0 "$rig_pid" 2> /dev/null || {
    cp "$rig_work/program.log" "$build/bench-soak-program.log"
    rig_fail "the program ended during the soak"
  }
  if [ "$now" -ge "$next_sample" ]; then
    sample "$now"
    next_sample=$((next_sample + sample_every))
  fi
  if [ "$now" -ge "$next_switch" ]; then
    station=$((1 - station))
    log "switching to station $station"
    rig_play "$station"
    rig_wait_tone "$station" || { log "PROBLEM: station $station did not play"; problems=$((problems + 1)); }
    next_switch=$((next_switch + switch_every))
  fi
  if [ "$now" -ge "$next_toggle" ] && [ "$now" -lt "$total" ]; then
    if [ "$state" = shown ]; then
      log "hiding into the tray"
      if rig_hide; then state=hidden; else log "PROBLEM: Form1 did not hide"; problems=$((problems + 1)); fi
    else
      log "back from the tray"
      if rig_show; then state=shown; else log "PROBLEM: Form1 did not come back"; problems=$((problems + 1)); fi
    fi
    next_toggle=$((next_toggle + toggle_every))
  fi
  sleep 1
done
if ! rig_wait_tone "$station"; then log "PROBLEM: nothing played at the end"; problems=$((problems + 1)); fi
cuts=$(grep -c '^DOWN' "$rig_work"/station*.log | awk -F: '{ s += $2 } END { print s }')
log "the stations cut their listeners $cuts times; requests: $(cat "$rig_work"/station*.log | grep -c '^REQ' || true)"
cp "$samples" "$build/bench-soak.samples"
cp "$rig_work/program.log" "$build/bench-soak-program.log"

python3 "$here/soak_report.py" "$samples" "$warmup" "$problems" | tee -a "$out"
