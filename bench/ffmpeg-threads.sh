#!/usr/bin/env bash
# The delivered ffmpeg against the first wave's build (one filter thread), on
# real music: processing time and CPU time with the app's exact argument
# vector for all six presets, whether the output is byte-identical, the
# command line's throughput on a batch, the cadence of the progress reports
# and the probe's start-up time. Synthetic tones are an extra row, against
# the previous delivered build as well.
#
# Targets (ratios of medians over alternating rounds):
#   stereo, every preset, MP3 and M4A: wall time at least 1.8x faster;
#   mono: at least 1.3x; every case: CPU time at most the reference's;
#   every output byte-identical to the reference's (music and tones);
#   tones: not slower than the previous delivered build;
#   the batch of four songs not slower; out_time advancing at least once a
#   second of work; probe median at most 5 ms. Exits 1 when one is missed.
#
# REFERENCE_FFMPEG / PREVIOUS_FFMPEG name the two builds compared against.
# Without them, each is built once from the ffmpeg patches and configure
# flags of REFERENCE_REV / PREVIOUS_REV (git archive of its scripts/, built by
# its own scripts/build-ffmpeg) into $BUILD_DIR/ffmpeg-reference/REV.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
FFMPEG=${DELIVERED_FFMPEG:-$PWD/build/bin/ffmpeg}
PRINT_GRAPH=$PWD/$BUILD_DIR/bench/print_graph
CLI=$PWD/$BUILD_DIR/klarvo-audio-cli
RUNS=${BENCH_RUNS:-3}
BATCH_RUNS=${BENCH_BATCH_RUNS:-3}
REFERENCE_REV=${REFERENCE_REV:-5241563}   # the first wave: one filter thread
PREVIOUS_REV=${PREVIOUS_REV:-6c956e6}     # the build before anlmdn's block filter
PRESETS=(gentle balanced strong deep rescue total)
TONE_SECONDS=30

die() { printf 'ffmpeg-threads: %s\n' "$*" >&2; exit 1; }
command -v hyperfine >/dev/null || die "hyperfine is missing: apt-get install hyperfine (or run scripts/setup)"
command -v python3 >/dev/null || die "python3 is missing: apt-get install python3"
[ -x "$FFMPEG" ] || die "$FFMPEG is missing: run scripts/build-ffmpeg"
[ -x "$PRINT_GRAPH" ] && [ -x "$CLI" ] || die "$PRINT_GRAPH or $CLI is missing: run make build"

build_of() {  # REV: prints the path of that revision's delivered ffmpeg, built once
  local rev=$1 dir=$PWD/$BUILD_DIR/ffmpeg-reference/$1
  if [ ! -x "$dir/build/bin/ffmpeg" ]; then
    echo "ffmpeg-threads: building the ffmpeg of $rev in $dir (once; log: $dir/build.log)" >&2
    mkdir -p "$dir"
    git archive "$rev" scripts | tar -x -C "$dir" || die "cannot read scripts/ of $rev"
    "$dir/scripts/build-ffmpeg" >"$dir/build.log" 2>&1 || { tail -n 20 "$dir/build.log" >&2; die "building $rev failed"; }
  fi
  echo "$dir/build/bin/ffmpeg"
}
REFERENCE=${REFERENCE_FFMPEG:-$(build_of "$REFERENCE_REV")}
PREVIOUS=${PREVIOUS_FFMPEG:-$(build_of "$PREVIOUS_REV")}
[ -x "$REFERENCE" ] && [ -x "$PREVIOUS" ] || die "REFERENCE_FFMPEG or PREVIOUS_FFMPEG is not an executable"

MUSIC=$(BUILD_DIR=$BUILD_DIR bench/music-set) || die "could not make the music set"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Tones across the bands the graph treats and some noise (the second channel
# a little quieter), encoded as a user's files would be.
make_tones() {  # name rate channels codec-options...
  local name=$1 rate=$2 channels=$3
  shift 3
  python3 - "$tmp/$name.wav" "$TONE_SECONDS" "$rate" "$channels" <<'EOF'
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
make_tones tones-44k.mp3 44100 2 -c:a libmp3lame -q:a 2
make_tones tones-mono-48k.m4a 48000 1 -c:a aac -b:a 256k
for preset in "${PRESETS[@]}"; do "$PRINT_GRAPH" "$preset" >"$tmp/$preset.graph"; done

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
echo "previous:  $("$PREVIOUS" -version | head -n 1 | cut -d' ' -f1-3) ($PREVIOUS)"
echo "music: $(cd "$MUSIC" && echo *) ($(basename "$MUSIC"), made by bench/music-set)"

# One timed run of each named command; the outputs each wrote are compared.
run_once() {  # json-file name command [name command]...
  local json=$1
  shift
  local args=()
  while [ $# -gt 0 ]; do args+=(-n "$1" "$2"); shift 2; done
  hyperfine -N --style none --runs 1 --export-json "$json" "${args[@]}" >/dev/null
}
same_output() {  # case-label file file...
  local label=$1 first=$2
  shift 2
  for other in "$@"; do
    cmp -s "$first" "$other" || echo "$label" >>"$tmp/differs"
  done
}
: >"$tmp/differs"

music_cases=()
for input in rock-44k.mp3 rock-48k.m4a electro-44k.mp3 electro-48k.m4a mono-44k.mp3; do
  for preset in "${PRESETS[@]}"; do music_cases+=("$input $preset"); done
done
tone_cases=("tones-44k.mp3 balanced" "tones-44k.mp3 total")

# Warm the page cache and the processor once; not counted.
"$tmp/process" "$REFERENCE" "$MUSIC/rock-44k.mp3" balanced "$tmp/warm.mp3"
"$tmp/process" "$FFMPEG" "$MUSIC/rock-44k.mp3" balanced "$tmp/warm.mp3"

# Alternating rounds: every round runs every case once with each build, so
# that other load falls on all alike.
echo "== processing: ${#music_cases[@]} cases of music and ${#tone_cases[@]} of tones, $RUNS rounds =="
for round in $(seq 1 "$RUNS"); do
  for case in "${music_cases[@]}"; do
    read -r input preset <<<"$case"
    ext=${input##*.}
    run_once "$tmp/process-${input%.*}-$preset-$round.json" \
      reference "$tmp/process $REFERENCE $MUSIC/$input $preset $tmp/out-ref.$ext" \
      delivered "$tmp/process $FFMPEG $MUSIC/$input $preset $tmp/out-new.$ext"
    same_output "$input $preset" "$tmp/out-ref.$ext" "$tmp/out-new.$ext"
  done
  for case in "${tone_cases[@]}"; do
    read -r input preset <<<"$case"
    ext=${input##*.}
    run_once "$tmp/process-${input%.*}-$preset-$round.json" \
      reference "$tmp/process $REFERENCE $tmp/$input $preset $tmp/out-ref.$ext" \
      previous "$tmp/process $PREVIOUS $tmp/$input $preset $tmp/out-prev.$ext" \
      delivered "$tmp/process $FFMPEG $tmp/$input $preset $tmp/out-new.$ext"
    same_output "$input $preset" "$tmp/out-ref.$ext" "$tmp/out-prev.$ext" "$tmp/out-new.$ext"
  done
  echo "round $round of $RUNS done (load average $(load))"
done

echo "== identical output: every preset on the tones, stereo 44.1 kHz MP3 and mono 48 kHz M4A =="
for input in tones-44k.mp3 tones-mono-48k.m4a; do
  for preset in "${PRESETS[@]}"; do
    ext=${input##*.}
    "$tmp/process" "$REFERENCE" "$tmp/$input" "$preset" "$tmp/id-ref.$ext"
    "$tmp/process" "$FFMPEG" "$tmp/$input" "$preset" "$tmp/id-new.$ext"
    same_output "$input $preset" "$tmp/id-ref.$ext" "$tmp/id-new.$ext"
  done
done

echo "== batch: 4 songs, klarvo-audio process, $BATCH_RUNS rounds =="
batch_inputs=()
for input in rock-44k.mp3 electro-44k.mp3 rock-48k.m4a electro-48k.m4a; do
  cp "$MUSIC/$input" "$tmp/batch-$input"
  batch_inputs+=("$tmp/batch-$input")
done
batch="$CLI process --force --output-dir $tmp/batch-out ${batch_inputs[*]}"
for round in $(seq 0 "$BATCH_RUNS"); do
  run_once "$tmp/batch-$round.json" \
    "reference, default jobs" "env KLARVO_FFMPEG=$REFERENCE $batch" \
    "delivered, default jobs" "env KLARVO_FFMPEG=$FFMPEG $batch" \
    "delivered, --jobs 1" "env KLARVO_FFMPEG=$FFMPEG $batch --jobs 1"
done
rm "$tmp/batch-0.json"

echo "== progress: out_time reports of one run each (rock, stereo 44.1 kHz MP3, balanced) =="
for which in reference delivered; do
  binary=$FFMPEG
  [ "$which" = reference ] && binary=$REFERENCE
  python3 - "$which" "$binary" "$MUSIC/rock-44k.mp3" "$(cat "$tmp/balanced.graph")" "$tmp/out-progress.mp3" \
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
  -n "probe" "$(printf '%q -hide_banner -i %q' "$FFMPEG" "$MUSIC/rock-44k.mp3")" >/dev/null 2>&1

echo "== results (load average $(load) at the end) =="
python3 - "$tmp" "${#music_cases[@]}" "${music_cases[@]}" "${tone_cases[@]}" <<'EOF'
import glob, json, statistics as st, sys
tmp, count = sys.argv[1], int(sys.argv[2])
music, tones = sys.argv[3:3 + count], sys.argv[3 + count:]

def runs(label):
    times = {}
    for path in sorted(glob.glob(f"{tmp}/{label}-*.json")):
        for r in json.load(open(path))["results"]:
            t = times.setdefault(r["command"], {"wall": [], "cpu": []})
            t["wall"] += r["times"]
            t["cpu"].append(r["user"] + r["system"])  # one run per round
    return times

ok = True
differs = set(open(f"{tmp}/differs").read().split("\n")) - {""}
print("processing on music, reference / delivered (wall medians, ratio, CPU medians, CPU ratio):")
print(f"  {'case':<26} {'reference':>9} {'delivered':>9} {'ratio':>7} {'target':>6}   {'CPU ref':>7} {'CPU new':>7} {'ratio':>6}  output")
for case in music + tones:
    source, preset = case.split()
    t = runs(f"process-{source.rsplit('.', 1)[0]}-{preset}")
    ref, new = t["reference"], t["delivered"]
    ratio = st.median(ref["wall"]) / st.median(new["wall"])
    cpu = st.median(new["cpu"]) / st.median(ref["cpu"])
    target = 1.3 if "mono" in source else 1.8
    identical = case not in differs
    met = ratio >= target and cpu <= 1.0 and identical
    if case in tones:
        if case == tones[0]:
            print("tones (extra rows; target: not slower than the previous build, identical output):")
        prev = t["previous"]
        against_prev = st.median(prev["wall"]) / st.median(new["wall"])
        met = against_prev >= 1.0 and identical
        print(f"  {case:<26} {st.median(ref['wall']):8.2f}s {st.median(new['wall']):8.2f}s {ratio:6.2f}x {'':>6}   "
              f"{st.median(ref['cpu']):6.2f}s {st.median(new['cpu']):6.2f}s {cpu:6.2f}  "
              f"{'identical' if identical else 'DIFFERS'}; previous {st.median(prev['wall']):.2f}s, "
              f"{against_prev:.2f}x: {'met' if met else 'MISSED'}")
    else:
        print(f"  {case:<26} {st.median(ref['wall']):8.2f}s {st.median(new['wall']):8.2f}s {ratio:6.2f}x {target:5.1f}x   "
              f"{st.median(ref['cpu']):6.2f}s {st.median(new['cpu']):6.2f}s {cpu:6.2f}  "
              f"{'identical' if identical else 'DIFFERS'}: {'met' if met else 'MISSED'}")
    ok &= met

others = sorted(d for d in differs if d not in music + tones)
print(f"identical output of every preset on tones (stereo MP3, mono M4A): "
      f"{'met' if not others else 'MISSED: ' + ', '.join(others)}")
ok &= not others

t = runs("batch")
print("batch of 4 songs, 2 MP3 and 2 M4A (klarvo-audio process), wall median (fastest), CPU median:")
for name, v in t.items():
    print(f"  {name:<24} {st.median(v['wall']):6.2f} s ({min(v['wall']):.2f}), CPU {st.median(v['cpu']):6.2f} s")
ratio = st.median(t["reference, default jobs"]["wall"]) / st.median(t["delivered, default jobs"]["wall"])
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
