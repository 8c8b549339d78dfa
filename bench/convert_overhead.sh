#!/bin/sh
# Wall time of one 60-second 720p conversion (kind "convert-video", target "mp4") run through
# `build/lumaro --headless`, against the very same ffmpeg command run directly, and the number
# of job-progress events the conversion sent. Runs are alternated so that load changes on the
# machine hit both sides alike; the medians are compared. On a shared machine the wall times
# swing more than the overhead itself, so the CPU time (user + system, children included) of
# both sides is given as well.
#
#   bench/convert_overhead.sh [runs]      (default 3; needs a built build/lumaro)
set -eu
cd "$(dirname "$0")/.."
runs=${1:-3}
app=build/lumaro
[ -x "$app" ] || { echo "build $app first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tools="$work/data/org.velantis.lumaro/bin"
mkdir -p "$tools"
ln -s "$(command -v ffmpeg)" "$tools/ffmpeg"
ln -s "$(command -v ffprobe)" "$tools/ffprobe"

source="$work/source.mp4"
echo "making a 60 s 1280x720 source…" >&2
ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=60 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=60 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$source"

now() { date +%s.%N; }
# CPU seconds (user + system) of a command and everything it waited for.
cpu_of() {
  /usr/bin/time -f "%U %S" -o "$work/cpu" "$@"
  awk '{ printf "%.3f\n", $1 + $2 }' "$work/cpu" >>"$work/$side.cpu"
}
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", a - b }'; }

run_direct() {
  rm -rf "$work/direct"; mkdir -p "$work/direct"
  start=$(now)
  side=direct cpu_of ffmpeg -y -hide_banner -loglevel error -nostats -i "$source" \
    -c:v libx264 -preset veryfast -crf 20 -c:a aac -b:a 192k "$work/direct/source.mp4" \
    -progress pipe:1 >/dev/null
  elapsed "$(now)" "$start"
}

run_lumaro() {
  rm -rf "$work/out"
  request=$(printf '{"id":1,"cmd":"start_convert_job","args":{"id":"bench","kind":"convert-video","input":"%s","input2":null,"target":"mp4","dest":"%s","loudnorm":false}}' \
    "$source" "$work/out")
  echo "$request" >"$work/request"
  start=$(now)
  side=lumaro cpu_of sh -c 'XDG_DATA_HOME="$1" exec "$2" --headless <"$3" >"$4"' sh \
    "$work/data" "$app" "$work/request" "$work/lumaro.out"
  end=$(now)
  grep -q '"event":"job-done".*"ok":true' "$work/lumaro.out" || {
    echo "conversion failed:" >&2; cat "$work/lumaro.out" >&2; exit 1; }
  grep -c '"event":"job-progress"' "$work/lumaro.out" >"$work/events"
  elapsed "$end" "$start"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >"$work/direct.times"
: >"$work/lumaro.times"
: >"$work/direct.cpu"
: >"$work/lumaro.cpu"
i=0
while [ "$i" -lt "$runs" ]; do
  run_direct >>"$work/direct.times"
  run_lumaro >>"$work/lumaro.times"
  i=$((i + 1))
  echo "run $i: direct $(tail -n1 "$work/direct.times") s (cpu $(tail -n1 "$work/direct.cpu") s)," \
    "lumaro $(tail -n1 "$work/lumaro.times") s (cpu $(tail -n1 "$work/lumaro.cpu") s)" >&2
done

direct=$(median <"$work/direct.times")
lumaro=$(median <"$work/lumaro.times")
echo "direct ffmpeg median:  $direct s"
echo "lumaro headless median: $lumaro s"
echo "ratio: $(awk -v a="$lumaro" -v b="$direct" 'BEGIN { printf "%.4f", a / b }') (target <= 1.03)"
echo "CPU time medians: direct $(median <"$work/direct.cpu") s, lumaro $(median <"$work/lumaro.cpu") s"
echo "job-progress events: $(cat "$work/events")"
