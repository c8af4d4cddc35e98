#!/usr/bin/env bash
# The installed application, checked from outside.
#   check_install.sh tree BUILD_DIR SOURCE_DIR FFMPEG
#     cmake --install into a temporary prefix: the exact layout, the files
#     validated by Debian's own tools, and the installed program finding its
#     ffmpeg in PREFIX/lib/klarvo-audio/bin (no override, nothing on PATH).
#   check_install.sh deb BUILD_DIR SOURCE_DIR
#     cpack's Debian package: its control fields and contents.
set -euo pipefail
mode=$1 build=$2 source=$3 ffmpeg=${4:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/klarvo-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Every file the installation holds, relative to its prefix.
expected_files="bin/klarvo-audio
lib/klarvo-audio/bin/ffmpeg
share/applications/com.klarvo.audio.desktop
share/doc/klarvo-audio/copyright
share/icons/hicolor/128x128/apps/com.klarvo.audio.png
share/icons/hicolor/256x256/apps/com.klarvo.audio.png
share/icons/hicolor/32x32/apps/com.klarvo.audio.png
share/icons/hicolor/scalable/apps/com.klarvo.audio.svg
share/man/man1/klarvo-audio.1.gz
share/metainfo/com.klarvo.audio.metainfo.xml"

# Width and height of a PNG, from its header.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d\n", $3 * 256 + $4, $7 * 256 + $8 }'; }

# A little-endian 32-bit or 16-bit number as printf escapes.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }

# One second of a square wave, 8 kHz mono 16-bit PCM, encoded to MP3.
make_mp3() {
  local wav=$work/tone.wav bytes=16000
  {
    printf "RIFF$(le32 $((36 + bytes)))WAVEfmt $(le32 16)$(le16 1)$(le16 1)$(le32 8000)$(le32 16000)$(le16 2)$(le16 16)"
    printf "data$(le32 $bytes)"
    for _ in $(seq 200); do printf '\x00\x10%.0s' $(seq 20); printf '\x00\xf0%.0s' $(seq 20); done
  } >"$wav"
  "$ffmpeg" -hide_banner -loglevel error -i "$wav" -c:a libmp3lame "$1"
}

check_tree() {
  local prefix=$work/usr
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

  local found
  found=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
  [ "$found" = "$(LC_ALL=C sort <<<"$expected_files")" ] || fail "installed files differ:
$(diff <(LC_ALL=C sort <<<"$expected_files") <(echo "$found") || true)"
  [ -x "$prefix/bin/klarvo-audio" ] && [ -x "$prefix/lib/klarvo-audio/bin/ffmpeg" ] || fail "programs not executable"
  for size in 32 128 256; do
    [ "$(png_size "$prefix/share/icons/hicolor/${size}x$size/apps/com.klarvo.audio.png")" = "${size}x$size" ] \
      || fail "the ${size}x$size icon has another size"
  done
  gzip -dc "$prefix/share/man/man1/klarvo-audio.1.gz" | cmp -s - "$source/docs/klarvo-audio.1" || fail "man page differs"

  desktop-file-validate "$prefix/share/applications/com.klarvo.audio.desktop" || fail "desktop entry invalid"
  # Also checks that the metainfo's launchable names the installed desktop entry.
  appstreamcli validate-tree --no-net --pedantic "$work" || fail "installed AppStream tree invalid"

  # The metainfo's screenshot is one of docs/screenshots, with its real size.
  local image name width height
  image=$(grep -o '<image[^>]*>[^<]*</image>' "$prefix/share/metainfo/com.klarvo.audio.metainfo.xml")
  name=${image%</image>}; name=${name##*/}
  width=$(sed -n 's/.*width="\([0-9]*\)".*/\1/p' <<<"$image")
  height=$(sed -n 's/.*height="\([0-9]*\)".*/\1/p' <<<"$image")
  [ -f "$source/docs/screenshots/$name" ] || fail "screenshot $name is not in docs/screenshots"
  [ "$(png_size "$source/docs/screenshots/$name")" = "${width}x$height" ] || fail "screenshot size attributes"

  # The installed program takes the ffmpeg in its resource directory: with no
  # KLARVO_FFMPEG and no ffmpeg on PATH, it is the only one there is.
  [ ! -e "$prefix/bin/ffmpeg" ] && [ ! -e "$prefix/bin/bin/ffmpeg" ] || fail "an ffmpeg beside the program"
  mkdir -p "$work/songs" "$work/home"
  make_mp3 "$work/songs/tone.mp3"
  run_installed() {
    env -u KLARVO_FFMPEG PATH=/nonexistent HOME="$work/home" XDG_CACHE_HOME="$work/home/cache" \
      "$prefix/bin/klarvo-audio" process --json --force "$work/songs/tone.mp3"
  }
  local answer
  answer=$(run_installed) || fail "processing with the installed program: $answer"
  grep -q '"ok":true' <<<"$answer" && [ -s "$work/songs/tone - fixed.mp3" ] || fail "no output: $answer"
  # Without it, nothing else is found.
  mv "$prefix/lib/klarvo-audio/bin/ffmpeg" "$work/ffmpeg.away"
  answer=$(run_installed) && fail "processed without the installed ffmpeg: $answer"
  grep -q '"code":"ffmpeg_missing"' <<<"$answer" || fail "expected ffmpeg_missing: $answer"
}

check_deb() {
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; fail "cpack"; }
  local debs=("$work"/klarvo-audio_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb in $(ls "$work")"
  local deb=${debs[0]}

  [ "$(dpkg-deb -f "$deb" Package)" = klarvo-audio ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = 1.0.0-1 ] || fail "version: $(dpkg-deb -f "$deb" Version)"
  local depends package
  depends=", $(dpkg-deb -f "$deb" Depends),"
  for package in libgtk-3-0 libwebkit2gtk-4.1-0 libmp3lame0 libfftw3-double3 libebur128-1 \
                 gstreamer1.0-plugins-good gstreamer1.0-libav; do
    grep -Eq ", $package( \([^)]*\))?," <<<"$depends" || fail "Depends lacks $package: $depends"
  done

  # The licence: GPL-3.0-or-later, stated in Debian's copyright format, whose
  # every License field names a text in /usr/share/common-licenses.
  local copyright
  copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/klarvo-audio/copyright) \
    || fail "no /usr/share/doc/klarvo-audio/copyright"
  head -n 1 <<<"$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    || fail "copyright: not in Debian's format"
  grep -A2 -x 'Files: \*' <<<"$copyright" | grep -qx 'License: GPL-3+' || fail "copyright: the program is not GPL-3+"
  for license in $(sed -n 's/^License: //p' <<<"$copyright" | sort -u); do
    grep -q "/usr/share/common-licenses/${license%+}\"" <<<"$copyright" || fail "copyright: no text for $license"
  done
  cmp -s "$source/LICENSE" /usr/share/common-licenses/GPL-3 || fail "LICENSE is not the GPL version 3"
  grep -q '<project_license>GPL-3.0-or-later</project_license>' "$source/data/com.klarvo.audio.metainfo.xml" \
    || fail "the metainfo does not declare GPL-3.0-or-later"

  # Installed to /usr, so the program finds its ffmpeg in /usr/lib/klarvo-audio/bin.
  local contents
  contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./usr/||' | LC_ALL=C sort)
  [ "$contents" = "$(LC_ALL=C sort <<<"$expected_files")" ] || fail "package contents differ:
$(diff <(LC_ALL=C sort <<<"$expected_files") <(echo "$contents") || true)"
}

case $mode in
  tree) check_tree ;;
  deb) check_deb ;;
  *) fail "unknown mode $mode" ;;
esac
echo "ok: $mode"
