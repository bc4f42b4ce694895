#!/usr/bin/env bash
# Makes the portable build: one folder that runs from wherever it is unpacked, with nothing
# installed and no root, packed as dist/tavirel-radio-<version>-linux-x86_64.tar.gz.
#   bash scripts/bundle.sh            builds a Release tree in build-bundle/ and packs it
#   BUNDLE_BUILD_DIR=dir              another build tree
#   BUNDLE_FROM=dir                   packs an existing build tree as it is (no configure, no
#                                     build; the test suite packs its own tree this way)
#   BUNDLE_DIST=dir                   where the archive goes (default dist/)
#   BUNDLE_GZIP=level                 gzip's level (default 9; the test suite packs with 1)
#
# The folder holds the program and everything above the base system: Qt (with the web
# engine's helper process, its resources and the plugins the program loads), libVLC with the
# engine plugins the catalogue's streams need, the libraries under both, and the CJK faces
# the windows use. The base system (not carried) is what every desktop has: glibc, the
# X11/XCB and GL libraries, fontconfig/freetype, and the PulseAudio and ALSA client
# libraries. Relocation is by relative run paths and qt.conf; libVLC's plugins and the fonts
# are found relative to the program (app/setup.cpp).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=${BUNDLE_BUILD_DIR:-build-bundle}
jobs=${BUNDLE_JOBS:-$(nproc)}
multiarch=$(gcc -print-multiarch 2> /dev/null || echo x86_64-linux-gnu)
syslib=/usr/lib/$multiarch
qtplugins=$syslib/qt6/plugins
vlcplugins=$syslib/vlc/plugins

log() { printf '[bundle.sh] %s\n' "$*"; }

for tool in patchelf cmake ninja; do
  command -v "$tool" > /dev/null || { echo "bundle.sh: $tool missing: run scripts/setup.sh --bundle" >&2; exit 1; }
done

if [ -n "${BUNDLE_FROM:-}" ]; then
  build=$BUNDLE_FROM
else
  log "building (Release) in $build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVIREL_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/opt/tavirel-radio -DCMAKE_INSTALL_BINDIR=bin \
    -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_DATADIR=share > /dev/null
  ninja -C "$build" -j "$jobs" tavirel-radio tavirel-webengine > /dev/null
fi
# The web engine module goes where the program looks for it beside itself.
subdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")/tavirel-radio
bindir=$(sed -n 's/^CMAKE_INSTALL_BINDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
bindir=${bindir:-bin}
datadir=$(sed -n 's/^CMAKE_INSTALL_DATAROOTDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
datadir=${datadir:-share}

version=$(sed -n 's/^#define TAVIREL_VERSION "\(.*\)"$/\1/p' "$build/include/core/version.h")
[ -n "$version" ] || { echo "bundle.sh: no version in $build/include/core/version.h" >&2; exit 1; }
name=tavirel-radio-$version-linux-x86_64
out=$(cd "$build" && pwd)/bundle
dir=$out/$name
rm -rf "$out"
mkdir -p "$dir"

# --- the program as it installs, rearranged: the executable at the top -----------------
cmake --install "$build" --prefix "$out/install" > /dev/null
cp "$out/install/$bindir/tavirel-radio" "$dir/"
mkdir -p "$dir/$subdir"
cp "$out/install/$subdir/libtavirel-webengine.so" "$dir/$subdir/"
mkdir -p "$dir/share"
cp -r "$out/install/$datadir/applications" "$out/install/$datadir/icons" \
  "$out/install/$datadir/metainfo" "$dir/share/"
rm -rf "$out/install"

# --- Qt ------------------------------------------------------------------------------------
# The plugins a full session loads (menu, stations of every kind, tray, About, chat; read
# from /proc/<pid>/maps): the X11 platform with its GL integration, the image readers of the
# icon and the About picture, TLS for https stations and pages.
qt_plugins=(
  platforms/libqxcb.so
  xcbglintegrations/libqxcb-glx-integration.so
  xcbglintegrations/libqxcb-egl-integration.so
  imageformats/libqico.so
  imageformats/libqjpeg.so
  tls/libqopensslbackend.so
  tls/libqcertonlybackend.so
  platforminputcontexts/libcomposeplatforminputcontextplugin.so
  platforminputcontexts/libibusplatforminputcontextplugin.so
)
for p in "${qt_plugins[@]}"; do
  [ -f "$qtplugins/$p" ] || continue
  mkdir -p "$dir/plugins/$(dirname "$p")"
  cp "$qtplugins/$p" "$dir/plugins/$p"
done
mkdir -p "$dir/libexec" "$dir/resources" "$dir/translations/qtwebengine_locales"
cp /usr/lib/qt6/libexec/QtWebEngineProcess "$dir/libexec/"
cp /usr/share/qt6/resources/qtwebengine_resources.pak \
  /usr/share/qt6/resources/qtwebengine_resources_100p.pak \
  /usr/share/qt6/resources/qtwebengine_resources_200p.pak "$dir/resources/"
# Chromium needs the pak of its UI locale; the program runs in Chinese, English is the
# engine's fallback.
cp /usr/share/qt6/translations/qtwebengine_locales/zh-CN.pak \
  /usr/share/qt6/translations/qtwebengine_locales/en-US.pak "$dir/translations/qtwebengine_locales/"
# qt.conf beside each Qt program: the program's, and the web engine helper's, whose prefix
# (the folder) is one level up.
qt_conf() {
  printf '[Paths]\nPrefix = %s\nLibraries = lib\nLibraryExecutables = libexec\nPlugins = plugins\nData = .\nTranslations = translations\n' \
    "$1" > "$2"
}
qt_conf . "$dir/qt.conf"
qt_conf .. "$dir/libexec/qt.conf"

# --- libVLC and the engine plugins the catalogue's streams need ---------------------------
# Access: MMS (MMSH and MMST), HTTP(S) with its TLS; HLS goes to libVLC's adaptive demuxer;
# the memory input (imem) that live http(s) streams read by the player itself come through.
# Demux and codecs: ASF/WMA (through libavcodec), MP3, AAC, Ogg Vorbis/Opus, FLAC, raw PCM.
# Audio: the PulseAudio (PipeWire's Pulse server too) and ALSA outputs and the converters,
# resamplers and mixers between decoder and output.
vlc_plugins=(
  access/libaccess_mms_plugin.so access/libhttp_plugin.so access/libhttps_plugin.so
  access/libtcp_plugin.so access/libimem_plugin.so
  misc/libgnutls_plugin.so misc/libxml_plugin.so keystore/libmemory_keystore_plugin.so
  demux/libasf_plugin.so demux/libes_plugin.so demux/libogg_plugin.so demux/libmp4_plugin.so
  demux/libflacsys_plugin.so demux/libwav_plugin.so demux/libadaptive_plugin.so
  demux/libts_plugin.so demux/libplaylist_plugin.so
  codec/libavcodec_plugin.so codec/libmpg123_plugin.so codec/libfaad_plugin.so
  codec/libvorbis_plugin.so codec/libopus_plugin.so codec/libflac_plugin.so
  codec/libaraw_plugin.so codec/liblpcm_plugin.so
  packetizer/libpacketizer_mpegaudio_plugin.so packetizer/libpacketizer_mpeg4audio_plugin.so
  packetizer/libpacketizer_flac_plugin.so packetizer/libpacketizer_avparser_plugin.so
  stream_filter/libcache_block_plugin.so stream_filter/libprefetch_plugin.so
  stream_filter/libinflate_plugin.so stream_filter/libskiptags_plugin.so
  audio_filter/libaudio_format_plugin.so audio_filter/libsamplerate_plugin.so
  audio_filter/libugly_resampler_plugin.so audio_filter/libsimple_channel_mixer_plugin.so
  audio_filter/libtrivial_channel_mixer_plugin.so audio_filter/libscaletempo_plugin.so
  audio_mixer/libfloat_mixer_plugin.so audio_mixer/libinteger_mixer_plugin.so
  audio_output/libpulse_plugin.so audio_output/libalsa_plugin.so
  audio_output/libamem_plugin.so audio_output/libafile_plugin.so
)
for p in "${vlc_plugins[@]}"; do
  [ -f "$vlcplugins/$p" ] || { echo "bundle.sh: libVLC plugin $p missing" >&2; exit 1; }
  mkdir -p "$dir/lib/vlc/plugins/$(dirname "$p")"
  cp "$vlcplugins/$p" "$dir/lib/vlc/plugins/$p"
done

# --- fonts ----------------------------------------------------------------------------------
# The faces 黑体 and 宋体 stand for (app/fonts.cpp), and the strip's: Noto Sans/Serif CJK.
mkdir -p "$dir/fonts"
cp /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc \
  /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc \
  /usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc "$dir/fonts/"

# --- the libraries under all of that ---------------------------------------------------------
# Everything an ELF file here needs, and what that needs, except the base system.
base_re='^(linux-vdso|ld-linux|libc\.so|libm\.so|libdl\.so|libpthread\.so|librt\.so|libresolv\.so|libutil\.so|libgcc_s\.so|libX[a-zA-Z0-9_-]*\.so|libxcb[a-z0-9_-]*\.so|libxkbcommon[a-z0-9_-]*\.so|libxshmfence\.so|libGL[a-zA-Z]*\.so|libEGL\.so|libOpenGL\.so|libgbm\.so|libdrm\.so|libfontconfig\.so|libfreetype\.so|libexpat\.so|libpng16\.so|libz\.so|libbz2\.so|libbrotli[a-z]*\.so|libpulse[a-z-]*\.so|libasound\.so)'
elf_files() {
  find "$dir" -type f \( -name '*.so' -o -name '*.so.*' -o -name tavirel-radio \
    -o -name QtWebEngineProcess \) -print
}
# Walked by each file's own needs (NEEDED), not ldd's whole tree: what a base library needs
# is the host's business.
copied=1
while [ "$copied" -gt 0 ]; do
  copied=0
  while IFS= read -r f; do
    paths=$(LD_LIBRARY_PATH="$dir/lib" ldd "$f" 2> /dev/null | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }')
    for soname in $(patchelf --print-needed "$f"); do
      [[ $soname =~ $base_re ]] && continue
      [ -e "$dir/lib/$soname" ] && continue
      path=$(awk -v s="$soname" '$1 == s { print $2; exit }' <<< "$paths")
      # libVLC's PulseAudio plugin needs libvlc_pulse, which lives beside the plugins.
      [ -n "$path" ] || [ ! -e "$syslib/vlc/$soname" ] || path=$syslib/vlc/$soname
      [ -n "$path" ] || { echo "bundle.sh: $f needs $soname, which is nowhere" >&2; exit 1; }
      cp -L "$path" "$dir/lib/$soname"
      copied=$((copied + 1))
    done
  done < <(elf_files)
done

# --- relative run paths ---------------------------------------------------------------------
rpath() { patchelf --remove-rpath "$2" && patchelf --force-rpath --set-rpath "$1" "$2"; }
rpath '$ORIGIN/lib' "$dir/tavirel-radio"
rpath '$ORIGIN/../lib' "$dir/libexec/QtWebEngineProcess"
rpath '$ORIGIN/..' "$dir/$subdir/libtavirel-webengine.so"
find "$dir/lib" -maxdepth 1 -type f -name '*.so*' | while read -r f; do rpath '$ORIGIN' "$f"; done
find "$dir/plugins" -type f -name '*.so' | while read -r f; do rpath '$ORIGIN/../../lib' "$f"; done
find "$dir/lib/vlc/plugins" -type f -name '*.so' | while read -r f; do rpath '$ORIGIN/../../..' "$f"; done
# libVLC's plugin cache, for a quick first start.
"$syslib/vlc/vlc-cache-gen" "$dir/lib/vlc/plugins" > /dev/null 2>&1 || true

# Nothing may point outside the folder but the base system.
missing=0
while IFS= read -r f; do
  for soname in $(patchelf --print-needed "$f"); do
    [[ $soname =~ $base_re ]] && continue
    [ -e "$dir/lib/$soname" ] || { echo "bundle.sh: $f needs $soname, not in the folder" >&2; missing=1; }
  done
done < <(elf_files)
[ "$missing" -eq 0 ] || exit 1

# --- licences -------------------------------------------------------------------------------
# Our own licence at the top, and the copyright file of every Debian package a carried file
# comes from (libraries, plugins, the web engine's helper and resources, the faces), under
# share/doc/<package>/copyright as Debian keeps them. Files are looked up by name; packages
# of other architectures that hold a file of the same name are left out.
cp "$root/LICENSE" "$dir/LICENSE"
patterns=()
while IFS= read -r f; do
  patterns+=("*/$(basename "$f")")
done < <(find "$dir/lib" "$dir/plugins" "$dir/libexec" "$dir/resources" "$dir/translations" \
           "$dir/fonts" -type f ! -name 'libtavirel*' ! -name '*.conf' ! -name '*.dat' -print)
packages=$({ dpkg-query -S "${patterns[@]}" 2> /dev/null || true; } | sed 's/: .*//; s/, /\n/g' |
           sed 's/:.*//' | grep -v '^lib\(32\|x32\|64\)' | sort -u)
for pkg in $packages; do
  [ -f "/usr/share/doc/$pkg/copyright" ] || continue
  mkdir -p "$dir/share/doc/$pkg"
  cp "/usr/share/doc/$pkg/copyright" "$dir/share/doc/$pkg/copyright"
done
log "licences: $(find "$dir/share/doc" -name copyright | wc -l) packages' copyright files"

# --- pack -------------------------------------------------------------------------------------
dist=${BUNDLE_DIST:-$root/dist}
mkdir -p "$dist"
archive=$dist/$name.tar.gz
log "packing $archive"
tar -C "$out" -cf - "$name" | gzip "-${BUNDLE_GZIP:-9}" > "$archive"
log "unpacked $(du -sm "$dir" | cut -f1) MiB, packed $(du -sm "$archive" | cut -f1) MiB"
glibc=$(find "$dir" -type f \( -name '*.so*' -o -name tavirel-radio -o -name QtWebEngineProcess \) \
          -exec objdump -T {} + 2> /dev/null | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -1)
log "needs glibc ${glibc#GLIBC_} or newer"
echo "$archive"
