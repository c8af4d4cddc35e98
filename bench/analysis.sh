#!/usr/bin/env bash
# What the analysis adds to the time from the process call to a result with
# its picture: process_file + analyse_result against the job alone, on 60 s
# and 5 min of a real song as stereo MP3s (target: median ratio <= 1.10 for
# both). Exits 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
FFMPEG=$PWD/build/bin/ffmpeg
BENCH=$PWD/$BUILD_DIR/bench/analysis_bench
[ -x "$FFMPEG" ] || { echo "analysis: $FFMPEG is missing: run scripts/build-ffmpeg" >&2; exit 1; }
[ -x "$BENCH" ] || { echo "analysis: $BENCH is missing: run make build" >&2; exit 1; }
# The input: a real song (bench/music-set), looped or cut to each length.
KLARVO_BENCH_SONG=$(BUILD_DIR=$BUILD_DIR bench/music-set)/song-44k.wav
export KLARVO_BENCH_SONG
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
exec "$BENCH" "$FFMPEG" "${BENCH_ANALYSIS_RUNS:-5}" "${BENCH_ANALYSIS_LONG_RUNS:-3}"
