#!/usr/bin/env bash
# Runs each fuzz target for a given time, all at once, and keeps what they find: the corpus
# each grows (seeded from scripts/make-fuzz-corpus.sh and the committed regression inputs), any
# crashing, leaking or slow input, and each target's log with libFuzzer's status lines.
# Usage: scripts/run-fuzzers.sh BUILD_DIR SECONDS [OUTPUT_DIR] [TARGET...]
#   BUILD_DIR is a build with -DXAPACK_FUZZ=ON (and -DXAPACK_FUZZ_DEPS=... for decoders built
#   for fuzzing, see scripts/fuzz-deps.sh). OUTPUT_DIR defaults to
#   BUILD_DIR/fuzz-corpus/run-<date>; targets default to all.
#   FUZZ_JOBS=n runs at most n targets at a time (default: all of them); FUZZ_TIMEOUT=s makes
#   an input that runs longer than s seconds a finding (default: 120).
# Run it under nice on a shared machine. It ends with one line per target: seconds, executions,
# sessions, edges and features covered at the end (cov:, ft:), corpus files, findings.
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
out=$(cd "$out" && pwd)
jobs=${FUZZ_JOBS:-${#targets[@]}}
# A slow input is a finding past this many seconds of wall time: a module that renders in 1.4 s
# with Debian's libraries takes 19 s with the decoders built for fuzzing, and a campaign under
# nice on a loaded machine gets a fraction of a core: a real hang never ends.
timeout=${FUZZ_TIMEOUT:-120}

# One libFuzzer session; stopped (with its final statistics) once it switches its leak check
# after each input off, which it does after 1,000 inputs that kept memory without a reported
# leak: the next session checks every input again.
run_session() {
  local log=$1
  shift
  : > "$log"
  "$@" > "$log" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2> /dev/null; do
    if grep -q -a 'disabled leak detection' "$log"; then
      kill -INT "$pid" 2> /dev/null || true
      break
    fi
    sleep 2
  done
  wait "$pid" || true
}

run_one() {
  local target=$1
  local dir=$out/$target
  local corpus=$dir/corpus findings=$dir/findings
  mkdir -p "$corpus" "$findings"
  local inputs=("$corpus")
  [[ -d $seeds/$target ]] && inputs+=("$seeds/$target")
  [[ -d tests/fuzz/regressions/$target ]] && inputs+=("$PWD/tests/fuzz/regressions/$target")
  local options=()
  local dictionary=$build/tests/fuzz/dictionaries/$target.dict
  [[ -f $dictionary ]] && options+=("-dict=$dictionary")
  # A session stops at its first finding; the next one starts from the corpus grown so far,
  # until the time is used up. Each session's statistics are added up.
  local start=$SECONDS round=0 executions=0 left status=""
  : > "$dir/log.txt"
  while left=$((seconds - (SECONDS - start))) && [[ $left -gt 0 ]]; do
    round=$((round + 1))
    run_session "$dir/round.txt" "$build/bin/fuzz_$target" -max_total_time="$left" \
      -timeout="$timeout" -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 -print_pcs=0 \
      -print_funcs=0 -artifact_prefix="$findings/" "${options[@]}" "${inputs[@]}"
    echo "=== session $round" >> "$dir/log.txt"
    cat "$dir/round.txt" >> "$dir/log.txt"
    local ran line
    ran=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/round.txt" | tail -1)
    executions=$((executions + ${ran:-0}))
    line=$(grep -a -o 'cov: [0-9]* ft: [0-9]*' "$dir/round.txt" | tail -1 || true)
    [[ -n $line ]] && status=$line
    rm -f "$dir/round.txt"
  done
  local found files
  # slow-unit-* files (inputs above 10 s) are kept beside the findings but are none.
  found=$(find "$findings" -type f \( -name "crash-*" -o -name "leak-*" -o -name "timeout-*" -o -name "oom-*" \) | wc -l)
  files=$(find "$corpus" -type f | wc -l)
  printf '%s: %d s, %d executions, %d session(s), %s, corpus %d, %d finding(s)\n' \
    "$target" $((SECONDS - start)) "$executions" "$round" "${status:-cov: ? ft: ?}" "$files" \
    "$found" | tee "$dir/summary.txt"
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
