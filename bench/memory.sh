#!/usr/bin/env bash
# Memory and CPU of the real program (build/app/tavirel-radio) as a listener runs it: on a
# private X server with a tray, its sound into a private PulseAudio server, a loopback MP3
# station playing, the banner a local page (bench/rig.sh).
#   bash bench/memory.sh BUILD_DIR [runs]
# PSS divides each shared page among the processes that map it, so it reads lower while
# other programs with the same Qt and web engine libraries run (another copy of the
# program, a test); the private figure beside it is what nobody shares.
# Per run: PSS of each process (program, web engine zygotes, renderer, GPU/utility) with the
# window shown and settled, then 30 s after hiding it into the tray; the CPU time of the
# whole tree over the next 30 s of playing hidden, against cvlc playing the same station
# into the same sound server for the same 30 s. Prints the detail, then "ROW | ..." lines
# (medians) for bench/run.sh's table.
# RIG_ENV / RIG_CHROMIUM_FLAGS try a variant (see bench/rig.sh); MEMORY_NO_REFERENCE=1
# leaves cvlc out; MEMORY_SHOT=PREFIX saves a picture of the window (PREFIX.<run>.png).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
runs=${2:-3}
settle=${MEMORY_SETTLE_SECONDS:-15}
hidden=${MEMORY_HIDDEN_SECONDS:-30}
window=${MEMORY_CPU_SECONDS:-30}

# shellcheck source=rig.sh
source "$here/rig.sh"
rig_src=$(cd "$here/.." && pwd)

# CPU time so far (s) of the live threads of the given processes, from schedstat (ns).
cpu_of() {
  local total=0 pid t
  for pid in "$@"; do
    for t in /proc/"$pid"/task/*/schedstat; do
      [ -r "$t" ] && total=$((total + $(cut -d' ' -f1 "$t" 2> /dev/null || echo 0)))
    done
  done
  awk -v ns="$total" 'BEGIN { printf "%.3f", ns / 1e9 }'
}
# One look at every process: "kind pss" lines, and the sum in MiB on the last line.
snapshot() {
  local label=$1 sum=0 pid kind pss
  echo "  $label:" >&2
  local own=0 priv
  while read -r pid kind; do
    pss=$(rig_pss "$pid")
    [ "$pss" -gt 0 ] || continue
    priv=$(awk '/^Private_(Clean|Dirty):/ { s += $2 } END { print s + 0 }' "/proc/$pid/smaps_rollup" 2> /dev/null || echo 0)
    sum=$((sum + pss)) own=$((own + priv))
    printf '    %-8s %-14s PSS %7.1f MiB  private %7.1f MiB\n' "$pid" "$kind" \
      "$(awk -v k="$pss" 'BEGIN { print k / 1024 }')" "$(awk -v k="$priv" 'BEGIN { print k / 1024 }')" >&2
  done < <(rig_processes)
  printf '    %-23s PSS %7.1f MiB  private %7.1f MiB\n' total "$(awk -v k="$sum" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$own" 'BEGIN { print k / 1024 }')" >&2
  awk -v k="$sum" 'BEGIN { printf "%.1f\n", k / 1024 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "–" }'; }

rig_x
rig_banner
rig_stations 1 5 0
shown_all=() tray_all=() cpu_all=() ref_all=()
for run in $(seq "$runs"); do
  echo "run $run (${RIG_ENV:-} ${RIG_CHROMIUM_FLAGS:-})" >&2
  rig_program "$build/app/tavirel-radio"
  rig_play 0
  rig_wait_tone 0 || rig_fail "the station did not play"
  for _ in $(seq 300); do
    [ "$(grep -c 'GET .*/ad/fmad.html' "$rig_work/www.log")" -ge "$run" ] && break
    sleep 0.1
  done
  [ "$(grep -c 'GET .*/ad/fmad.html' "$rig_work/www.log")" -ge "$run" ] || rig_fail "the banner was not asked for"
  sleep "$settle"
  shown_all+=("$(snapshot "shown, playing")")
  # What the window shows, to tell whether a variant changes the banner's look.
  [ -z "${MEMORY_SHOT:-}" ] || import -window "$rig_window" "$MEMORY_SHOT.$run.png"
  rig_hide || rig_fail "Form1 did not hide into the tray"
  sleep "$hidden"
  tray_all+=("$(snapshot "in the tray for ${hidden} s, playing")")
  mapfile -t tree < <(rig_processes | cut -d' ' -f1)
  c0=$(cpu_of "${tree[@]}")
  sleep "$window"
  mapfile -t tree < <(rig_processes | cut -d' ' -f1)
  c1=$(cpu_of "${tree[@]}")
  rig_wait_tone 0 || rig_fail "the station stopped playing while hidden"
  cpu_all+=("$(awk -v a="$c0" -v b="$c1" 'BEGIN { printf "%.3f", b - a }')")
  rig_show || rig_fail "Form1 did not come back"
  sleep 3
  snapshot "shown again" > /dev/null
  rig_mpris org.mpris.MediaPlayer2.Quit
  for _ in $(seq 100); do kill -0 "$rig_pid" 2> /dev/null || break; sleep 0.1; done
  if [ -n "${MEMORY_NO_REFERENCE:-}" ]; then
    ref_all+=(0)
    echo "  CPU over ${window} s playing hidden: ${cpu_all[-1]} s" >&2
    continue
  fi
  # The reference: cvlc playing the same station into the same sound server (as nobody
  # when we are root: cvlc refuses to run as root).
  as_user=()
  [ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  env -i PATH=/usr/bin:/bin HOME=/tmp PULSE_SERVER="unix:$rig_work/pulse.sock" "${as_user[@]}" \
    cvlc -I dummy --no-video --ignore-config --aout pulse "${rig_station_urls[0]}" \
    > "$rig_work/cvlc.log" 2>&1 < /dev/null &
  ref=$!
  rig_wait_tone 0 || rig_fail "cvlc did not play the station"
  sleep "$settle"
  c0=$(cpu_of "$ref")
  sleep "$window"
  c1=$(cpu_of "$ref")
  kill -TERM "$ref" 2> /dev/null || true
  wait "$ref" 2> /dev/null || true
  ref_all+=("$(awk -v a="$c0" -v b="$c1" 'BEGIN { printf "%.3f", b - a }')")
  echo "  CPU over ${window} s playing hidden: ${cpu_all[-1]} s; cvlc ${ref_all[-1]} s" >&2
done
shown=$(printf '%s\n' "${shown_all[@]}" | median)
tray=$(printf '%s\n' "${tray_all[@]}" | median)
cpu=$(printf '%s\n' "${cpu_all[@]}" | median)
ref=$(printf '%s\n' "${ref_all[@]}" | median)
ratio=$(awk -v a="$cpu" -v b="$ref" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "–" }')
echo "ROW | PSS of the program (real executable, PulseAudio output, web engine helpers), shown, banner loaded, station playing (median of $runs) | $(printf %.0f "$shown") MiB | – | – | ≤ 150 MiB |"
echo "ROW | same, ${hidden} s after hiding into the tray | $(printf %.0f "$tray") MiB | – | – | ≤ 100 MiB |"
echo "ROW | CPU time, 128 kbps MP3 (HTTP) playing hidden in the tray, ${window} s | ${cpu} s | cvlc: ${ref} s | $ratio | ≤ 1.1x |"
