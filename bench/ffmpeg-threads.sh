#!/usr/bin/env bash
# The delivered ffmpeg against a reference build (by default the delivered
# build as it was before the filter graph used both cores): processing time
# with the app's exact argument vector, the command line's throughput on a
# batch, the cadence of the progress reports, and the probe's start-up time.
#
# Targets: processing at least 1.6x faster (ratio of medians) for the balanced
# and total graphs on stereo 44.1 kHz MP3 and 48 kHz M4A, mono not slower; the
# batch of four files not slower; out_time advancing at least once a second
# of work; probe median at most 5 ms. Exits 1 when a target is missed.
#
# REFERENCE_FFMPEG names the reference binary. Without it, the reference is
# built once from the ffmpeg patches and configure flags of REFERENCE_REV
# (git archive of its scripts/, built by its own scripts/build-ffmpeg) into
# $BUILD_DIR/ffmpeg-reference, which takes a while the first time.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
FFMPEG=$PWD/build/bin/ffmpeg
PRINT_GRAPH=$PWD/$BUILD_DIR/bench/print_graph
CLI=$PWD/$BUILD_DIR/klarvo-audio-cli
RUNS=${BENCH_RUNS:-5}
BATCH_RUNS=${BENCH_BATCH_RUNS:-3}
REFERENCE_REV=${REFERENCE_REV:-5241563}   # one filter thread, every hop shared out
SECONDS_OF_AUDIO=60

die() { printf 'ffmpeg-threads: %s\n' "$*" >&2; exit 1; }
command -v hyperfine >/dev/null || die "hyperfine is missing: apt-get install hyperfine (or run scripts/setup)"
command -v python3 >/dev/null || die "python3 is missing: apt-get install python3"
[ -x "$FFMPEG" ] || die "$FFMPEG is missing: run scripts/build-ffmpeg"
[ -x "$PRINT_GRAPH" ] && [ -x "$CLI" ] || die "$PRINT_GRAPH or $CLI is missing: run make build"

reference_ffmpeg() {
  if [ -n "${REFERENCE_FFMPEG:-}" ]; then
    [ -x "$REFERENCE_FFMPEG" ] || die "REFERENCE_FFMPEG=$REFERENCE_FFMPEG is not an executable"
    echo "$REFERENCE_FFMPEG"
    return
  fi
  local dir=$PWD/$BUILD_DIR/ffmpeg-reference/$REFERENCE_REV
  if [ ! -x "$dir/build/bin/ffmpeg" ]; then
    echo "ffmpeg-threads: building the reference ffmpeg of $REFERENCE_REV in $dir (once; log: $dir/build.log)" >&2
    mkdir -p "$dir"
    git archive "$REFERENCE_REV" scripts | tar -x -C "$dir" || die "cannot read scripts/ of $REFERENCE_REV"
    "$dir/scripts/build-ffmpeg" >"$dir/build.log" 2>&1 || { tail -n 20 "$dir/build.log" >&2; die "building the reference failed"; }
  fi
  echo "$dir/build/bin/ffmpeg"
}
REFERENCE=$(reference_ffmpeg)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# WAVs with tones across the bands the graph treats and some noise (the
# second channel a little quieter), encoded as a user's files would be.
make_input() {  # name rate channels codec-options...
  local name=$1 rate=$2 channels=$3
  shift 3
  python3 - "$tmp/$name.wav" "$SECONDS_OF_AUDIO" "$rate" "$channels" <<'EOF'
import array, math, random, sys, wave
path, seconds, rate, channels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rnd = random.Random(7)
samples = array.array("h")
for i in range(seconds * rate):
    t = i / rate
    v = (0.3 * math.sin(2 * math.pi * 220 * t) + 0.12 * math.sin(2 * math.pi * 9500 * t)
         + 0.06 * math.sin(2 * math.pi * 14000 * t) + 0.04 * (rnd.random() - 0.5))
    samples.append(int(v * 32767))
    if channels == 2:
        samples.append(int(0.9 * v * 32767))
with wave.open(path, "wb") as w:
    w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(samples.tobytes())
EOF
  "$FFMPEG" -hide_banner -loglevel error -i "$tmp/$name.wav" "$@" "$tmp/$name" || die "could not encode $name"
  rm "$tmp/$name.wav"
}
make_input stereo-44k.mp3 44100 2 -c:a libmp3lame -q:a 2
make_input stereo-48k.m4a 48000 2 -c:a aac -b:a 256k
make_input mono-44k.mp3 44100 1 -c:a libmp3lame -q:a 2
for preset in balanced total; do "$PRINT_GRAPH" "$preset" >"$tmp/$preset.graph"; done

# The app's processing argument vector (core/processing_job.cpp), output in
# the input's container.
cat >"$tmp/process" <<EOF
#!/bin/sh
# process FFMPEG INPUT PRESET OUTPUT
ffmpeg=\$1 input=\$2 graph=\$(cat "$tmp/\$3.graph") output=\$4
case \$input in
  *.m4a) set -- -c:a aac -b:a 256k -movflags +faststart ;;
  *) set -- -c:a libmp3lame -q:a 2 ;;
esac
exec "\$ffmpeg" -y -hide_banner -i "\$input" -vn -map_metadata 0 -filter_complex "\$graph" \\
  -map '[outa]' "\$@" -progress pipe:1 -nostats "\$output" >/dev/null 2>&1
EOF
chmod +x "$tmp/process"

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "== ffmpeg-threads: $(nproc) cores, load average $(load) at the start =="
echo "delivered: $("$FFMPEG" -version | head -n 1 | cut -d' ' -f1-3)"
echo "reference: $("$REFERENCE" -version | head -n 1 | cut -d' ' -f1-3) ($REFERENCE)"

# Alternating rounds: every round runs each command once, so that other load
# falls on all alike; round 0 warms the caches and is not counted.
rounds() {  # label runs name command [name command]...
  local label=$1 runs=$2
  shift 2
  local args=()
  while [ $# -gt 0 ]; do args+=(-n "$1" "$2"); shift 2; done
  for round in $(seq 0 "$runs"); do
    hyperfine -N --style none --runs 1 --export-json "$tmp/$label-$round.json" "${args[@]}" >/dev/null
  done
  rm "$tmp/$label-0.json"
}

cases=("stereo-44k.mp3 balanced" "stereo-44k.mp3 total" "stereo-48k.m4a balanced" "stereo-48k.m4a total"
       "mono-44k.mp3 balanced")
echo "== processing: $RUNS rounds per case, each a few seconds per command =="
for case in "${cases[@]}"; do
  read -r input preset <<<"$case"
  ext=${input##*.}
  rounds "process-${input%.*}-$preset" "$RUNS" \
    reference "$tmp/process $REFERENCE $tmp/$input $preset $tmp/out-ref.$ext" \
    delivered "$tmp/process $FFMPEG $tmp/$input $preset $tmp/out-new.$ext"
done

echo "== batch: 4 files, klarvo-audio process, $BATCH_RUNS rounds =="
for n in 1 2 3 4; do cp "$tmp/stereo-44k.mp3" "$tmp/batch-$n.mp3"; done
batch="$CLI process --force --output-dir $tmp/batch-out $tmp/batch-1.mp3 $tmp/batch-2.mp3 $tmp/batch-3.mp3 $tmp/batch-4.mp3"
rounds batch "$BATCH_RUNS" \
  "reference, default jobs" "env KLARVO_FFMPEG=$REFERENCE $batch" \
  "delivered, default jobs" "env KLARVO_FFMPEG=$FFMPEG $batch" \
  "delivered, --jobs 1" "env KLARVO_FFMPEG=$FFMPEG $batch --jobs 1"

echo "== progress: out_time reports of one run each (stereo 44.1 kHz MP3, balanced) =="
for which in reference delivered; do
  binary=$FFMPEG
  [ "$which" = reference ] && binary=$REFERENCE
  python3 - "$which" "$binary" "$tmp/stereo-44k.mp3" "$(cat "$tmp/balanced.graph")" "$tmp/out-progress.mp3" \
    >"$tmp/progress-$which.txt" <<'EOF'
import subprocess, sys, time
which, ffmpeg, source, graph, output = sys.argv[1:]
args = [ffmpeg, "-y", "-hide_banner", "-i", source, "-vn", "-map_metadata", "0", "-filter_complex", graph,
        "-map", "[outa]", "-c:a", "libmp3lame", "-q:a", "2", "-progress", "pipe:1", "-nostats", output]
start = time.monotonic()
child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
reports = []  # (wall seconds, out_time seconds)
for line in child.stdout:
    if line.startswith("out_time_us="):
        value = line.split("=", 1)[1].strip()
        if value.lstrip("-").isdigit():
            reports.append((time.monotonic() - start, int(value) / 1e6))
child.wait()
end = time.monotonic() - start
# The longest stretch of work without out_time moving on, from the start to
# the end of the run.
moves = [0.0] + [wall for (wall, out), (_, before) in zip(reports[1:], reports) if out > before] + [end]
if reports and reports[0][1] > 0:
    moves.insert(1, reports[0][0])
stall = max(b - a for a, b in zip(moves, moves[1:]))
steps = [out - before for (_, out), (_, before) in zip(reports[1:], reports)]
print(f"{which}\t{len(reports)}\t{end:.2f}\t{stall:.2f}\t{max(steps) if steps else 0:.2f}")
EOF
done

echo "== probe start-up =="
hyperfine -N --style none --warmup 10 --runs 200 --ignore-failure --export-json "$tmp/probe.json" \
  -n "probe" "$(printf '%q -hide_banner -i %q' "$FFMPEG" "$tmp/stereo-44k.mp3")" >/dev/null 2>&1

echo "== results (load average $(load) at the end) =="
python3 - "$tmp" "${cases[@]}" <<'EOF'
import glob, json, statistics as st, sys
tmp, cases = sys.argv[1], sys.argv[2:]

def runs(label):
    times = {}
    for path in sorted(glob.glob(f"{tmp}/{label}-*.json")):
        for r in json.load(open(path))["results"]:
            t = times.setdefault(r["command"], {"wall": [], "cpu": []})
            t["wall"] += r["times"]
            t["cpu"].append(r["user"] + r["system"])  # one run per round
    return times

def line(name, t):
    return (f"  {name:<24} wall median {st.median(t['wall']):6.2f} s, fastest {min(t['wall']):6.2f} s; "
            f"CPU median {st.median(t['cpu']):6.2f} s")

ok = True
print("processing (reference / delivered, the app's argument vector):")
for case in cases:
    source, preset = case.split()
    t = runs(f"process-{source.rsplit('.', 1)[0]}-{preset}")
    ref, new = t["reference"], t["delivered"]
    ratio = st.median(ref["wall"]) / st.median(new["wall"])
    fastest = min(ref["wall"]) / min(new["wall"])
    target = 1.0 if source.startswith("mono") else 1.6
    met = ratio >= target
    ok &= met
    print(f" {source} {preset}: ratio of medians {ratio:.2f}x (fastest runs {fastest:.2f}x; "
          f"target >= {target}x): {'met' if met else 'MISSED'}")
    print(line("reference", ref))
    print(line("delivered", new))

t = runs("batch")
ref = t["reference, default jobs"]
print("batch of 4 stereo 60 s MP3 files (klarvo-audio process):")
for name, v in t.items():
    print(line(name, v))
ratio = st.median(ref["wall"]) / st.median(t["delivered, default jobs"]["wall"])
met = ratio >= 1.0
ok &= met
print(f" delivered with default jobs against the reference: {ratio:.2f}x (target >= 1.0x): {'met' if met else 'MISSED'}")

print("progress (reports, run time, longest stretch without out_time moving on, largest out_time step):")
for which in ("reference", "delivered"):
    name, count, end, stall, step = open(f"{tmp}/progress-{which}.txt").read().split()
    met = float(stall) <= 1.0
    if which == "delivered":
        ok &= met
    print(f"  {name:<10} {count} reports in {end} s; longest stall {stall} s; largest step {step} s of audio"
          + ("" if which == "reference" else f" (target: stall <= 1.0 s): {'met' if met else 'MISSED'}"))

probe = json.load(open(f"{tmp}/probe.json"))["results"][0]["median"]
met = probe <= 0.005
ok &= met
print(f"probe median: {probe * 1000:.1f} ms (target <= 5 ms): {'met' if met else 'MISSED'}")
sys.exit(0 if ok else 1)
EOF
