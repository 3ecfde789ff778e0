#!/usr/bin/env bash
# A batch against single runs. 200 short files (1 to 5 s; a third mono, a third at 48 kHz, the
# rest 44.1 kHz stereo) with `xapack /each /compress /convert` against `xargs -P N` of single
# runs at N = 4, 8 and 15 (its best counts), on every core and on two (taskset -c 0,1), in
# ROUNDS (default 3) alternated rounds, the median of each; then 20 files of 3 minutes as a
# batch against single runs one after another, once each. Wall time, CPU time (user + system,
# children included) and peak RSS from /usr/bin/time, with the machine's load (uptime) before
# and after. Prints a Markdown table for docs/performance.md.
#
#   bench/conversion/run-batch-bench.sh [build-dir]   (default: build-bench)
#
# Builds the tool in Release when build-dir has no xapack yet. Needs sox, taskset, xargs and
# /usr/bin/time.
set -euo pipefail
source "$(dirname "$0")/release-build.sh"
XAPACK=$BIN/xapack
# Rounds of the short files' runs, alternated; each figure is the median (by wall time).
ROUNDS=${ROUNDS:-3}

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
mkdir short long
for i in $(seq 0 199); do
  seconds=$(awk -v i="$i" 'BEGIN { printf "%.2f", 1 + (i * 37 % 41) / 10 }')
  case $((i % 3)) in
    0) rate=44100 channels=2 ;;
    1) rate=44100 channels=1 ;;
    2) rate=48000 channels=2 ;;
  esac
  sox -R -n -r $rate -b 16 -c $channels "short/s$i.wav" \
    synth "$seconds" sine $((200 + i)) pinknoise gain -9 2>/dev/null
done
for i in $(seq 0 19); do
  sox -R -n -r 44100 -b 16 -c 2 "long/l$i.wav" synth 180 sine $((300 + i)) pinknoise gain -9
done
short_seconds=$(soxi -D short/*.wav | awk '{ s += $1 } END { printf "%.0f", s }')

# The memory bound of a batch on `cores` cores: the files converted at once, the largest ones,
# each 1.3 x its PCM (as /compress /convert makes it: stereo at 44902 or 48984 Hz) + 16 MiB.
bound_mib() {
  local cores=$1
  shift
  for f in "$@"; do
    echo "$(soxi -D "$f") $(soxi -r "$f")"
  done | awk '{ rate = $2 == 48000 ? 48984 : 44902; print $1 * rate * 4 }' | sort -gr |
    head -n "$cores" | awk '{ s += 1.3 * $1 + 16 * 1048576 } END { printf "%.0f", s / 1048576 }'
}

# "<wall> <cpu> <peak KiB>" of a command.
measure() {
  /usr/bin/time -f '%e %U %S %M' -o time.txt "$@" >/dev/null 2>&1 || true
  awk '{ printf "%.2f %.2f %d\n", $1, $2 + $3, $4 }' time.txt
}
batch() {
  rm -rf out && mkdir out
  measure "$@" "$XAPACK" /each /compress /convert /out:out short/*.wav
}
singles() {
  local jobs=$1
  shift
  rm -rf out && mkdir out
  for f in short/*.wav; do printf '%s\n%s\n' "out/$(basename "$f" .wav).xa" "$f"; done >pairs.txt
  measure "$@" xargs -P "$jobs" -n 2 -d '\n' -a pairs.txt "$XAPACK" /compress /convert
}

LOAD_BEFORE=$(uptime | sed 's/.*load average: //')
rows=()
# The median of the rounds' "<wall> <cpu> <peak KiB>" lines, by wall time.
median() { sort -g | sed -n "$(((ROUNDS + 1) / 2))p"; }
for cores in all two; do
  pin=()
  [[ $cores == two ]] && pin=(taskset -c 0,1)
  # Rounds alternated, so that every contender meets the same changes of the machine's load.
  : >batch.txt
  for n in 4 8 15; do : >"xargs-$n.txt"; done
  for _ in $(seq "$ROUNDS"); do
    batch "${pin[@]}" >>batch.txt
    for n in 4 8 15; do singles "$n" "${pin[@]}" >>"xargs-$n.txt"; done
  done
  read -r b_wall b_cpu b_rss < <(median <batch.txt)
  n_cores=$(nproc)
  [[ $cores == two ]] && n_cores=2
  b_bound=$(bound_mib "$n_cores" short/*.wav)
  best_wall="" best_cpu="" best_n=""
  for n in 4 8 15; do
    read -r s_wall s_cpu _ < <(median <"xargs-$n.txt")
    rows+=("| 200 short, $cores cores | xargs -P $n of single runs | $s_wall s | $s_cpu s | |")
    if [[ -z $best_wall ]] || awk -v a="$s_wall" -v b="$best_wall" 'BEGIN { exit !(a < b) }'; then
      best_wall=$s_wall best_cpu=$s_cpu best_n=$n
    fi
  done
  ratio=$(awk -v a="$b_wall" -v b="$best_wall" 'BEGIN { printf "%.2f", a / b }')
  cpu_ratio=$(awk -v a="$b_cpu" -v b="$best_cpu" 'BEGIN { printf "%.2f", a / b }')
  rows+=("| 200 short, $cores cores | \`/each /compress /convert\` | $b_wall s (**${ratio}x** xargs -P $best_n) | $b_cpu s (**${cpu_ratio}x**) | $((b_rss / 1024)) MiB (bound $b_bound MiB) |")
done

rm -rf out && mkdir out
read -r l_wall l_cpu l_rss < <(measure "$XAPACK" /each /compress /convert /out:out long/*.wav)
cat >sequence.sh <<EOF
for f in long/*.wav; do "$XAPACK" "out/\$(basename "\$f" .wav).xa" "\$f" /compress /convert; done
EOF
rm -rf out && mkdir out
read -r q_wall q_cpu q_rss < <(measure bash sequence.sh)
ratio=$(awk -v a="$l_wall" -v b="$q_wall" 'BEGIN { printf "%.2f", a / b }')
rows+=("| 20 x 3 min, all cores | single runs one after another | $q_wall s | $q_cpu s | $((q_rss / 1024)) MiB |")
l_bound=$(bound_mib "$(nproc)" long/*.wav)
rows+=("| 20 x 3 min, all cores | \`/each /compress /convert\` | $l_wall s (**${ratio}x**) | $l_cpu s | $((l_rss / 1024)) MiB (bound $l_bound MiB) |")
LOAD_AFTER=$(uptime | sed 's/.*load average: //')

echo "$(nproc) cores; 200 short files, ${short_seconds} s of audio, medians of $ROUNDS alternated rounds; load average (1, 5, 15 min) before: $LOAD_BEFORE, after: $LOAD_AFTER."
echo
echo "| Files | Run | Wall | CPU (user + system) | Peak RSS |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
