#!/usr/bin/env bash
# The window's preview on real music: how soon the first preset's stretch
# plays after loading a 3-minute song and after picking another place, how
# soon all six presets and the suggestion are there, and the longest gap
# between the page's animation frames meanwhile. See bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
export BUILD_DIR
if [ ! -x "$BUILD_DIR/klarvo-audio" ]; then
  echo "preview: $BUILD_DIR/klarvo-audio is not built; skipped" >&2
  exit 0
fi
if [ ! -d tests/e2e/node_modules ]; then
  (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
music=$(bench/music-set)
songs=$BUILD_DIR/bench-preview
mkdir -p "$songs"
# Three minutes of the whole rock song, encoded as a user's files would be.
for ext in mp3 m4a; do
  if [ ! -s "$songs/song-3min.$ext" ]; then
    codec=(-c:a libmp3lame -q:a 2); [ "$ext" = m4a ] && codec=(-c:a aac -b:a 256k)
    build/bin/ffmpeg -v error -y -i "$music/song-44k.wav" -t 180 "${codec[@]}" "$songs/song-3min.$ext"
  fi
done
export PREVIEW_SONGS="$PWD/$songs/song-3min.mp3:$PWD/$songs/song-3min.m4a"
exec scripts/with-xvfb node bench/preview.mjs
