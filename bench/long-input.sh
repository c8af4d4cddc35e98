#!/usr/bin/env bash
# A one-hour input through the real command line, as a user runs it
# (`klarvo-audio process`, preset balanced): wall and CPU time, and the peak
# resident memory of klarvo-audio and of its ffmpeg. Two inputs of one hour,
# in alternating rounds: a 44.1 kHz MP3 (the graph as built) and a 22.05 kHz
# MP3 (the graph at 44.1 kHz between two resamplers). No time or memory
# target; the figures are recorded in bench/README.md. Exits 1 when a run
# fails or its output differs from its input in length or rate.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
FFMPEG=$PWD/build/bin/ffmpeg
PROGRAM=$PWD/$BUILD_DIR/klarvo-audio
[ -x "$PROGRAM" ] || PROGRAM=$PWD/$BUILD_DIR/klarvo-audio-cli
RUNS=${BENCH_RUNS:-1}
MINUTES=${BENCH_MINUTES:-60}   # the length of the inputs; less only to try the script

die() { printf 'long-input: %s\n' "$*" >&2; exit 1; }
command -v python3 >/dev/null || die "python3 is missing: apt-get install python3"
[ -x "$FFMPEG" ] || die "$FFMPEG is missing: run scripts/build-ffmpeg"
[ -x "$PROGRAM" ] || die "$PROGRAM is missing: run make build"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One minute of a chord with bright overtones and hiss, looped to the length and
# encoded at a constant bit rate that keeps the file under the 100 MB limit.
make_hour() { # rate bitrate file
  python3 - "$tmp/minute.wav" "$1" <<'EOF'
import array, math, random, sys, wave
path, rate = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
tones = [(220, .18), (277.2, .14), (329.6, .12), (7500, .05), (11000, .04), (15000, .03)]
tones = [(f, l) for f, l in tones if f < 0.45 * rate]
samples = array.array("h")
for i in range(60 * rate):
    t = i / rate
    v = 0.02 * (2 * rnd.random() - 1) + sum(l * math.sin(2 * math.pi * f * t) for f, l in tones)
    samples.append(int(v * 32767))
    samples.append(int(0.9 * v * 32767))
with wave.open(path, "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
    w.writeframes(samples.tobytes())
EOF
  "$FFMPEG" -hide_banner -loglevel error -stream_loop $((MINUTES - 1)) -i "$tmp/minute.wav" -c:a libmp3lame -b:a "$2" "$3" \
    || die "could not encode $3"
}

echo "== long input: making two MP3s of $MINUTES min =="
make_hour 44100 160k "$tmp/hour-44100.mp3"
make_hour 22050 64k "$tmp/hour-22050.mp3"
ls -l "$tmp"/hour-*.mp3 | awk '{ printf "%s: %.1f MB\n", $NF, $5 / 1e6 }'

echo "== long input: $RUNS round(s), each running both inputs in turn (an hour takes about 10 min a run on 2 cores) =="
python3 - "$PROGRAM" "$FFMPEG" "$tmp" "$RUNS" "$MINUTES" <<'EOF'
import os, re, statistics, subprocess, sys, time
program, ffmpeg, tmp, runs, length = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), 60 * int(sys.argv[5])

def peak_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

def descendants(pid):
    found = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                for child in f.read().split():
                    found.append(int(child))
                    found += descendants(int(child))
    except OSError:
        pass
    return found

def describe(path):
    probe = subprocess.run([ffmpeg, "-hide_banner", "-i", path], capture_output=True, text=True).stderr
    duration = re.search(r"Duration: (\d+):(\d+):([\d.]+)", probe)
    return probe, int(duration[1]) * 3600 + int(duration[2]) * 60 + float(duration[3])

def run(rate):
    source = f"{tmp}/hour-{rate}.mp3"
    output = f"{tmp}/out-{rate}.mp3"
    env = dict(os.environ, XDG_CACHE_HOME=f"{tmp}/cache")
    start = time.monotonic()
    child = subprocess.Popen([program, "process", "--force", "--output", output, source],
                             env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    app_peak = ffmpeg_peak = 0
    while child.poll() is None:
        app_peak = max(app_peak, peak_kib(child.pid))
        for pid in descendants(child.pid):
            ffmpeg_peak = max(ffmpeg_peak, peak_kib(pid))
        time.sleep(0.2)
    wall = time.monotonic() - start
    if child.returncode != 0:
        sys.exit(f"long-input: {rate} Hz run failed: {child.stderr.read().decode(errors='replace')}")
    # The same encoder's delay and padding stand in both durations.
    out, out_seconds = describe(output)
    _, in_seconds = describe(source)
    if f", {rate} Hz," not in out or abs(out_seconds - in_seconds) > 0.05:
        sys.exit(f"long-input: {rate} Hz output is {out_seconds} s, the input {in_seconds} s:\n{out}")
    return wall, app_peak / 1024, ffmpeg_peak / 1024

results = {44100: [], 22050: []}
for round_number in range(runs):
    for rate in (44100, 22050) if round_number % 2 == 0 else (22050, 44100):
        before = os.times()
        wall, app, ff = run(rate)
        after = os.times()
        cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
        results[rate].append((wall, cpu, app, ff))
        print(f"{rate} Hz: wall {wall:.1f} s, CPU {cpu:.1f} s, {length / wall:.0f}x real time, "
              f"peak RSS klarvo-audio {app:.1f} MiB, ffmpeg {ff:.1f} MiB", flush=True)

for rate, rows in results.items():
    print(f"{rate} Hz, median of {len(rows)}: wall {statistics.median(r[0] for r in rows):.1f} s, "
          f"CPU {statistics.median(r[1] for r in rows):.1f} s, "
          f"peak RSS klarvo-audio {max(r[2] for r in rows):.1f} MiB, ffmpeg {max(r[3] for r in rows):.1f} MiB")
ratio = statistics.median(r[1] for r in results[22050]) / statistics.median(r[1] for r in results[44100])
print(f"CPU time, 22.05 kHz (resampled) / 44.1 kHz: {ratio:.2f}")
EOF
