#!/usr/bin/env bash
# Quality and speed of the compressor library against ffmpeg's IMA ADPCM encoder, on the four
# anchor pieces: xapack with /compress (or, while the tool cannot compress yet, the bench driver
# ima_compress_wav, which makes the same library calls), ffmpeg's greedy encoder and, on the
# music, ffmpeg -trellis 8. Every output is decoded with the reference decoder and measured
# against the input cut to whole 2048-byte blocks; times are whole processes, run one after the
# other on an otherwise idle machine. Prints the table and, with --update-docs, puts it into the
# compressor section of docs/performance.md.
#   bench/imamgr/compare-encoders.sh [--update-docs]
# Environment: BUILD (build folder, default build; configure it with -DXAPACK_BENCH=ON),
# PIECES (folder of the anchor pieces; made when missing), XAPACK_IMA_THREADS (passed on).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
PIECES=${PIECES:-/tmp/anchor-pieces}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
CHECK=$BUILD/bin/ima_decode_check
DRIVER=$BUILD/bin/ima_compress_wav
XAPACK=$BUILD/bin/xapack
for tool in "$CHECK" "$DRIVER"; do
  [[ -x $tool ]] || { echo "missing $tool: build with -DXAPACK_BENCH=ON" >&2; exit 1; }
done
if [[ ! -f $PIECES/synthetic.wav ]]; then
  bash "$ROOT/../shared/bench/anchor-pieces.sh" "$PIECES" >/dev/null
fi

# Wall seconds of one whole process.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
snr() { "$CHECK" "$1" "$2" | awk '{print $4}'; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }

# xapack itself when it compresses; the driver otherwise.
encoder=driver
if [[ -x $XAPACK ]] && (cd "$WORK" && "$XAPACK" probe.xa "$PIECES/quiet.wav" /compress >/dev/null 2>&1) \
  && [[ -s $WORK/probe.xa ]]; then
  encoder=xapack
fi
encode_ours() {
  if [[ $encoder == xapack ]]; then "$XAPACK" "$2" "$1" /compress; else "$DRIVER" "$1" "$2"; fi
}

threads=${XAPACK_IMA_THREADS:-"default (every core within the memory allowance)"}
table=$WORK/table.md
{
  echo "Machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1); $(date -u +%Y-%m-%d)."
  echo "Encoder run: $encoder ($([[ $encoder == xapack ]] && echo "\`xapack out.xa piece.wav /compress\`" || echo "\`ima_compress_wav\`, the library calls of the tool's compression stage")), library threads: $threads."
  echo
  echo "| piece | xapack SNR | ffmpeg greedy SNR | ffmpeg -trellis 8 SNR | xapack time | ffmpeg greedy time | ffmpeg -trellis 8 time | xapack / greedy time | ffmpeg decodes ours |"
  echo "|---|---|---|---|---|---|---|---|---|"
} >"$table"
for piece in orchestral metal quiet synthetic; do
  wav=$PIECES/$piece.wav
  t_ours=$(seconds encode_ours "$wav" "$WORK/$piece.xa")
  s_ours=$(snr "$wav" "$WORK/$piece.xa")
  t_greedy=$(seconds ffmpeg -v error -nostdin -y -i "$wav" -c:a adpcm_ima_wav -block_size 2048 "$WORK/$piece-greedy.wav")
  s_greedy=$(snr "$wav" "$WORK/$piece-greedy.wav")
  if [[ $piece != synthetic ]]; then
    t_trellis=$(seconds ffmpeg -v error -nostdin -y -i "$wav" -c:a adpcm_ima_wav -block_size 2048 -trellis 8 "$WORK/$piece-trellis.wav")
    s_trellis=$(snr "$wav" "$WORK/$piece-trellis.wav")
    t_trellis=$(printf '%.2f s' "$t_trellis")
    s_trellis="$s_trellis dB"
  else
    t_trellis="n/a (crashes on it)"
    s_trellis="n/a"
  fi
  "$CHECK" "$wav" "$WORK/$piece.xa" --write-wav "$WORK/$piece-ours.wav" >/dev/null
  if ffmpeg -v error -nostdin -i "$WORK/$piece-ours.wav" -f null - >/dev/null 2>&1; then decodes=yes; else decodes=NO; fi
  printf '| %s | %s dB | %s dB | %s | %.2f s | %.2f s | %s | %sx | %s |\n' "$piece" "$s_ours" "$s_greedy" \
    "$s_trellis" "$t_ours" "$t_greedy" "$t_trellis" "$(ratio "$t_ours" "$t_greedy")" "$decodes" >>"$table"
done
cat "$table"

if [[ ${1:-} == --update-docs ]]; then
  doc=$ROOT/docs/performance.md
  # Replace the body of the compressor section, keeping its prose above the marker.
  awk -v table="$table" '
    /^## / { if (skipping) skipping = 0 }
    /<!-- compressor table -->/ { print; while ((getline line < table) > 0) print line; print ""; skipping = 1; next }
    !skipping { print }
  ' "$doc" >"$WORK/performance.md"
  cp "$WORK/performance.md" "$doc"
  echo "updated $doc"
fi
