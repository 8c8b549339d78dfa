#!/bin/sh
# Installer benchmark (not a test): throughput of setup_tools against a local HTTP server
# compared with `curl -o` of the same file, and the peak RSS while installing a 200 MB
# archive (a streamed body keeps it far below the archive size).
#
#   bench/installer_bench.sh [SIZE_MB]      (default 200; needs a built `build/` dev tree)
set -eu
cd "$(dirname "$0")/.."
size_mb=${1:-200}
runs=3

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

echo "building the driver..." >&2
# shellcheck disable=SC2046
g++ -std=c++23 -O2 -Isrc bench/installer_bench.cpp build/liblumaro_core.a \
  $(pkg-config --libs libcurl libcrypto libarchive libidn2 fmt) -pthread \
  -o "$work/installer_bench"

echo "making a ${size_mb} MB release..." >&2
site="$work/site"
mkdir -p "$site" "$work/stage"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom > "$site/yt-dlp_linux"
half=$((size_mb / 2))
head -c "$((half * 1024 * 1024))" /dev/urandom > "$work/stage/ffmpeg"
head -c "$(((size_mb - half) * 1024 * 1024))" /dev/urandom > "$work/stage/ffprobe"
# Random data does not compress: store it, so the archive is the full size.
(cd "$work/stage" && zip -q -0 "$site/ffmpeg-master-latest-linux64-gpl.zip" ffmpeg ffprobe)
rm -rf "$work/stage"
(cd "$site" && sha256sum yt-dlp_linux > SHA2-256SUMS \
  && sha256sum ffmpeg-master-latest-linux64-gpl.zip > checksums.sha256)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$site" "$port" >/dev/null 2>&1 &
server_pid=$!
base="http://127.0.0.1:$port"
i=0
until curl -sf -o /dev/null "$base/SHA2-256SUMS"; do
  i=$((i + 1)); [ "$i" -lt 100 ] || { echo "server did not start" >&2; exit 1; }; sleep 0.1
done

# Prepares a profile where only $1 is missing.
profile() {
  rm -rf "$work/data"
  bin="$work/data/org.velantis.lumaro/bin"
  mkdir -p "$bin"
  for tool in yt-dlp ffmpeg deno; do [ "$tool" = "$1" ] || : > "$bin/$tool"; done
}

best() { sort -n | head -1; }

curl_times=""
verified_times=""
lumaro_times=""
n=0
while [ "$n" -lt "$runs" ]; do
  start=$(date +%s.%N)
  curl -s -o "$work/curl.out" "$base/yt-dlp_linux"
  end=$(date +%s.%N)
  curl_times="$curl_times $(echo "$end - $start" | bc -l)"
  rm -f "$work/curl.out"

  # The same download checked the usual way by hand: curl, then sha256sum.
  start=$(date +%s.%N)
  curl -s -o "$work/curl.out" "$base/yt-dlp_linux"
  sha256sum "$work/curl.out" > /dev/null
  end=$(date +%s.%N)
  verified_times="$verified_times $(echo "$end - $start" | bc -l)"
  rm -f "$work/curl.out"

  profile yt-dlp
  out=$(XDG_DATA_HOME="$work/data" "$work/installer_bench" "$base")
  lumaro_times="$lumaro_times $(echo "$out" | sed 's/.*seconds=\([0-9.]*\).*/\1/')"
  n=$((n + 1))
done
curl_best=$(echo "$curl_times" | tr ' ' '\n' | grep . | best)
verified_best=$(echo "$verified_times" | tr ' ' '\n' | grep . | best)
lumaro_best=$(echo "$lumaro_times" | tr ' ' '\n' | grep . | best)

profile ffmpeg
archive_out=$(XDG_DATA_HOME="$work/data" "$work/installer_bench" "$base")
rss_kib=$(echo "$archive_out" | sed 's/.*peak_rss_kib=\([0-9]*\).*/\1/')

echo "file size:               ${size_mb} MiB"
echo "curl -o (best of $runs):      ${curl_best} s  ($(echo "$size_mb / $curl_best" | bc -l | cut -c1-7) MiB/s)"
echo "curl -o + sha256sum:      ${verified_best} s"
echo "setup_tools (best of $runs):  ${lumaro_best} s  ($(echo "$size_mb / $lumaro_best" | bc -l | cut -c1-7) MiB/s)"
echo "   (includes the digest fetch, SHA-256 of the body and the move into place)"
echo "time ratio setup/curl:   $(echo "$lumaro_best / $curl_best" | bc -l | cut -c1-6)"
echo "time ratio setup/(curl+sha256sum): $(echo "$lumaro_best / $verified_best" | bc -l | cut -c1-6)"
echo "archive install:         $archive_out"
echo "peak RSS, ${size_mb} MiB archive: $((rss_kib / 1024)) MiB"
