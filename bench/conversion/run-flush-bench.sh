#!/usr/bin/env bash
# What flushing the new XA file to the disk (fsync of the file before it replaces the old one,
# and of the folder after) costs a raw conversion of a 10-minute 16-bit stereo 44.1 kHz WAV:
# hyperfine medians of the tool as built, of the same tool with fsync made a no-op by a
# preloaded shim (the conversion as it was before the flush), of cp, and of cp followed by a
# flush of the copy (sync FILE), the copy that survives a power cut as the XA file now does. Prints a Markdown table
# for docs/performance.md.
#
#   bench/conversion/run-flush-bench.sh [build-dir]   (default: build-bench)
#
# Builds the tree in Release when build-dir has no xapack yet. Needs hyperfine, a C compiler,
# python3 and sox. The figure depends on the disk: run it where the XA files are written.
set -euo pipefail
source "$(dirname "$0")/release-build.sh"

WORK=$(mktemp -d "${WORK_DIR:-$ROOT}/.flush-bench-XXXXXX")  # on the disk the tool writes to
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
printf '#include <unistd.h>\nint fsync(int fd) { (void)fd; return 0; }\n' > no_fsync.c
cc -shared -fPIC -O2 -o no_fsync.so no_fsync.c
sox -R -n -r 44100 -b 16 -c 2 in.wav synth 600 sine 220 pinknoise gain -8
PCM_BYTES=$(( $(stat -c %s in.wav) - 44 ))

# Each run replaces the file of the one before, as a script converting again would.
hyperfine --style none --warmup 2 --runs 15 --export-json times.json \
  -n cp 'cp in.wav copy.wav' \
  -n 'cp+sync' 'cp in.wav synced.wav && sync synced.wav' \
  -n unflushed "LD_PRELOAD=$WORK/no_fsync.so $BIN/xapack unflushed.xa in.wav" \
  -n flushed "$BIN/xapack flushed.xa in.wav" >/dev/null

python3 - "$PCM_BYTES" <<'PY'
import json, sys
pcm = int(sys.argv[1])
r = {x["command"]: x for x in json.load(open("times.json"))["results"]}
cp, cp_sync, unflushed, flushed = (r[n]["median"] for n in ("cp", "cp+sync", "unflushed", "flushed"))
print(f"Input: 600 s, 16-bit stereo 44.1 kHz WAV, PCM {pcm / (1 << 20):.1f} MiB; medians of 15.\n")
print("| Run | Median | Against cp |")
print("|---|---|---|")
print(f"| `cp` of the WAV | {cp * 1000:.0f} ms | 1.00x |")
print(f"| `cp` of the WAV, then `sync` of the copy (its fsync) | {cp_sync * 1000:.0f} ms | {cp_sync / cp:.2f}x |")
print(f"| raw conversion, fsync a no-op (as before the flush) | {unflushed * 1000:.0f} ms | {unflushed / cp:.2f}x |")
print(f"| raw conversion, new file and folder flushed | {flushed * 1000:.0f} ms | {flushed / cp:.2f}x |")
print(f"\nThe flush costs {(flushed - unflushed) * 1000:.0f} ms a run ({flushed / unflushed:.2f}x the unflushed run); "
      f"the flushed run takes {flushed / cp_sync:.2f}x a flushed copy.")
PY
