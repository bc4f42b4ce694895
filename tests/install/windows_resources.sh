#!/usr/bin/env bash
# Compiles the Windows resource script with the MinGW resource compiler, to a .res file and
# to a COFF object, and checks what both hold: the version block and the file icon.
#   windows_resources.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
src=$1
build=$2
version=$3
here=$(cd "$(dirname "$0")" && pwd)
windres=x86_64-w64-mingw32-windres

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# windres preprocesses with the MinGW C compiler; without one, the host's cpp does the same.
pre=()
if ! command -v x86_64-w64-mingw32-gcc > /dev/null; then
  pre=(--preprocessor=cpp --preprocessor-arg=-E --preprocessor-arg=-xc
       --preprocessor-arg=-DRC_INVOKED)
fi

# Compiled from another directory: the script finds the icon image beside itself.
cd "$work"
# The version header is made by CMake in the build tree.
inc=(--include-dir="$build/include")
"$windres" "${pre[@]}" "${inc[@]}" -O res "$src/resources/tavirel-radio.rc" tavirel-radio.res
"$windres" "${pre[@]}" "${inc[@]}" -O coff "$src/resources/tavirel-radio.rc" tavirel-radio.o

python3 "$here/check_res.py" tavirel-radio.res "$src/resources/tavirel.ico" "$version"
python3 "$here/check_res.py" tavirel-radio.o "$src/resources/tavirel.ico" "$version"
