#!/usr/bin/env bash
# The command surface's overhead: process_file through the dispatcher against
# the bare delivered ffmpeg with the identical argument vector (60 s of a
# real song as a stereo MP3, target ratio of medians <= 1.02), and
# inspect_file against a bare probe (target <= 1.05). Exits 1 when a target
# is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
FFMPEG=$PWD/build/bin/ffmpeg
BENCH=$PWD/$BUILD_DIR/bench/dispatch_bench
[ -x "$FFMPEG" ] || { echo "dispatch: $FFMPEG is missing: run scripts/build-ffmpeg" >&2; exit 1; }
[ -x "$BENCH" ] || { echo "dispatch: $BENCH is missing: run make build" >&2; exit 1; }
# The input: a real song (bench/music-set), looped or cut to each length.
KLARVO_BENCH_SONG=$(BUILD_DIR=$BUILD_DIR bench/music-set)/song-44k.wav
export KLARVO_BENCH_SONG
exec "$BENCH" "$FFMPEG" "${BENCH_PROCESS_RUNS:-9}" "${BENCH_PROBE_RUNS:-300}" 60
