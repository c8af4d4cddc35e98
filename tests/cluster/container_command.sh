#!/usr/bin/env bash
# What can be checked of the container image without building it: the
# Kubernetes example parses and is the Indexed Job it claims to be, and the
# command its pods run works with the installed program in the environment
# the Containerfile sets (and nothing else: no display, no D-Bus).
#   container_command.sh BUILD_DIR SOURCE_DIR
# The installed tree (cmake --install into a temporary prefix) stands for
# the image's /usr; a temporary directory for its root file system.
set -euo pipefail
build=$1 source=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/klarvo-container.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The Job, read by a YAML parser: its shape, then its container's command
# and environment (NUL-separated, for the shell below).
python3 - "$source/docs/kubernetes/job.yaml" "$source/docs/kubernetes/volume.yaml" "$work" <<'EOF' || fail "job.yaml"
import os, sys, yaml
job_path, volume_path, work = sys.argv[1:]
job = yaml.safe_load(open(job_path, encoding="utf-8"))
volume = yaml.safe_load(open(volume_path, encoding="utf-8"))
spec = job["spec"]
def need(condition, what):
    if not condition:
        sys.exit(f"job.yaml: {what}")
need(job["apiVersion"] == "batch/v1" and job["kind"] == "Job", "not a batch/v1 Job")
need(spec["completionMode"] == "Indexed", "not an Indexed Job")
need(isinstance(spec["completions"], int) and spec["completions"] > 0, "completions")
need(isinstance(spec["backoffLimitPerIndex"], int) and spec["backoffLimitPerIndex"] > 0, "no retries per index")
pod = spec["template"]["spec"]
need(pod["restartPolicy"] == "Never", "backoffLimitPerIndex needs restartPolicy Never")
[container] = pod["containers"]
env = {e["name"]: e["value"] for e in container["env"]}
mounts = {m["name"]: m["mountPath"] for m in container["volumeMounts"]}
need(list(mounts.values()) == [env["LIBRARY"]], "LIBRARY is not where the volume is mounted")
[vol] = pod["volumes"]
need(vol["name"] in mounts, "the mounted volume is not declared")
need(volume["kind"] == "PersistentVolumeClaim" and vol["persistentVolumeClaim"]["claimName"] == volume["metadata"]["name"],
     "the claim is not volume.yaml's")
need("ReadWriteMany" in volume["spec"]["accessModes"], "pods on several nodes need ReadWriteMany")
with open(os.path.join(work, "command"), "wb") as f:
    f.write(b"\0".join(s.encode() for s in container["command"] + container["args"]))
EOF

# The image's environment: the Containerfile's ENV, absolute paths moved
# into the stand-in root, which has what the image has (/tmp, the home).
root=$work/root
mkdir -p "$root/tmp" "$root/home/klarvo"
image_env=()
for pair in $(sed -n 's/^ENV //p' "$source/Containerfile"); do
  name=${pair%%=*} value=${pair#*=}
  [[ $value == /* ]] && value=$root$value
  image_env+=("$name=$value")
done
[ ${#image_env[@]} -ge 2 ] || fail "no ENV in the Containerfile"

prefix=$work/usr
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
library=$work/library
mkdir -p "$library/songs"
# One second of tone as an MP3, and a file that is no audio at all.
python3 - "$work/tone.wav" <<'EOF'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 44100))) for i in range(44100)))
EOF
"$prefix/lib/klarvo-audio/bin/ffmpeg" -hide_banner -loglevel error -i "$work/tone.wav" -c:a libmp3lame "$library/songs/A tone.mp3"
head -c 4000 /dev/zero >"$library/songs/broken.mp3"
printf '%s\n' "songs/A tone.mp3" "songs/broken.mp3" >"$library/inputs.txt"

mapfile -d '' -t command <"$work/command"
# Runs index $1 as a pod would: only the image's and the Job's environment.
run_index() {
  env -i "${image_env[@]}" PATH="$prefix/bin:/usr/local/bin:/usr/bin:/bin" \
    LIBRARY="$library" JOB_COMPLETION_INDEX="$1" "${command[@]}" >"$work/stdout" 2>"$work/stderr"
}

# index | exit status | what its JSON line holds ("-": no line)
cases="0|0|\"ok\":true
1|1|\"code\":\"
2|2|-
0|0|\"ok\":true"
# (Index 0 twice: a retried index finds its earlier result and replaces it.)
while IFS='|' read -r index want_status want_json; do
  status=0
  run_index "$index" || status=$?
  [ "$status" -eq "$want_status" ] || fail "index $index exited $status, not $want_status: $(cat "$work/stderr")"
  json=$library/fixed/json/$index.json
  if [ "$want_json" = - ]; then
    [ ! -e "$json" ] || fail "index $index wrote $json"
  else
    [ "$(wc -l <"$json")" -eq 1 ] || fail "index $index: not one JSON line: $(cat "$json")"
    grep -qF -- "$want_json" "$json" || fail "index $index: $(cat "$json")"
  fi
done <<<"$cases"
[ -s "$library/fixed/A tone - fixed.mp3" ] || fail "no result of index 0"
[ ! -e "$library/fixed/broken - fixed.mp3" ] || fail "a result of the broken file"
! compgen -G "$library/fixed/json/*.part" >/dev/null || fail "a half-written JSON line stayed"
# The program's working files went where the image's environment says.
[ -d "$root/tmp/klarvo-cache" ] || fail "the working files were not under the image's XDG_CACHE_HOME"
echo "ok: the Job's command with the image's environment"
