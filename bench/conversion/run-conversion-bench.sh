#!/usr/bin/env bash
# Whole-run figures of the conversion: a 10-minute 16-bit stereo 44.1 kHz WAV converted raw and
# with /compress, against copying the same file with cp, and against the compressor library's
# own encoding time (bench/imamgr's ima_compress_wav). Prints a Markdown table for
# docs/performance.md and whether each bound holds.
#
#   bench/conversion/run-conversion-bench.sh [build-dir]   (default: build-bench)
#
# Builds the tree in Release with the benchmarks when build-dir has no xapack yet. Needs
# hyperfine, /usr/bin/time and python3; uses sox for the input when it is installed.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build-bench}")  # the run works in a folder of its own
BIN=$BUILD/bin
if [[ ! -x $BIN/xapack || ! -x $BUILD/bench/imamgr/ima_compress_wav ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXAPACK_BENCH=ON \
    -DXAPACK_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target xapack audiere imamgr ima_compress_wav >/dev/null
fi
ENCODER=$(find "$BUILD" -name ima_compress_wav -type f -perm -u+x | head -n1)

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
if command -v sox >/dev/null; then
  sox -R -n -r 44100 -b 16 -c 2 in.wav synth 600 sine 220 pinknoise gain -8
else
  "$ROOT/scripts/make-example.py" --seconds 600 in.wav
fi
PCM_BYTES=$(( $(stat -c %s in.wav) - 44 ))

# Median wall time, seconds, of a command (files written in the work folder, page cache warm).
hyperfine --style none --warmup 2 --runs 10 --export-json times.json \
  -n cp 'cp in.wav copy.wav' \
  -n raw "$BIN/xapack raw.xa in.wav" >/dev/null
median() { python3 -c 'import json,sys; r={x["command"]:x for x in json.load(open("times.json"))["results"]}; print("%.4f" % r[sys.argv[1]]["median"])' "$1"; }
T_CP=$(median cp)
T_RAW=$(median raw)

# The library's own encoding time (its bench driver) and the /compress run, alternated five
# times so that both meet the same machine load; medians. The encoder uses every core.
: >encode.txt
: >compress.txt
for _ in 1 2 3 4 5; do
  "$ENCODER" in.wav lib.xa | awk '{print $2}' >>encode.txt
  /usr/bin/time -f %e -a -o compress.txt "$BIN/xapack" compressed.xa in.wav /compress >/dev/null
done
T_ENCODE=$(sort -g encode.txt | sed -n 3p)
T_COMPRESS=$(sort -g compress.txt | sed -n 3p)

peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
RSS_RAW=$(peak_kib "$BIN/xapack" raw.xa in.wav)
RSS_COMPRESS=$(peak_kib "$BIN/xapack" compressed.xa in.wav /compress)

python3 - "$PCM_BYTES" "$T_CP" "$T_RAW" "$T_COMPRESS" "$T_ENCODE" "$RSS_RAW" "$RSS_COMPRESS" <<'PY'
import sys
pcm, t_cp, t_raw, t_comp, t_enc, rss_raw, rss_comp = sys.argv[1:]
pcm = int(pcm); t_cp, t_raw, t_comp, t_enc = map(float, (t_cp, t_raw, t_comp, t_enc))
rss_raw = int(rss_raw) * 1024; rss_comp = int(rss_comp) * 1024
mib = 1 << 20
def ok(b): return "yes" if b else "**no**"
raw_time_bound = 1.5 * t_cp
raw_mem_bound = pcm + 16 * mib
comp_mem_bound = 1.3 * pcm + 16 * mib
comp_time_bound = 1.10 * (t_enc + t_raw)
print(f"Input: 600 s, 16-bit stereo 44.1 kHz WAV, PCM {pcm / mib:.1f} MiB.\n")
print("| Measure | Figure | Bound | Within |")
print("|---|---|---|---|")
print(f"| `cp` of the WAV (median) | {t_cp * 1000:.0f} ms | | |")
print(f"| raw conversion (median) | {t_raw * 1000:.0f} ms ({t_raw / t_cp:.2f}x cp) | 1.5x cp = {raw_time_bound * 1000:.0f} ms | {ok(t_raw <= raw_time_bound)} |")
print(f"| raw conversion peak RSS | {rss_raw / mib:.1f} MiB | PCM + 16 MiB = {raw_mem_bound / mib:.1f} MiB | {ok(rss_raw <= raw_mem_bound)} |")
print(f"| library's own encoding (median of 5, alternated) | {t_enc * 1000:.0f} ms | | |")
print(f"| /compress conversion (median of 5, alternated) | {t_comp * 1000:.0f} ms | 1.1 x (encoding + raw) = {comp_time_bound * 1000:.0f} ms | {ok(t_comp <= comp_time_bound)} |")
print(f"| /compress peak RSS | {rss_comp / mib:.1f} MiB | 1.3 x PCM + 16 MiB = {comp_mem_bound / mib:.1f} MiB | {ok(rss_comp <= comp_mem_bound)} |")
PY
