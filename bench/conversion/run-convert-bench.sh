#!/usr/bin/env bash
# /convert's resampling against sox's: a 10-minute 16-bit stereo 44.1 kHz WAV resampled to
# 44902 Hz (the rate /compress writes for it) by `xapack out.xa first.wav in.wav /convert`
# (track 1 takes the rate of a 0.1 s first track at 44902 Hz; no compression, so the run is
# decoding, resampling and writing) and by `sox in.wav -r 44902 out.wav rate -v`. Five runs
# of each, alternated so that both meet the same load; medians, their ratio, and each one's
# peak RSS against the raw conversion's bound. Prints a Markdown table for docs/performance.md.
#
#   bench/conversion/run-convert-bench.sh [build-dir]   (default: build-bench)
#
# Builds the tool in Release when build-dir has no xapack yet. Needs sox, /usr/bin/time and
# python3.
set -euo pipefail
source "$(dirname "$0")/release-build.sh"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
sox -R -n -r 44100 -b 16 -c 2 in.wav synth 600 sine 220 pinknoise gain -8
sox -R -n -r 44902 -b 16 -c 2 first.wav synth 0.1 sine 440 gain -8
PCM_BYTES=$(( $(stat -c %s in.wav) - 44 ))

: >xapack.txt
: >sox.txt
for _ in 1 2 3 4 5; do
  /usr/bin/time -f %e -a -o xapack.txt "$BIN/xapack" out.xa first.wav in.wav /convert >/dev/null
  /usr/bin/time -f %e -a -o sox.txt sox in.wav -r 44902 out.wav rate -v
done
T_XAPACK=$(sort -g xapack.txt | sed -n 3p)
T_SOX=$(sort -g sox.txt | sed -n 3p)

peak_kib() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'; }
RSS_XAPACK=$(peak_kib "$BIN/xapack" out.xa first.wav in.wav /convert)
RSS_SOX=$(peak_kib sox in.wav -r 44902 out.wav rate -v)
OUT_BYTES=$(python3 -c 'import struct,sys; h=struct.unpack("<10I", open("out.xa","rb").read(40)); print(h[7])')

python3 - "$PCM_BYTES" "$OUT_BYTES" "$T_XAPACK" "$T_SOX" "$RSS_XAPACK" "$RSS_SOX" <<'PY'
import sys
pcm, out, t_x, t_s, rss_x, rss_s = sys.argv[1:]
pcm, out = int(pcm), int(out)
t_x, t_s = float(t_x), float(t_s)
rss_x, rss_s = int(rss_x) * 1024, int(rss_s) * 1024
mib = 1 << 20
bound = out + 16 * mib
ok = lambda b: "yes" if b else "**no**"
print(f"Input: 600 s, 16-bit stereo 44.1 kHz WAV, PCM {pcm / mib:.1f} MiB; resampled track {out / mib:.1f} MiB.\n")
print("| Measure | Figure | Bound | Within |")
print("|---|---|---|---|")
print(f"| `sox in.wav -r 44902 out.wav rate -v` (median of 5, alternated) | {t_s:.2f} s | | |")
print(f"| `xapack out.xa first.wav in.wav /convert` (median of 5, alternated) | {t_x:.2f} s ({t_x / t_s:.2f}x sox) | 1.0x sox | {ok(t_x <= t_s)} |")
print(f"| xapack peak RSS | {rss_x / mib:.1f} MiB | resampled PCM + 16 MiB = {bound / mib:.1f} MiB | {ok(rss_x <= bound)} |")
print(f"| sox peak RSS | {rss_s / mib:.1f} MiB | | |")
PY
