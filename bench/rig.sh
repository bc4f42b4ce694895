# The real program as a listener runs it, for the memory figures and the soak; sourced by
# bench/memory.sh and bench/soak.sh.
# A private X server with a tray host (trayer), a session bus, a PulseAudio server whose
# null sink takes the sound, loopback MP3 stations (a title change every few seconds, a cut
# on a clock of their own), a banner page on 127.0.0.1, and the program itself
# (build/app/tavirel-radio) talking to all of them; stations are chosen and the window
# raised through its media controls on the bus, hiding goes through its menu bar with the
# pointer, as a listener does it.
#   rig_start BUILD_DIR           everything, then the program, with Form1 mapped
#   rig_stations N TITLE_S CUT_S  N stations (before rig_start's program)
#   rig_play N                    station N (0-based) through OpenUri
#   rig_hide / rig_show           into the tray with "最小化" / back with Raise
#   rig_stop                      ends all of it (also on exit)
# Reads and sets: rig_work, rig_pid (the program), rig_station_urls, rig_bus.

rig_work=$(mktemp -d)
chmod 755 "$rig_work"
rig_pids=()
rig_station_urls=()
rig_stop() {
  local pid
  for pid in "${rig_pids[@]}"; do kill -TERM -- "-$pid" 2> /dev/null || kill -TERM "$pid" 2> /dev/null || true; done
  for pid in "${rig_pids[@]}"; do
    for _ in $(seq 30); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2> /dev/null || kill -KILL "$pid" 2> /dev/null || true
  done
  rig_pids=()
  wait 2> /dev/null || true
  rm -rf "$rig_work"
}
trap rig_stop EXIT
rig_fail() { echo "rig: $*" >&2; for f in "$rig_work"/*.log; do echo "--- $f" >&2; tail -5 "$f" >&2; done; exit 1; }
# A command in a process group of its own, remembered for rig_stop.
rig_spawn() { local log=$1; shift; setsid "$@" > "$rig_work/$log" 2>&1 < /dev/null & rig_pids+=($!); }
rig_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

rig_x() {
  mkfifo "$rig_work/displayfd"
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$rig_work/displayfd" \
    > "$rig_work/xvfb.log" 2>&1 < /dev/null &
  rig_pids+=($!)
  local display
  read -r -t 30 display < "$rig_work/displayfd" || rig_fail "Xvfb did not start"
  export DISPLAY=":$display"
  rig_spawn tray.log trayer --edge top --align right --widthtype pixel --width 64 --heighttype pixel \
    --height 24 --transparent false --expand false
  dbus-daemon --session --fork --nopidfile --address="unix:path=$rig_work/bus.sock" --print-pid=1 \
    > "$rig_work/bus.pid" || rig_fail "no private session bus"
  rig_pids+=("$(cat "$rig_work/bus.pid")")
  rig_bus="unix:path=$rig_work/bus.sock"
  mkdir -p "$rig_work/pulse-home" "$rig_work/pulse-run"
  rig_spawn pulse.log env HOME="$rig_work/pulse-home" XDG_RUNTIME_DIR="$rig_work/pulse-run" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    -L "module-native-protocol-unix socket=$rig_work/pulse.sock auth-anonymous=1" \
    -L "module-null-sink sink_name=capture rate=44100 channels=2"
  for _ in $(seq 100); do PULSE_SERVER="unix:$rig_work/pulse.sock" pactl info > /dev/null 2>&1 && break; sleep 0.1; done
  PULSE_SERVER="unix:$rig_work/pulse.sock" pactl info > /dev/null 2>&1 || rig_fail "PulseAudio did not start"
}

# rig_stations N TITLE_S CUT_S: N loopback MP3 stations of different tones, each sending a
# new title every TITLE_S seconds and cutting its listeners off every CUT_S seconds (0: never).
rig_stations() {
  local n=$1 title_s=$2 cut_s=$3 i cut=()
  [ "$cut_s" = 0 ] || cut=(--cut-every "$cut_s" --refuse-for 1)
  for i in $(seq 0 $((n - 1))); do
    ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=$((440 + 110 * i)):duration=60:sample_rate=44100" \
      -ac 2 -c:a libmp3lame -b:a 128k "$rig_work/tone$i.mp3" || rig_fail "ffmpeg failed"
    # The stream server ends when its stdin closes: it gets one that stays open.
    rig_spawn "station$i.log" bash -c 'sleep 1000000 | exec python3 -u "$0" "$@"' \
      "$rig_src/tests/support/streamserver.py" --mode stream --file "$rig_work/tone$i.mp3" \
      --content-type audio/mpeg --icy-title "电台 $i 第" --title-change-every "$title_s" "${cut[@]}"
    for _ in $(seq 100); do grep -q '^LISTEN' "$rig_work/station$i.log" 2> /dev/null && break; sleep 0.1; done
    local port
    port=$(awk '/^LISTEN/ { print $2; exit }' "$rig_work/station$i.log")
    [ -n "$port" ] || rig_fail "station $i did not start"
    rig_station_urls+=("http://127.0.0.1:$port/live.mp3")
  done
}

rig_banner() {
  mkdir -p "$rig_work/www/ad"
  # A banner like the real one: a coloured page with text and a small script.
  cat > "$rig_work/www/ad/fmad.html" << 'EOF'
<!DOCTYPE html><html><head><meta charset="utf-8"></head>
<body style="margin:0;background:#00c800;color:#fff;font:14px sans-serif">
<h1 style="margin:20px">Tavirel</h1><p style="margin:20px" id="t">横幅广告</p>
<script>let n = 0; setInterval(() => { document.getElementById("t").textContent = "横幅广告 " + (++n % 10); }, 1000);</script>
</body></html>
EOF
  # The web engine reaches the banner's host through this server as its proxy: it answers
  # a request for a full address with the file of that path, as a static server would
  # (Last-Modified, no Cache-Control), and logs each request.
  printf '%s\n' 'import functools, http.server, sys, urllib.parse' \
    'class Handler(http.server.SimpleHTTPRequestHandler):' \
    '    def translate_path(self, path):' \
    '        return super().translate_path(urllib.parse.urlsplit(path).path or "/")' \
    'port, root = int(sys.argv[1]), sys.argv[2]' \
    'http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Handler, directory=root)).serve_forever()' \
    > "$rig_work/www.py"
  local port
  port=$(rig_port)
  rig_spawn www.log python3 -u "$rig_work/www.py" "$port" "$rig_work/www"
  rig_banner_port=$port
  rig_banner_url="http://127.0.0.1:$port/ad/fmad.html"
  # Up once it takes connections (no request: the log's requests are the program's).
  for _ in $(seq 100); do
    python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' \
      "$port" 2> /dev/null && break
    sleep 0.1
  done
}

# The program: as a listener's desktop starts it, plus what this machine needs (no sandbox
# when root), the banner's host reached through the local page server as the web engine's
# proxy. RIG_ENV: extra VAR=value words, RIG_CHROMIUM_FLAGS: extra switches for the web
# engine (a lever being tried).
rig_program() {
  local exe=$1
  mkdir -p "$rig_work/home"
  local sandbox=()
  [ "$(id -u)" -ne 0 ] || sandbox=(QTWEBENGINE_DISABLE_SANDBOX=1)
  # shellcheck disable=SC2086
  rig_spawn program.log env -i PATH=/usr/bin:/bin HOME="$rig_work/home" DISPLAY="$DISPLAY" \
    DBUS_SESSION_BUS_ADDRESS="$rig_bus" PULSE_SERVER="unix:$rig_work/pulse.sock" \
    PULSE_COOKIE="$rig_work/pulse-home/.config/pulse/cookie" XDG_RUNTIME_DIR="$rig_work/pulse-run" \
    LANG=C.UTF-8 "${sandbox[@]}" ${RIG_ENV:-} \
    QTWEBENGINE_CHROMIUM_FLAGS="--proxy-server=http://127.0.0.1:$rig_banner_port ${RIG_CHROMIUM_FLAGS:-}" \
    "$exe"
  local leader=${rig_pids[-1]}
  rig_window=""
  for _ in $(seq 300); do
    rig_window=$(xdotool search --onlyvisible --name '^Tavirel' 2> /dev/null | head -1) || true
    [ -n "$rig_window" ] && break
    kill -0 "$leader" 2> /dev/null || rig_fail "the program ended before Form1 showed"
    sleep 0.1
  done
  [ -n "$rig_window" ] || rig_fail "Form1 did not show"
  rig_pid=$(pgrep -s "$leader" -x tavirel-radio | head -1)
  [ -n "$rig_pid" ] || rig_fail "no program process"
  for _ in $(seq 100); do
    gdbus introspect --address "$rig_bus" --dest org.mpris.MediaPlayer2.tavirel_radio \
      --object-path /org/mpris/MediaPlayer2 > /dev/null 2>&1 && return 0
    sleep 0.1
  done
  rig_fail "no media controls on the bus"
}

rig_start() {
  rig_src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  local build=$1
  rig_x
  rig_banner
  rig_program "$build/app/tavirel-radio"
}

rig_mpris() {
  gdbus call --address "$rig_bus" --dest org.mpris.MediaPlayer2.tavirel_radio \
    --object-path /org/mpris/MediaPlayer2 --method "$@" > /dev/null
}

rig_play() { rig_mpris org.mpris.MediaPlayer2.Player.OpenUri "${rig_station_urls[$1]}"; }

# The share of the station's tone in what the sound server's sink plays, over a second.
rig_tone_share() {
  PULSE_SERVER="unix:$rig_work/pulse.sock" timeout 2 parec --device=capture.monitor --format=s16le \
    --rate=44100 --channels=2 --raw > "$rig_work/capture.raw" 2> /dev/null || true
  python3 - "$rig_work/capture.raw" "$1" << 'EOF'
import math, struct, sys
raw = open(sys.argv[1], "rb").read()
freq = float(sys.argv[2])
n = len(raw) // 4
if n < 22050:
    print(0.0); sys.exit()
samples = struct.unpack("<%dh" % (2 * n), raw[:4 * n])
mono = [(samples[2 * i] + samples[2 * i + 1]) / 2.0 for i in range(max(0, n - 22050), n)]
energy = sum(x * x for x in mono) or 1.0
w = 2 * math.pi * freq / 44100
c = 2 * math.cos(w); s1 = s2 = 0.0
for x in mono:
    s1, s2 = x + c * s1 - s2, s1
print("%.3f" % ((s1 * s1 + s2 * s2 - c * s1 * s2) * 2 / len(mono) / energy))
EOF
}
# Waits until station N's tone is what plays; fails after about 30 s.
rig_wait_tone() {
  local freq=$((440 + 110 * $1)) share
  for _ in $(seq 20); do
    share=$(rig_tone_share "$freq")
    python3 -c "import sys; sys.exit(0 if float('$share') > 0.5 else 1)" && return 0
  done
  return 1
}

rig_shown() { xdotool search --onlyvisible --name '^Tavirel' > /dev/null 2>&1; }

# "最小化" is an entry of the menu bar itself: highlighted with the keyboard (F10, Left) and
# clicked where the highlight shows.
rig_hide() {
  local win box bw bh bx by
  win=$(xdotool search --onlyvisible --name '^Tavirel' 2> /dev/null | head -1) || true
  [ -n "$win" ] || return 1
  xdotool windowactivate --sync "$win" 2> /dev/null || xdotool windowfocus --sync "$win"
  xdotool key F10; sleep 0.3; xdotool key Left; sleep 0.3
  import -window root "$rig_work/bar.png"
  box=$(convert "$rig_work/bar.png" -crop 1024x60+0+0 +repage -fuzz 8% -fill '#ff0000' -opaque '#308cc6' \
    -fuzz 0 -fill black +opaque '#ff0000' -format '%@' info:)
  read -r bw bh bx by <<< "$(tr 'x+' '  ' <<< "$box")"
  [ "$bw" -lt 200 ] || { xdotool key Escape; return 1; }
  xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)) click 1
  for _ in $(seq 100); do rig_shown || return 0; sleep 0.1; done
  return 1
}

rig_show() {
  rig_mpris org.mpris.MediaPlayer2.Raise
  for _ in $(seq 100); do rig_shown && return 0; sleep 0.1; done
  return 1
}

# The program's processes: "<pid> <kind>" for the program and each web engine helper
# (zygote, renderer, gpu-process, utility...).
rig_processes() {
  local pid kind
  for pid in $(pgrep -s "$(ps -o sid= -p "$rig_pid" | tr -d ' ')"); do
    [ -r "/proc/$pid/cmdline" ] || continue
    case "$(cat "/proc/$pid/comm" 2> /dev/null)" in
      tavirel-radio) echo "$pid program" ;;
      QtWebEngineProc)
        # The engine rewrites its helpers' command lines into one line of words.
        kind=$(tr '\0' ' ' < "/proc/$pid/cmdline" | grep -o -- '--type=[a-z-]*' | head -1 || true)
        kind=${kind#--type=}
        echo "$pid ${kind:-helper}" ;;
    esac
  done
}
# PSS of one process in KiB (0 when it is gone).
rig_pss() { awk '/^Pss:/ { print $2; exit }' "/proc/$1/smaps_rollup" 2> /dev/null || echo 0; }
