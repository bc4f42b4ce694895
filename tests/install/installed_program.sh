#!/usr/bin/env bash
# Installs the build into a temporary prefix, starts the installed program on a private X
# server and checks what the desktop sees of its main window: the window icon is our icon,
# pixel for pixel, and the window class is the one the desktop entry names (StartupWMClass).
#   installed_program.sh BUILD_DIR BINDIR DATADIR APP_ID ICO
set -euo pipefail
build=$1 bindir=$2 datadir=$3 appid=$4 ico=$5
here=$(cd "$(dirname "$0")" && pwd)

prefix=$(mktemp -d)
app="" xvfb=""
cleanup() {
  if [ -n "$app" ]; then
    # The program and the web engine's helper processes share the process group we gave it.
    kill -TERM -- "-$app" 2> /dev/null || true
    for _ in $(seq 50); do kill -0 -- "-$app" 2> /dev/null || break; sleep 0.1; done
    kill -KILL -- "-$app" 2> /dev/null || true
    wait "$app" 2> /dev/null || true
  fi
  if [ -n "$xvfb" ]; then
    kill -TERM "$xvfb" 2> /dev/null || true
    wait "$xvfb" 2> /dev/null || true
  fi
  rm -rf "$prefix"
}
trap cleanup EXIT
trap 'echo "installed_program.sh: command failed at line $LINENO" >&2' ERR

# A private X server on a display it picks itself; it writes the number once it accepts
# connections.
# Seen once with X servers of parallel tests starting at the same moment: the number an X
# server reported could not be connected to. Such a server is replaced (at most twice).
mkfifo "$prefix/displayfd"
for attempt in 1 2 3; do
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$prefix/displayfd" \
    > "$prefix/xvfb.log" 2>&1 &
  xvfb=$!
  display=""
  read -r -t 30 display < "$prefix/displayfd" || true
  [ -n "$display" ] || { echo "Xvfb did not start" >&2; cat "$prefix/xvfb.log" >&2; exit 1; }
  xdpyinfo -display ":$display" > /dev/null 2>&1 && break
  echo "X server :$display reported but not reachable (attempt $attempt)" >&2
  kill -TERM "$xvfb" 2> /dev/null || true
  wait "$xvfb" 2> /dev/null || true
  xvfb=""
  [ "$attempt" -lt 3 ] || exit 1
done
export DISPLAY=":$display"
unset XAUTHORITY

if ! out=$(cmake --install "$build" --prefix "$prefix" 2>&1); then
  echo "$out" >&2
  exit 1
fi

# The banner page goes to a proxy on loopback that refuses it: nothing leaves the machine.
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --proxy-server=http://127.0.0.1:1"
export QT_QPA_PLATFORM=xcb
setsid "$prefix/$bindir/tavirel-radio" > "$prefix/program.log" 2>&1 &
app=$!

window=""
for _ in $(seq 600); do
  window=$(xdotool search --onlyvisible --pid "$app" --name 'Tavirel' 2> /dev/null | head -1) || true
  [ -n "$window" ] && break
  if ! kill -0 "$app" 2> /dev/null; then
    status=0
    wait "$app" || status=$?
    app=""
    echo "the program ended before its window showed (exit status $status):" >&2
    cat "$prefix/program.log" >&2
    exit 1
  fi
  sleep 0.1
done
[ -n "$window" ] || { echo "no window within 60 s" >&2; cat "$prefix/program.log" >&2; exit 1; }

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

wmclass=$(xprop -id "$window" -notype WM_CLASS)
startup=$(sed -n 's/^StartupWMClass=//p' "$prefix/$datadir/applications/$appid.desktop")
# WM_CLASS = "instance", "class": the desktop matches StartupWMClass against the class.
class=$(printf '%s\n' "$wmclass" | sed -n 's/^WM_CLASS = "[^"]*", "\([^"]*\)"$/\1/p')
[ -n "$startup" ] || fail "the desktop entry has no StartupWMClass"
[ "$class" = "$startup" ] || fail "window class '$class' ($wmclass), desktop entry says '$startup'"

xprop -id "$window" -notype 32c _NET_WM_ICON > "$prefix/icon.txt" || fail "no _NET_WM_ICON"
python3 "$here/check_window_icon.py" "$prefix/icon.txt" "$ico" || fail "window icon"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed program: window class $class, window icon 32x32 as in the .ico"
