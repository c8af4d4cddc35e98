#!/usr/bin/env bash
# The delivered ffmpeg: processing time of the `balanced` graph with our
# default of one filter-graph thread against the stock default
# (-filter_complex_threads 0, one thread per core), and the probe's start-up
# time. Targets: one thread at least 1.6x faster (ratio of medians); probe
# median at most 5 ms. Exits 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
FFMPEG=$PWD/build/bin/ffmpeg
PRINT_GRAPH=$PWD/$BUILD_DIR/bench/print_graph
RUNS=${BENCH_RUNS:-5}
SECONDS_OF_AUDIO=60

die() { printf 'ffmpeg-threads: %s\n' "$*" >&2; exit 1; }
command -v hyperfine >/dev/null || die "hyperfine is missing: apt-get install hyperfine (or run scripts/setup)"
command -v python3 >/dev/null || die "python3 is missing: apt-get install python3"
[ -x "$FFMPEG" ] || die "$FFMPEG is missing: run scripts/build-ffmpeg"
[ -x "$PRINT_GRAPH" ] || die "$PRINT_GRAPH is missing: run make build"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A 60 s stereo 44.1 kHz WAV with tones across the bands the graph treats and
# some noise, encoded to MP3 as a user's file would be.
python3 - "$tmp/in.wav" "$SECONDS_OF_AUDIO" <<'EOF'
import array, math, random, sys, wave
path, seconds, rate = sys.argv[1], int(sys.argv[2]), 44100
rnd = random.Random(7)
samples = array.array("h")
for i in range(seconds * rate):
    t = i / rate
    v = (0.3 * math.sin(2 * math.pi * 220 * t) + 0.12 * math.sin(2 * math.pi * 9500 * t)
         + 0.06 * math.sin(2 * math.pi * 14000 * t) + 0.04 * (rnd.random() - 0.5))
    samples.append(int(v * 32767))
    samples.append(int(0.9 * v * 32767))
with wave.open(path, "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(samples.tobytes())
EOF
"$FFMPEG" -hide_banner -loglevel error -i "$tmp/in.wav" -c:a libmp3lame -q:a 2 "$tmp/in.mp3" \
  || die "could not encode the test MP3"

"$PRINT_GRAPH" balanced >"$tmp/graph.txt"
# The app's processing argument vector; extra options (if any) go before -i.
cat >"$tmp/process" <<EOF
#!/bin/sh
exec "$FFMPEG" "\$@" -y -hide_banner -i "$tmp/in.mp3" -vn -map_metadata 0 \\
  -filter_complex "\$(cat "$tmp/graph.txt")" -map '[outa]' -c:a libmp3lame -q:a 2 \\
  -progress pipe:1 -nostats "$tmp/out.mp3"
EOF
chmod +x "$tmp/process"
"$tmp/process" >/dev/null 2>"$tmp/err.txt" || { tail -n 5 "$tmp/err.txt" >&2; die "the balanced graph failed"; }

echo "== ffmpeg: balanced graph on a ${SECONDS_OF_AUDIO} s stereo MP3, $(nproc) cores, $RUNS runs each (a few minutes) =="
# Rounds that run both commands in turn, so that other load on the machine
# falls on both alike; the first round warms the caches and is not counted.
for round in $(seq 0 "$RUNS"); do
  hyperfine -N --style none --runs 1 --export-json "$tmp/round-$round.json" \
    -n "delivered (1 filter thread)" "$tmp/process" \
    -n "stock default (-filter_complex_threads 0)" "$tmp/process -filter_complex_threads 0"
done
rm "$tmp/round-0.json"

echo "== ffmpeg: probe start-up =="
hyperfine -N --style basic --warmup 10 --runs 200 --ignore-failure --export-json "$tmp/probe.json" \
  -n "probe" "$(printf '%q -hide_banner -i %q' "$FFMPEG" "$tmp/in.mp3")"

python3 - "$tmp/probe.json" "$tmp"/round-*.json <<'EOF'
import json, statistics, sys
probe = json.load(open(sys.argv[1]))["results"][0]["median"]
times = {}
for path in sys.argv[2:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
(ours_name, ours), (stock_name, stock) = times.items()
for name, t in times.items():
    runs = ", ".join(f"{x:.2f}" for x in sorted(t))
    print(f"{name}: median {statistics.median(t):.2f} s (runs: {runs} s)")
ratio = statistics.median(stock) / statistics.median(ours)
ok_ratio, ok_probe = ratio >= 1.6, probe <= 0.005
print(f"ratio of medians: {ratio:.2f}x (target >= 1.6x): {'met' if ok_ratio else 'MISSED'}")
print(f"probe median: {probe * 1000:.1f} ms (target <= 5 ms): {'met' if ok_probe else 'MISSED'}")
sys.exit(0 if ok_ratio and ok_probe else 1)
EOF
