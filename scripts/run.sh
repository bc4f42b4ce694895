#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the player and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIREL_BUILD_TESTS=OFF
cmake --build build --target tavirel-radio tavirel-webengine
if [ "$(id -u)" -eq 0 ]; then
  # Chromium refuses to run its sandbox as root.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
exec ./build/app/tavirel-radio
