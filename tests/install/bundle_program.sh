#!/usr/bin/env bash
# The portable folder on its own: packed from a build, unpacked into a folder whose name has
# a space and Chinese in it, and started in a mount namespace where the system's Qt, libVLC,
# VLC plugins, ffmpeg and c-ares libraries and CJK fonts are hidden (an empty folder or
# /dev/null bound over each). It must map Form1, play a loopback MMSH station and an ASX station into a
# private PulseAudio server (the tone checked in what the server's sink records), hide into
# a tray and come back, end when asked, and write nothing under its fresh HOME. The banner
# on Form1 is a web view: the web engine's helper process runs from the folder too.
#   bundle_program.sh SOURCE_DIR BUILD_DIR            (in the suite)
#   bundle_program.sh SOURCE_DIR BUILD_DIR minbase    the same in a minimal Debian 12 root
#       made with debootstrap --variant=minbase plus only the base libraries the folder
#       relies on (found from the folder itself), sharing this machine's X server, bus and
#       sound server; the mirror is read from this machine's apt sources. Needs root and the
#       network to the mirror; takes a few minutes.
# Needs root or unprivileged user namespaces (for the mount namespace).
set -euo pipefail
src=$1 build=$2 mode=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
chmod 755 "$work" # the MMSH server runs as nobody when we are root, and reads the tone from here
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2> /dev/null || kill -TERM "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 30); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2> /dev/null || kill -KILL "$pid" 2> /dev/null || true
  done
  wait 2> /dev/null || true
  for m in "${mounted[@]}"; do umount -l "$m" 2> /dev/null || true; done
  mounted=()
  rm -rf "$work"
}
mounted=()
cleanup_mounts() { for m in "${mounted[@]}"; do umount -l "$m" 2> /dev/null || true; done; }
trap 'cleanup; cleanup_mounts' EXIT
fail() { echo "bundle_program.sh: $*" >&2; for f in "$work"/*.log; do echo "--- $f" >&2; tail -20 "$f" >&2; done; exit 1; }
step() { printf '[bundle_program %3ds] %s\n' "$SECONDS" "$*"; }
# Starts a command in a process group of its own, remembered for the cleanup.
spawn() { local log=$1; shift; setsid "$@" > "$work/$log" 2>&1 < /dev/null & pids+=($!); }

# --- the folder ----------------------------------------------------------------------------
step "packing the folder from $build"
BUNDLE_FROM=$build BUNDLE_DIST=$work/dist BUNDLE_GZIP=1 bash "$src/scripts/bundle.sh" > "$work/bundle.log" 2>&1 ||
  fail "bundle.sh failed"
archive=$(ls "$work"/dist/tavirel-radio-*-linux-x86_64.tar.gz)
root=""
if [ "$mode" = minbase ]; then
  [ "$(id -u)" -eq 0 ] || fail "the minimal root needs root"
  command -v debootstrap > /dev/null || fail "debootstrap missing: scripts/setup.sh --bundle"
  # The first Debian mirror this machine's apt uses (one-line or deb822 sources).
  mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2> /dev/null |
           awk '$1 == "deb" && $2 !~ /security/ { print ($2 ~ /^\[/ ? $3 : $2); exit }' || true)
  [ -n "$mirror" ] || mirror=$(cat /etc/apt/sources.list.d/*.sources 2> /dev/null |
           awk '/^URIs:/ && !/security/ { print $2; exit }' || true)
  [ -n "$mirror" ] || fail "no Debian mirror in the apt sources"
  root="$work/root"
  step "making a minimal Debian 12 root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" > "$work/debootstrap.log" 2>&1 ||
    fail "debootstrap failed"
fi
place="${root}$work/任意 文件夹"
[ -z "$root" ] || place="$root/opt/任意 文件夹"
mkdir -p "$place"
tar -C "$place" -xzf "$archive"
program=$(ls -d "$place"/tavirel-radio-*/)tavirel-radio
[ -x "$program" ] || fail "no program in the archive"
# Our licence, and the copyright files of the libraries it carries (a few checked by name).
folder=$(dirname "$program")
grep -q "GNU GENERAL PUBLIC LICENSE" "$folder/LICENSE" 2> /dev/null || fail "no LICENSE in the folder"
for pkg in libvlc5 libqt6core6 libqt6webenginecore6 fonts-noto-cjk; do
  [ -s "$folder/share/doc/$pkg/copyright" ] || fail "no copyright file of $pkg in the folder"
done
if [ -n "$root" ]; then
  # Only the base libraries the folder relies on: the packages that hold them here.
  base_re=$(sed -n "s/^base_re='\(.*\)'$/\1/p" "$src/scripts/bundle.sh")
  pkgs=$(find "$place" -type f \( -name '*.so*' -o -name tavirel-radio -o -name QtWebEngineProcess \) \
           -exec patchelf --print-needed {} + 2> /dev/null | sort -u | grep -E "$base_re" |
         while read -r soname; do
           path=$(ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64/ { print $NF; exit }')
           [ -n "$path" ] && dpkg -S "$(readlink -f "$path")" 2> /dev/null | cut -d: -f1
         done | sort -u | grep -v '^libc6$' | tr '\n' ' ' || true)
  [ -n "$pkgs" ] || fail "found no base library the folder relies on"
  step "installing the base libraries into it: $pkgs"
  chroot "$root" apt-get install -y -qq --no-install-recommends $pkgs > "$work/apt.log" 2>&1 ||
    fail "apt-get in the root failed"
  for m in /dev /proc; do mount --bind "$m" "$root$m"; mounted+=("$root$m"); done
fi

# --- what the program talks to: X, a session bus, a sound server, stations ----------------
mkfifo "$work/displayfd"
# (Not through spawn: the FIFO's writing end must be opened by the background child.)
setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/displayfd" \
  > "$work/xvfb.log" 2>&1 < /dev/null &
pids+=($!)
read -r -t 30 display < "$work/displayfd" || fail "Xvfb did not start"
export DISPLAY=":$display"
spawn tray.log trayer --edge top --align right --widthtype pixel --width 64 --heighttype pixel \
  --height 24 --transparent false --expand false
# The bus listens on a socket the program can reach, in the minimal root too.
bus_sock=$work/bus.sock prog_bus_sock=$work/bus.sock
if [ -n "$root" ]; then bus_sock=$root/tmp/bus.sock prog_bus_sock=/tmp/bus.sock; fi
dbus-daemon --session --fork --nopidfile --address="unix:path=$bus_sock" --print-pid=1 \
  > "$work/bus.pid" || fail "no private session bus"
pids+=("$(cat "$work/bus.pid")")
bus="unix:path=$bus_sock"

mkdir -p "$work/pulse-home" "$work/pulse-run"
# The sound server's socket, as this script and as the program see it.
pulse_sock=$work/pulse.sock prog_pulse_sock=$work/pulse.sock
if [ -n "$root" ]; then pulse_sock=$root/tmp/pulse.sock prog_pulse_sock=/tmp/pulse.sock; fi
spawn pulse.log env HOME="$work/pulse-home" XDG_RUNTIME_DIR="$work/pulse-run" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  -L "module-native-protocol-unix socket=$pulse_sock auth-anonymous=1" \
  -L "module-null-sink sink_name=capture rate=44100 channels=2"
for _ in $(seq 100); do PULSE_SERVER="unix:$pulse_sock" pactl info > /dev/null 2>&1 && break; sleep 0.1; done
PULSE_SERVER="unix:$pulse_sock" pactl info > /dev/null 2>&1 || fail "PulseAudio did not start"

ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=60:sample_rate=44100" \
  -ac 2 -c:a wmav2 -b:a 64k "$work/tone.wma"
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=880:duration=60:sample_rate=44100" \
  -ac 2 -c:a libmp3lame -b:a 128k "$work/tone880.mp3"
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
mmsh_port=$(port)
runner=()
if [ "$(id -u)" -eq 0 ]; then runner=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi
spawn mmsh.log env HOME=/tmp "${runner[@]}" cvlc -I dummy --no-video --loop --ignore-config "$work/tone.wma" \
  --sout "#std{access=mmsh,mux=asfh,dst=127.0.0.1:$mmsh_port/stream}" --sout-keep
# The stream server ends when its stdin closes: it gets one that stays open.
spawn mp3.log bash -c 'sleep 100000 | exec python3 -u "$0" --mode stream --file "$1" --content-type audio/mpeg' \
  "$here/../support/streamserver.py" "$work/tone880.mp3"
for _ in $(seq 100); do grep -q '^LISTEN' "$work/mp3.log" && break; sleep 0.1; done
mp3_port=$(awk '/^LISTEN/ { print $2; exit }' "$work/mp3.log")
[ -n "$mp3_port" ] || fail "the stream server did not start"
mkdir -p "$work/www"
printf '<ASX version="3.0"><Entry><Ref href="http://127.0.0.1:%s/live.mp3"/></Entry></ASX>\n' \
  "$mp3_port" > "$work/www/station.asx"
www_port=$(port)
spawn www.log python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$www_port"
# The MMSH output serves once it has the stream's header.
python3 - "$mmsh_port" <<'EOF' || fail "MMSH server did not come up"
import socket, sys, time
port = int(sys.argv[1])
end = time.time() + 20
while time.time() < end:
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=1)
        s.sendall(b"GET /stream HTTP/1.0\r\nUser-Agent: NSPlayer/4.1.0.3856\r\nPragma: no-cache,rate=1.000000,stream-time=0,stream-offset=0:0,request-context=1,max-duration=0\r\n\r\n")
        data = b""
        s.settimeout(1)
        try:
            while len(data) < 4096:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
        head, _, body = data.partition(b"\r\n\r\n")
        if body[:2] == b"$H" and len(body) > 12:
            sys.exit(0)
    except OSError:
        pass
    time.sleep(0.2)
sys.exit(1)
EOF

# --- the program, with the system's copies hidden ------------------------------------------
home="$work/home"
[ -z "$root" ] || home="$root/home/listener"
mkdir -p "$home"
cat > "$work/hide.sh" <<'EOF'
#!/usr/bin/env bash
# Inside a new mount namespace: hide what the folder must carry itself, then run it.
set -e
empty=$(mktemp -d)
lib=/usr/lib/$(gcc -print-multiarch 2> /dev/null || echo x86_64-linux-gnu)
mount --make-rprivate / 2> /dev/null || true
for d in "$lib/qt6" /usr/lib/qt6 "$lib/vlc" /usr/share/qt6 /usr/share/fonts/opentype/noto; do
  [ -d "$d" ] && mount --bind "$empty" "$d"
done
for f in "$lib"/libQt6*.so* "$lib"/libvlc*.so* "$lib"/libav*.so* "$lib"/libsw*.so* \
         "$lib"/libpostproc*.so* "$lib"/libcares*.so*; do
  [ -f "$f" ] && [ ! -L "$f" ] && mount --bind /dev/null "$f"
done
exec "$@"
EOF
chmod +x "$work/hide.sh"
ns=(unshare -m)
[ "$(id -u)" -eq 0 ] || ns=(unshare -rm)
run=("${ns[@]}" "$work/hide.sh" "$program") prog_home=$home prog_cookie=$work/pulse-home/.config/pulse/cookie
if [ -n "$root" ]; then
  # In the minimal root nothing needs hiding: none of it is installed there.
  cp "$prog_cookie" "$root/tmp/pulse-cookie"
  run=("$(command -v chroot)" "$root" "${program#"$root"}") prog_home=/home/listener
  prog_cookie=/tmp/pulse-cookie
fi
if [ -n "$root" ]; then
  step "starting the program from the folder in the minimal root"
else
  step "starting the program from the folder, with the system's Qt, libVLC, ffmpeg, c-ares and CJK fonts hidden"
fi
spawn program.log env -i PATH=/usr/bin:/bin HOME="$prog_home" DISPLAY="$DISPLAY" \
  DBUS_SESSION_BUS_ADDRESS="unix:path=$prog_bus_sock" PULSE_SERVER="unix:$prog_pulse_sock" \
  PULSE_COOKIE="$prog_cookie" \
  QTWEBENGINE_DISABLE_SANDBOX=1 \
  QTWEBENGINE_CHROMIUM_FLAGS="--proxy-server=http://127.0.0.1:1 --disable-gpu" \
  "${run[@]}"
app=${pids[-1]}

window=""
for _ in $(seq 300); do
  window=$(xdotool search --onlyvisible --name '^Tavirel' 2> /dev/null | head -1) || true
  [ -n "$window" ] && break
  kill -0 "$app" 2> /dev/null || fail "the program ended before Form1 showed"
  sleep 0.1
done
[ -n "$window" ] || fail "Form1 did not show"
step "Form1 mapped"
# Nothing of the system's hidden copies is in the program's memory.
pid=$(pgrep -f -n -- "${program#"$root"}" || true)
[ -n "$pid" ] || fail "no program process"
if grep -E '/usr/lib/.*(libQt6|libvlc|libav|libcares)|/usr/share/fonts/opentype/noto' "/proc/$pid/maps"; then
  fail "the program mapped the system's Qt, libVLC, ffmpeg, c-ares or CJK fonts"
fi

mpris() {
  gdbus call --address "$bus" --dest org.mpris.MediaPlayer2.tavirel_radio \
    --object-path /org/mpris/MediaPlayer2 --method "$@" > /dev/null
}
# Everything the sound server's sink plays, recorded from now on into one file: the checks
# below read its newest second as often as they like, so that a tone is seen as soon as it
# plays. (A recorder started per check loses its first part to starting, and with the
# server's default fragment it got as little as 0.37 s of each 2 s it ran.)
spawn capture.log env PULSE_SERVER="unix:$pulse_sock" bash -c \
  'exec parec --device=capture.monitor --latency-msec=50 --format=s16le --rate=44100 --channels=2 --raw > "$0"' \
  "$work/capture.raw"
# The share of a tone in the last second the sink played (0 before there is half a second).
tone_share() {
  python3 - "$work/capture.raw" "$1" <<'EOF'
import math, os, struct, sys
freq = float(sys.argv[2])
with open(sys.argv[1], "rb") as f:
    size = os.fstat(f.fileno()).st_size // 4 * 4
    f.seek(max(0, size - 4 * 44100))
    raw = f.read(size - f.tell())
n = len(raw) // 4
if n < 22050:
    print(0.0); sys.exit()
samples = struct.unpack("<%dh" % (2 * n), raw[:4 * n])
mono = [(samples[2 * i] + samples[2 * i + 1]) / 2.0 for i in range(n)]
energy = sum(x * x for x in mono) or 1.0
def power(f):
    w = 2 * math.pi * f / 44100
    c = 2 * math.cos(w); s1 = s2 = 0.0
    for x in mono:
        s1, s2 = x + c * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - c * s1 * s2) * 2 / len(mono)
print("%.3f" % (power(freq) / energy))
EOF
}
# Waits until the tone makes most of what the sink plays, up to a minute; on failure says
# what it heard.
wait_tone() {
  local freq=$1 share heard=() end=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$end" ]; do
    share=$(tone_share "$freq")
    python3 -c "import sys; sys.exit(0 if float('$share') > 0.5 else 1)" && return 0
    heard+=("$share")
    kill -0 "$app" 2> /dev/null || break
    sleep 0.2
  done
  echo "share of $freq Hz in the last checks: $(printf '%s\n' "${heard[@]}" | tail -20 | tr '\n' ' ')" >&2
  return 1
}

step "playing an MMSH station"
mpris org.mpris.MediaPlayer2.Player.OpenUri "mms://127.0.0.1:$mmsh_port/stream" ||
  fail "no media controls on the bus"
wait_tone 440 || fail "no 440 Hz tone from the MMSH station"
step "440 Hz heard"
step "playing an ASX station"
mpris org.mpris.MediaPlayer2.Player.OpenUri "http://127.0.0.1:$www_port/station.asx"
wait_tone 880 || fail "no 880 Hz tone from the ASX station"
step "880 Hz heard"

# Real key presses (XTEST) to the focused window: Qt ignores sent (synthetic) key events.
keys() { for k in "$@"; do xdotool key "$k"; sleep 0.3; done; }
xdotool windowactivate --sync "$window" 2> /dev/null || xdotool windowfocus --sync "$window"
step "hiding into the tray (最小化) and coming back"
# 最小化 is an entry of the bar itself, which Qt's keyboard navigation highlights but cannot
# trigger: it is highlighted with the keyboard and clicked where the highlight shows.
keys F10 Left
import -window root "$work/bar.png"
box=$(convert "$work/bar.png" -crop 1024x60+0+0 +repage -fuzz 8% -fill '#ff0000' -opaque '#308cc6' \
        -fuzz 0 -fill black +opaque '#ff0000' -format '%@' info:)
read -r bw bh bx by <<< "$(tr 'x+' '  ' <<< "$box")"
[ "$bw" -lt 200 ] || fail "no highlighted entry in the menu bar ($box)"
xdotool mousemove $((bx + bw / 2)) $((by + bh / 2)) click 1
for _ in $(seq 50); do xdotool search --onlyvisible --name '^Tavirel' > /dev/null 2>&1 || break; sleep 0.1; done
! xdotool search --onlyvisible --name '^Tavirel' > /dev/null 2>&1 || fail "Form1 did not hide"
mpris org.mpris.MediaPlayer2.Raise
for _ in $(seq 50); do window=$(xdotool search --onlyvisible --name '^Tavirel' 2> /dev/null | head -1) && break; sleep 0.1; done
[ -n "$window" ] || fail "Form1 did not come back"

step "ending"
mpris org.mpris.MediaPlayer2.Quit
for _ in $(seq 100); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
! kill -0 "$pid" 2> /dev/null || fail "the program did not end after Quit"
left=$(find "$home" -mindepth 1 | head -20)
[ -z "$left" ] || fail "written under HOME: $left"
step "passed: $(du -sm "$archive" | cut -f1) MiB packed, $(du -sm "$place" | cut -f1) MiB unpacked"
