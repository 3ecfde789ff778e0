#!/usr/bin/env bash
# Quality and speed of the compressor library against ffmpeg's IMA ADPCM encoder: xapack with
# /compress (or, where xapack is not built beside it or fails, the bench driver ima_compress_wav,
# which makes the same library calls) and ffmpeg's greedy encoder (`adpcm_ima_wav -block_size 2048`; on the
# music also -trellis 8) on the four anchor pieces, a 2 s and a 10 s clip of them, and quiet
# material made from them with sox (peaks at -30 to -50 dBFS; and a module render when MODULE
# names one). Every output is decoded with both decoder families, the reference (shift-and-add)
# decoder and the multiplying one that ffmpeg uses, and measured against the input cut to whole
# 2048-byte blocks. Times are whole processes, one after the other, on every core and on two
# (`taskset -c 0,1`); CPU is user + system time; peak memory is the tool's maximum resident set.
# Each of xapack's and ffmpeg greedy's times is the fastest of REPS runs (default 3; wall and CPU
# each their own fastest, peak memory the largest), as one run of a 0.1 to 0.3 s process moves by
# up to twice its time; the portable kernel's and -trellis 8's are one run.
# Where the library runs its AVX2 or AVX-512 search kernel, each piece is also encoded with the
# portable one (XAPACK_IMA_KERNEL=portable), and where it runs the AVX-512 one, with the AVX2 one
# too; their CPU times and output bytes are compared.
# Prints the tables and, with --update-docs, puts them into the compressor section of
# docs/performance.md. Where gnuplot is installed (Debian's gnuplot-nox), it also draws the quality
# under both decoders against the wall time on every core of each encoder on each anchor piece,
# as a PNG image in PLOT (default: compare-encoders.png in the build folder; with --update-docs
# docs/compare-encoders.png).
#   bench/imamgr/compare-encoders.sh [--update-docs]
# Environment: BUILD (build folder, default build; configure it with -DXAPACK_BENCH=ON),
# PIECES (folder of the anchor pieces; made when missing), MODULE (a tracker module to render and
# add, quiet, to the quiet material), REPS (runs of each timed encoder, default 3),
# XAPACK_IMA_THREADS (passed on).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}
BUILD=$(cd "$BUILD" && pwd)
PIECES=${PIECES:-/tmp/anchor-pieces}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PLOT=${PLOT:-$BUILD/compare-encoders.png}
[[ ${1:-} == --update-docs ]] && PLOT=$ROOT/docs/compare-encoders.png
if ! command -v gnuplot >/dev/null; then
  echo "gnuplot is not installed (apt-get install gnuplot-nox): no plot" >&2
  PLOT=""
fi
CHECK=$BUILD/bin/ima_decode_check
DRIVER=$BUILD/bin/ima_compress_wav
XAPACK=$BUILD/bin/xapack
for tool in "$CHECK" "$DRIVER"; do
  [[ -x $tool ]] || { echo "missing $tool: build with -DXAPACK_BENCH=ON" >&2; exit 1; }
done
if [[ ! -f $PIECES/synthetic.wav ]]; then
  bash "$ROOT/../shared/bench/anchor-pieces.sh" "$PIECES" >/dev/null
fi

# The clips and the quiet material, made from the anchor pieces.
IN=$WORK/in
mkdir -p "$IN"
sox "$PIECES/orchestral.wav" "$IN/clip-2s.wav" trim 10 2
sox "$PIECES/metal.wav" "$IN/clip-10s.wav" trim 10 10
sox "$PIECES/orchestral.wav" "$IN/orchestral-40dB.wav" gain -n -40
sox "$PIECES/orchestral.wav" "$IN/orchestral-50dB.wav" gain -n -50
sox "$PIECES/metal.wav" "$IN/metal-30dB.wav" gain -n -30
sox "$PIECES/quiet.wav" "$IN/quiet-50dB.wav" gain -n -50
sox "$PIECES/synthetic.wav" "$IN/synthetic-40dB.wav" gain -n -40
quiet=(orchestral-40dB orchestral-50dB metal-30dB quiet-50dB synthetic-40dB)
if [[ -n ${MODULE:-} ]]; then
  ffmpeg -v error -nostdin -y -i "$MODULE" -t 60 -ac 2 -ar 44100 -c:a pcm_s16le "$WORK/module.wav"
  sox "$WORK/module.wav" "$IN/module-30dB.wav" gain -n -30
  quiet+=(module-30dB)
fi
for piece in orchestral metal quiet synthetic; do ln -s "$PIECES/$piece.wav" "$IN/$piece.wav"; done

# One whole process: prints wall seconds, CPU seconds and peak resident KiB.
measure() {
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/time" "$@" >/dev/null 2>&1
  awk '{printf "%s %.2f %s\n", $1, $2 + $3, $4}' "$WORK/time"
}
REPS=${REPS:-3}
# The same, REPS times: the fastest wall and CPU seconds and the largest peak.
fastest() {
  local i
  for ((i = 0; i < REPS; i++)); do measure "$@"; done \
    | awk 'NR == 1 || $1 < t {t = $1} NR == 1 || $2 < c {c = $2} $3 > m {m = $3} END {printf "%s %.2f %s\n", t, c, m}'
}
snrs() { "$CHECK" "$1" "$2" | awk '{print $4, $6}'; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }

# xapack itself when it compresses; the driver otherwise.
encoder=driver
if [[ -x $XAPACK ]] && (cd "$WORK" && "$XAPACK" probe.xa "$PIECES/quiet.wav" /compress >/dev/null 2>&1) \
  && [[ -s $WORK/probe.xa ]]; then
  encoder=xapack
fi
# The command words that encode $1 into $2.
ours() {
  if [[ $encoder == xapack ]]; then cmd=("$XAPACK" "$2" "$1" /compress); else cmd=("$DRIVER" "$1" "$2"); fi
}
greedy() { cmd=(ffmpeg -v error -nostdin -y -i "$1" -c:a adpcm_ima_wav -block_size 2048 "$2"); }

threads=${XAPACK_IMA_THREADS:-"default (every core within the memory allowance)"}
# Which search kernel the library runs here: AVX-512 on an x86 processor with AVX-512 F and VL,
# else AVX2 on one with AVX2.
kernel="portable (no x86 kernel in this build or processor)"
portable_column=false
avx2_column=false
if grep -q avx2 /proc/cpuinfo && [[ $(uname -m) =~ ^(x86_64|i.86)$ ]] && [[ ${XAPACK_IMA_KERNEL:-} != portable ]]; then
  kernel="AVX2; the portable kernel's CPU time beside it"
  portable_column=true
  if grep -qw avx512f /proc/cpuinfo && grep -qw avx512vl /proc/cpuinfo && [[ -z ${XAPACK_IMA_KERNEL:-} ]]; then
    kernel="AVX-512; the AVX2 and the portable kernels' CPU times beside it"
    avx2_column=true
  fi
fi
table=$WORK/table.md
{
  echo "Machine: $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1); $(date -u +%Y-%m-%d); load average before the run: $(cut -d' ' -f1-3 /proc/loadavg)."
  echo "Search kernel: $kernel."
  echo "Encoder run: $encoder ($([[ $encoder == xapack ]] && echo "\`xapack out.xa piece.wav /compress\`" || echo "\`ima_compress_wav\`, the library calls of the tool's compression stage")), library threads: $threads."
  echo
  echo "Quality: SNR under the reference decoder / under the multiplying decoder (ffmpeg's rule)."
  echo
  echo "| piece | xapack | ffmpeg greedy | ffmpeg -trellis 8 | ffmpeg decodes ours |"
  echo "|---|---|---|---|---|"
} >"$table"
speed=$WORK/speed.md
{
  echo "Speed: wall seconds with every core and with two (\`taskset -c 0,1\`), CPU seconds (user + system, all cores), and xapack's peak resident set against its bound (1.3 x PCM + 16 MiB); each the fastest (the peak the largest) of $REPS runs, the portable kernel's one run."
  echo
  if $avx2_column; then
    echo "| piece | xapack | greedy | ratio | xapack, 2 cores | greedy, 2 cores | ratio | xapack CPU | greedy CPU | CPU ratio | AVX2 kernel CPU (same bytes) | portable kernel CPU (same bytes) | xapack peak / bound |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  elif $portable_column; then
    echo "| piece | xapack | greedy | ratio | xapack, 2 cores | greedy, 2 cores | ratio | xapack CPU | greedy CPU | CPU ratio | portable kernel CPU (same bytes) | xapack peak / bound |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
  else
    echo "| piece | xapack | greedy | ratio | xapack, 2 cores | greedy, 2 cores | ratio | xapack CPU | greedy CPU | CPU ratio | xapack peak / bound |"
    echo "|---|---|---|---|---|---|---|---|---|---|---|"
  fi
} >"$speed"
for piece in orchestral metal quiet synthetic clip-2s clip-10s "${quiet[@]}"; do
  wav=$IN/$piece.wav
  ours "$wav" "$WORK/$piece.xa"
  read -r t_ours c_ours m_ours < <(fastest "${cmd[@]}")
  read -r t_ours2 _ _ < <(fastest taskset -c 0,1 "${cmd[@]}")
  read -r s_ours_r s_ours_m < <(snrs "$wav" "$WORK/$piece.xa")
  portable=""
  if $avx2_column; then
    ours "$wav" "$WORK/$piece-avx2.xa"
    read -r _ c_avx2 _ < <(fastest env XAPACK_IMA_KERNEL=avx2 "${cmd[@]}")
    same=yes
    cmp -s "$WORK/$piece.xa" "$WORK/$piece-avx2.xa" || same=NO
    portable=$(printf '%.2f s (%sx; %s) | ' "$c_avx2" "$(ratio "$c_ours" "$c_avx2")" "$same")
  fi
  if $portable_column; then
    ours "$wav" "$WORK/$piece-portable.xa"
    read -r _ c_portable _ < <(measure env XAPACK_IMA_KERNEL=portable "${cmd[@]}")
    same=yes
    cmp -s "$WORK/$piece.xa" "$WORK/$piece-portable.xa" || same=NO
    portable+=$(printf '%.2f s (%sx; %s) | ' "$c_portable" "$(ratio "$c_ours" "$c_portable")" "$same")
  fi
  greedy "$wav" "$WORK/$piece-greedy.wav"
  read -r t_greedy c_greedy _ < <(fastest "${cmd[@]}")
  read -r t_greedy2 _ _ < <(fastest taskset -c 0,1 "${cmd[@]}")
  read -r s_greedy_r s_greedy_m < <(snrs "$wav" "$WORK/$piece-greedy.wav")
  case $piece in
    orchestral | metal | quiet)
      cmd=(ffmpeg -v error -nostdin -y -i "$wav" -c:a adpcm_ima_wav -block_size 2048 -trellis 8 "$WORK/$piece-trellis.wav")
      read -r t_trellis _ _ < <(measure "${cmd[@]}")
      read -r s_tr_r s_tr_m < <(snrs "$wav" "$WORK/$piece-trellis.wav")
      echo "$piece ffmpeg_-trellis_8 $t_trellis $s_tr_r $s_tr_m" >>"$WORK/plot.dat"
      trellis="$s_tr_r / $s_tr_m dB"
      ;;
    synthetic) trellis="n/a (crashes on it)" ;;
    *) trellis="" ;;
  esac
  case $piece in
    orchestral | metal | quiet | synthetic)
      echo "$piece xapack $t_ours $s_ours_r $s_ours_m" >>"$WORK/plot.dat"
      echo "$piece ffmpeg_greedy $t_greedy $s_greedy_r $s_greedy_m" >>"$WORK/plot.dat"
      ;;
  esac
  "$CHECK" "$wav" "$WORK/$piece.xa" --write-wav "$WORK/$piece-ours.wav" >/dev/null
  if ffmpeg -v error -nostdin -i "$WORK/$piece-ours.wav" -f null - >/dev/null 2>&1; then decodes=yes; else decodes=NO; fi
  pcm_kib=$(($(stat -L -c %s "$wav") / 1024))
  bound_kib=$((pcm_kib * 13 / 10 + 16384))
  printf '| %s | %s / %s dB | %s / %s dB | %s | %s |\n' "$piece" "$s_ours_r" "$s_ours_m" \
    "$s_greedy_r" "$s_greedy_m" "$trellis" "$decodes" >>"$table"
  printf '| %s | %.2f s | %.2f s | %sx | %.2f s | %.2f s | %sx | %.2f s | %.2f s | %sx | %s%.1f / %.1f MiB |\n' "$piece" \
    "$t_ours" "$t_greedy" "$(ratio "$t_ours" "$t_greedy")" "$t_ours2" "$t_greedy2" "$(ratio "$t_ours2" "$t_greedy2")" \
    "$c_ours" "$c_greedy" "$(ratio "$c_ours" "$c_greedy")" "$portable" "$(echo "$m_ours / 1024" | bc -l)" \
    "$(echo "$bound_kib / 1024" | bc -l)" >>"$speed"
done
{
  echo
  cat "$speed"
} >>"$table"
cat "$table"

# The plot: one panel an anchor piece, one colour an encoder, filled points for the reference
# decoder and open ones for the multiplying decoder.
if [[ -n $PLOT ]]; then
  {
    echo "set terminal pngcairo size 900,640 font 'sans,9'"
    echo "set output '$PLOT'"
    echo "set multiplot layout 2,2 title 'IMA ADPCM: SNR against wall time on $(nproc) cores (filled: reference decoder; open: multiplying decoder)'"
    echo "set logscale x; set grid; set xlabel 'wall seconds'; set ylabel 'SNR (dB)'; set key bottom right font ',9'"
    echo "set offsets graph 0.1, graph 0.1, graph 0.1, graph 0.1"
    # a point set: encoder, column (4 reference, 5 multiplying), point type, colour, title
    points() {
      printf "'%s' using (strcol(1) eq '%s' && strcol(2) eq '%s' ? \$3 : NaN):%s with points pt %s ps 1.3 lc rgb '%s' %s" \
        "$WORK/plot.dat" "$piece" "$1" "$2" "$3" "$4" "$5"
    }
    for piece in orchestral metal quiet synthetic; do
      echo "set title '$piece'"
      trellis_title="ffmpeg -trellis 8"
      [[ $piece == synthetic ]] && trellis_title+=" (crashes on it)"
      echo "plot $(points xapack 4 7 '#c00000' "title 'xapack'"), $(points xapack 5 6 '#c00000' notitle)," \
        "$(points ffmpeg_greedy 4 5 '#0050c0' "title 'ffmpeg greedy'"), $(points ffmpeg_greedy 5 4 '#0050c0' notitle)," \
        "$(points ffmpeg_-trellis_8 4 9 '#008000' "title '$trellis_title'"), $(points ffmpeg_-trellis_8 5 8 '#008000' notitle)"
    done
    echo "unset multiplot"
  } >"$WORK/plot.gp"
  gnuplot "$WORK/plot.gp"
  echo "plot: $PLOT"
fi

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
