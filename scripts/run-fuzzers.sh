#!/usr/bin/env bash
# Runs each fuzz target for a given time, all at once, and keeps what they find: the corpus
# each grows (seeded from scripts/make-fuzz-corpus.sh and the committed regression inputs), any
# crashing, leaking or slow input, and each target's log with its final statistics.
# Usage: scripts/run-fuzzers.sh BUILD_DIR SECONDS [OUTPUT_DIR] [TARGET...]
#   OUTPUT_DIR defaults to BUILD_DIR/fuzz-corpus/run-<date>; targets default to all.
#   FUZZ_JOBS=n runs at most n targets at a time (default: all of them).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: $0 BUILD_DIR SECONDS [OUTPUT_DIR] [TARGET...]}
seconds=${2:?usage: $0 BUILD_DIR SECONDS [OUTPUT_DIR] [TARGET...]}
out=${3:-$build/fuzz-corpus/run-$(date +%Y%m%d-%H%M%S)}
shift $(($# < 3 ? $# : 3))
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(sndfile flac mpg123 vorbisfile opusfile openmpt speex detect ima_decode ima_encode
           command_line format_list xa_reader)
fi

cmake --build "$build" --target make_fuzz_seeds "${targets[@]/#/fuzz_}" > /dev/null
seeds=$build/fuzz-corpus/seeds
scripts/make-fuzz-corpus.sh "$build" "$seeds" > /dev/null
mkdir -p "$out"
jobs=${FUZZ_JOBS:-${#targets[@]}}

run_one() {
  local target=$1
  local dir=$out/$target
  local corpus=$dir/corpus findings=$dir/findings
  mkdir -p "$corpus" "$findings"
  local inputs=("$corpus")
  [[ -d $seeds/$target ]] && inputs+=("$seeds/$target")
  [[ -d tests/fuzz/regressions/$target ]] && inputs+=("tests/fuzz/regressions/$target")
  # A run stops at its first finding; the next one starts from the corpus grown so far, until
  # the time is used up. Each run's statistics are added up.
  local start=$SECONDS round=0 executions=0 left
  : > "$dir/log.txt"
  while left=$((seconds - (SECONDS - start))) && [[ $left -gt 0 ]]; do
    round=$((round + 1))
    "$build/bin/fuzz_$target" -max_total_time="$left" -timeout=25 -rss_limit_mb=2560 \
      -max_len=65536 -print_final_stats=1 -print_pcs=0 -artifact_prefix="$findings/" \
      "${inputs[@]}" > "$dir/round-$round.txt" 2>&1 || true
    grep -a -v -e '^#' -e 'NEW_FUNC' "$dir/round-$round.txt" >> "$dir/log.txt" || true
    local ran
    ran=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/round-$round.txt" | tail -1)
    executions=$((executions + ${ran:-0}))
    rm -f "$dir/round-$round.txt"
  done
  local found
  found=$(find "$findings" -type f | wc -l)
  printf '%s: %d s, %d executions, %d run(s), %d finding(s)\n' \
    "$target" $((SECONDS - start)) "$executions" "$round" "$found" | tee "$dir/summary.txt"
}

running=0
for target in "${targets[@]}"; do
  run_one "$target" &
  running=$((running + 1))
  if [[ $running -ge $jobs ]]; then
    wait -n
    running=$((running - 1))
  fi
done
wait
echo "results in $out"
