#!/usr/bin/env bash
# Installs the build into a fresh temporary prefix and checks the installed tree: the
# executable, the web engine module, the desktop entry, the themed icons and the AppStream
# metadata, with the desktop's own validators.
#   install_tree.sh BUILD_DIR BINDIR LIBDIR DATADIR PLUGIN_SUBDIR APP_ID VERSION
set -euo pipefail
build=$1 bindir=$2 libdir=$3 datadir=$4 plugindir=$5 appid=$6 version=$7
here=$(cd "$(dirname "$0")" && pwd)

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
need_file() { [ -f "$prefix/$1" ] || fail "not installed: $1"; }

if ! out=$(cmake --install "$build" --prefix "$prefix" 2>&1); then
  echo "$out" >&2
  exit 1
fi

# Program and its run-time module.
[ -x "$prefix/$bindir/tavirel-radio" ] || fail "no executable $bindir/tavirel-radio"
need_file "$plugindir/libtavirel-webengine.so"
case "$plugindir" in "$libdir"/*) ;; *) fail "module dir $plugindir is not below $libdir" ;; esac

desktop="$datadir/applications/$appid.desktop"
metainfo="$datadir/metainfo/$appid.metainfo.xml"
need_file "$desktop"
need_file "$metainfo"

# Themed icons: one PNG per size, each really that size, and the scalable vector image.
for size in 16 22 24 32 48 64 128 256; do
  png="$datadir/icons/hicolor/${size}x${size}/apps/$appid.png"
  need_file "$png"
  [ -f "$prefix/$png" ] || continue
  got=$(python3 "$here/pngsize.py" "$prefix/$png") || { fail "$png: $got"; continue; }
  [ "$got" = "${size}x${size}" ] || fail "$png is $got"
done
svg="$datadir/icons/hicolor/scalable/apps/$appid.svg"
need_file "$svg"
# The vector image draws the same picture as the largest PNG: rendered at 256 pixels, fewer
# than 1% of its pixels differ by more than a quarter of the colour range (edges only).
if [ -f "$prefix/$svg" ]; then
  rsvg-convert -w 256 -h 256 "$prefix/$svg" -o "$prefix/svg-256.png" || fail "$svg does not render"
  differing=$(compare -metric AE -fuzz 25% "$prefix/svg-256.png" \
                "$prefix/$datadir/icons/hicolor/256x256/apps/$appid.png" null: 2>&1) || true
  case "$differing" in
    '' | *[!0-9]*) fail "comparing the SVG with the 256 PNG: $differing" ;;
    *) [ "$differing" -lt 655 ] || fail "the SVG differs from the 256 PNG in $differing pixels" ;;
  esac
fi

# The desktop entry: the validator is silent, and the keys point at what was installed.
if [ -f "$prefix/$desktop" ]; then
  out=$(desktop-file-validate "$prefix/$desktop" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate reports: $out"
  key() { sed -n "s/^$1=//p" "$prefix/$desktop"; }
  [ "$(key Type)" = "Application" ] || fail "Type=$(key Type)"
  [ "$(key Name)" = "Tavirel网络收音机" ] || fail "Name=$(key Name)"
  [ "$(key GenericName)" = "网络收音机" ] || fail "GenericName=$(key GenericName)"
  [ -n "$(key 'GenericName\[en\]')" ] || fail "no English GenericName"
  [ "$(key Icon)" = "$appid" ] || fail "Icon=$(key Icon)"
  [ "$(key Exec)" = "tavirel-radio" ] || fail "Exec=$(key Exec)"
  [ -x "$prefix/$bindir/$(key Exec)" ] || fail "Exec names no installed program"
  for cat in AudioVideo Audio Player; do
    case ";$(key Categories)" in *";$cat;"*) ;; *) fail "Categories lacks $cat" ;; esac
  done
fi

# AppStream: the validator passes without the network, on the file and on the whole tree
# (which also checks that the launchable desktop entry is installed beside it).
if [ -f "$prefix/$metainfo" ]; then
  out=$(appstreamcli validate --no-net "$prefix/$metainfo" 2>&1) || fail "appstreamcli validate: $out"
  out=$(appstreamcli validate-tree --no-net "$prefix" 2>&1) || fail "appstreamcli validate-tree: $out"
  python3 "$here/check_metainfo.py" "$prefix/$metainfo" "$appid" "$version" || fail "metainfo contents"
fi

# The validators do reject a broken file, so their silence above means something.
bad="$prefix/broken.desktop"
printf '[Desktop Entry]\nName=x\nVersion=9.9\n' > "$bad"  # no Type, unknown version
if desktop-file-validate "$bad" > /dev/null 2>&1; then fail "desktop-file-validate accepted a broken entry"; fi
badxml="$prefix/broken.metainfo.xml"
printf '<?xml version="1.0"?>\n<component type="desktop-application"><id>x</id></component>\n' > "$badxml"
if appstreamcli validate --no-net "$badxml" > /dev/null 2>&1; then fail "appstreamcli accepted broken metadata"; fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed tree under a temporary prefix: all checks passed"
