#!/usr/bin/env bash
# The suggestion's ear tests on real music (bench/music-set's whole song and
# rock excerpts, on which the target was calibrated, and its electronic
# excerpt and two more songs of the same Debian packages, which were not
# looked at before): every song as it is, with a treble
# shelf of +3, +6, +9 and +12 dB at 8 kHz, and low-passed at 6 kHz. Checks
# what a careful engineer's ear would: the suggestion never gets gentler as
# the shelf grows; +9 dB suggests at least two presets stronger than +0
# (or total, when +0 needs rescue or total already); the dark version suggests gentle as
# "little to tame"; and the suggested preset's stretch meets the target
# whenever any preset's does. Prints a Markdown table for bench/README.md;
# exits 1 when a check fails.
#   bench/suggest.sh [SONG...]      default: the set below
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
FFMPEG=$PWD/build/bin/ffmpeg
CLI=$PWD/$BUILD_DIR/klarvo-audio-cli
[ -x "$FFMPEG" ] || { echo "suggest: $FFMPEG is missing: run scripts/build-ffmpeg" >&2; exit 1; }
[ -x "$CLI" ] || { echo "suggest: $CLI is missing: run make build" >&2; exit 1; }
music=${MUSIC_DIR:-$(BUILD_DIR=$BUILD_DIR bench/music-set)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

songs=("$@")
if [ ${#songs[@]} -eq 0 ]; then
  "$FFMPEG" -v error -y -i "$music/song-44k.wav" -c:a libmp3lame -q:a 2 "$work/song.mp3"
  songs=("$work/song.mp3" "$music/rock-44k.mp3" "$music/rock-48k.m4a" "$music/electro-44k.mp3")
  # Two more styles from the same packages: 30 s past the intro, as MP3.
  for name in hr-savino-ocean hr3-desert; do
    sox -R "/usr/share/hyperrogue/music/$name.ogg" "$work/$name.wav" trim 20 30 gain -n -1
    "$FFMPEG" -v error -y -i "$work/$name.wav" -c:a libmp3lame -q:a 2 "$work/$name.mp3"
    songs+=("$work/$name.mp3")
  done
fi

encoder() { case "$1" in *.m4a) echo "-c:a aac -b:a 256k" ;; *) echo "-c:a libmp3lame -q:a 2" ;; esac; }

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
variants=()
for song in "${songs[@]}"; do
  base=$(basename "${song%.*}"); ext=${song##*.}
  for shelf in 0 3 6 9 12; do
    # shellcheck disable=SC2046
    "$FFMPEG" -v error -y -i "$song" -af "highshelf=f=8000:t=q:w=0.7:g=$shelf" $(encoder "$song") \
      "$work/$base+$shelf.$ext"
    variants+=("$work/$base+$shelf.$ext")
  done
  # shellcheck disable=SC2046
  "$FFMPEG" -v error -y -i "$song" -af "lowpass=f=6000,lowpass=f=6000" $(encoder "$song") "$work/$base-dark.$ext"
  variants+=("$work/$base-dark.$ext")
done

nice -n 10 "$CLI" suggest --json "${variants[@]}" > "$work/suggestions.jsonl"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
python3 - "$work/suggestions.jsonl" <<'PY'
import json, os, sys
order = ["gentle", "balanced", "strong", "deep", "rescue", "total"]
rows, failures = {}, []
for line in open(sys.argv[1]):
    r = json.loads(line)
    name = os.path.basename(r["input"])
    stem, ext = os.path.splitext(name)
    song, variant = (stem[:-5], "dark") if stem.endswith("-dark") else stem.rsplit("+", 1)
    if not r["ok"]:
        failures.append(f"{name}: {r['code']} {r['detail']}")
        continue
    rows.setdefault(song + ext, {})[variant] = r
print("| song | " + " | ".join(["+0 dB", "+3 dB", "+6 dB", "+9 dB", "+12 dB", "low-passed"]) + " |")
print("|---|" + "---|" * 6)
for song, v in rows.items():
    cells = []
    for key in ["0", "3", "6", "9", "12", "dark"]:
        r = v.get(key)
        if r is None:
            cells.append("failed"); continue
        excess = r["measure"]["input"]["excessDb"] if r["measure"]["input"] else None
        after = next(p for p in r["measure"]["presets"] if p["preset"] == r["suggestedPreset"]).get("excessDb")
        cells.append(f"{r['suggestedPreset']} ({excess:+.1f} → {after:+.1f})" if excess is not None and after is not None
                     else r["suggestedPreset"])
        target = r["measure"]["targetDb"]
        meets = [p for p in r["measure"]["presets"] if p.get("excessDb") is None or p["excessDb"] <= target]
        if meets and r["reason"] == "none_meets_target":
            failures.append(f"{song} {key}: a preset meets the target, the suggestion does not")
    print(f"| {song} | " + " | ".join(cells) + " |")
    shelves = [order.index(v[k]["suggestedPreset"]) for k in ["0", "3", "6", "9", "12"] if k in v]
    if any(b < a for a, b in zip(shelves, shelves[1:])):
        failures.append(f"{song}: gentler as the shelf grows: {[order[i] for i in shelves]}")
    if "0" in v and "9" in v:
        zero, nine = order.index(v["0"]["suggestedPreset"]), order.index(v["9"]["suggestedPreset"])
        # Two steps, or as many as are left above +0's preset.
        if nine < min(zero + 2, len(order) - 1):
            failures.append(f"{song}: +9 dB suggests {order[nine]}, +0 dB {order[zero]}")
    if "dark" in v and (v["dark"]["suggestedPreset"] != "gentle" or v["dark"]["reason"] != "little_to_tame"):
        failures.append(f"{song}: low-passed suggests {v['dark']['suggestedPreset']} ({v['dark']['reason']})")
print()
print("Each cell: the suggestion (the input's harshness → the suggested preset's), dB above the song's trend.")
for failure in failures:
    print("FAILED: " + failure)
sys.exit(1 if failures else 0)
PY
