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
  targets=(sndfile mpg123 vorbisfile opusfile openmpt speex detect ima_decode ima_encode
           command_line format_list)
fi

cmake --build "$build" --target make_fuzz_seeds "${targets[@]/#/fuzz_}" > /dev/null
seeds=$build/fuzz-corpus/seeds
scripts/make-fuzz-corpus.sh "$build" "$seeds" > /dev/null
mkdir -p "$out"
jobs=${FUZZ_JOBS:-${#targets[@]}}

run_one() {
  local target=$1
  local corpus=$out/$target/corpus findings=$out/$target/findings
  mkdir -p "$corpus" "$findings"
  local inputs=("$corpus")
  [[ -d $seeds/$target ]] && inputs+=("$seeds/$target")
  [[ -d tests/fuzz/regressions/$target ]] && inputs+=("tests/fuzz/regressions/$target")
  local start=$SECONDS status=0
  # Keep going after a finding so that the whole time is used; each finding is its own file.
  "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    "${inputs[@]}" > "$out/$target/log.txt" 2>&1 || status=$?
  local found
  found=$(find "$findings" -type f | wc -l)
  echo "$target: status $status, $((SECONDS - start)) s, $found finding(s)"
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
