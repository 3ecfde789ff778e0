#!/usr/bin/env bash
# Times xaunpack on a 10-minute stereo track against its peers, whole processes, best of three:
# checking alone, writing a raw track (peer: cp of the same bytes), decoding a compressed track
# (peers: ffmpeg and sox decoding the /adpcm WAV that xaunpack writes) and writing it as IMA
# ADPCM WAV. Usage: bench/unpack/time-xaunpack.sh [BUILD_DIR]   (default build-test-gcc)
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(realpath "${1:-build-test-gcc}")/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

sox -n -r 44100 -c 2 -b 16 in.wav synth 600 sine 220-880 sine 330 tremolo 3 40 vol 0.5
"$bin/xapack" raw.xa in.wav >/dev/null
"$bin/xapack" compressed.xa in.wav /compress >/dev/null
"$bin/xaunpack" compressed.xa adpcm.wav /adpcm >/dev/null
tail -c +2049 raw.xa >raw.bytes

# Best wall time of three runs of a command, in seconds.
best() {
  local best_time=
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    local t
    t=$(echo "$end - $start" | bc -l)
    if [[ -z $best_time ]] || (($(echo "$t < $best_time" | bc -l))); then best_time=$t; fi
  done
  printf '%.3f' "$best_time"
}

check=$(best "$bin/xaunpack" compressed.xa)
raw=$(best "$bin/xaunpack" raw.xa raw.wav)
copy=$(best cp raw.bytes copy.bytes)
decode=$(best "$bin/xaunpack" compressed.xa decoded.wav)
as_adpcm=$(best "$bin/xaunpack" compressed.xa adpcm2.wav /adpcm)
ffmpeg_decode=$(best ffmpeg -y -v quiet -i adpcm.wav -c:a pcm_s16le ffmpeg.wav)
sox_decode=$(best sox adpcm.wav -b 16 sox.wav)

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
echo "| Run | Seconds | Ratio |"
echo "|---|---:|---:|"
echo "| xaunpack: describe and check the compressed file | $check | |"
echo "| xaunpack: raw track to WAV | $raw | $(ratio "$raw" "$copy") x cp ($copy s) |"
echo "| xaunpack: decode the compressed track to WAV | $decode | $(ratio "$decode" "$ffmpeg_decode") x ffmpeg ($ffmpeg_decode s), $(ratio "$decode" "$sox_decode") x sox ($sox_decode s) |"
echo "| xaunpack: compressed track as IMA ADPCM WAV | $as_adpcm | |"
