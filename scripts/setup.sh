#!/usr/bin/env bash
# Installs every Debian 12 package the player needs to build, run and be tested.
#   scripts/setup.sh          build and run dependencies
#   scripts/setup.sh --test   plus the tools the test suite uses
#   scripts/setup.sh --bench  plus the test tools and the reference players and timers
#                             the benchmarks (bench/run.sh) measure against
#   scripts/setup.sh --bundle build dependencies and the tools scripts/bundle.sh uses (the
#                             test tools include them too: the suite checks the bundle)
set -euo pipefail

want_tests=0
want_bench=0
want_bundle=0
case "${1:-}" in
  --test) want_tests=1; want_bundle=1 ;;
  --bench) want_tests=1; want_bench=1; want_bundle=1 ;;
  --bundle) want_bundle=1 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

build_pkgs=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-private-dev qt6-base-dev-tools qt6-webengine-dev qt6-webengine-dev-tools
  libqt6gui6  # ships Qt's ico image plugin, which reads the window icon
  libqt6dbus6  # the media controls on the session bus
  libgl-dev libglx-dev libopengl-dev libvulkan-dev
  libvlc-dev vlc-plugin-base
  libc-ares-dev  # our own host-name lookups, called off with the request (net/)
  fonts-noto-cjk
)
test_pkgs=(
  xvfb xauth trayer xdotool imagemagick x11-utils
  openbox at-spi2-core  # a window manager that frames windows; the accessibility bus
  ffmpeg vlc-bin vlc-plugin-base
  python3 dbus dbus-x11 python3-dbus python3-gi
  playerctl libglib2.0-bin  # media controls: playerctl and gdbus, the desktop's own clients
  clang libclang-rt-14-dev
  clang-format git  # the code style check (over the files git tracks)
  appstream desktop-file-utils binutils-mingw-w64-x86-64 cpp  # cpp: windres's preprocessor
  librsvg2-bin
  util-linux mount procps psmisc
  openssl  # self-signed loopback certificates for the https stream tests
  pulseaudio pulseaudio-utils  # a private sound server that the portable folder plays into
)

bundle_pkgs=(
  patchelf        # relative run paths in the portable folder
  binutils        # objdump: the oldest glibc the folder needs
  debootstrap     # tests/install/bundle_program.sh ... minbase: a minimal Debian 12 root
)

bench_pkgs=(
  time            # /usr/bin/time: CPU time of whole processes
  mpv             # reference player for first-audio times
)

pkgs=("${build_pkgs[@]}")
if [ "$want_tests" -eq 1 ]; then pkgs+=("${test_pkgs[@]}"); fi
if [ "$want_bench" -eq 1 ]; then pkgs+=("${bench_pkgs[@]}"); fi
if [ "$want_bundle" -eq 1 ]; then pkgs+=("${bundle_pkgs[@]}"); fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
