#!/usr/bin/env bash
# The Windows program under Wine against the Linux program on the same machine: whole
# `xapack out.xa piece.wav /compress` runs on the four anchor pieces, raw and compressed,
# alternated, fastest of REPS each. Both builds must exist (scripts/build-windows.sh and
# scripts/example.sh or any Release build). Prints a Markdown table.
#   bench/windows/compare-wine.sh
# Environment: LINUX_BUILD (default build), WINDOWS_BUILD (default build-windows), PIECES
# (folder of the anchor pieces, made when missing), REPS (default 3). With CORE set, only the
# compressed runs, on the first EXCERPT seconds (default 6) of each piece, on one thread pinned
# to that core (XAPACK_IMA_THREADS=1, taskset): their user seconds, which neighbours on a busy
# machine move far less than wall times with every core.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LINUX_BUILD=${LINUX_BUILD:-$ROOT/build}
WINDOWS_BUILD=${WINDOWS_BUILD:-$ROOT/build-windows}
PIECES=${PIECES:-/tmp/anchor-pieces}
REPS=${REPS:-3}
export WINEDEBUG=-all
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
for f in "$LINUX_BUILD/bin/xapack" "$WINDOWS_BUILD/bin/xapack.exe"; do
  [[ -f $f ]] || { echo "missing $f" >&2; exit 1; }
done
# The runs happen in a scratch folder: the builds are named from where they are.
LINUX_BUILD=$(cd "$LINUX_BUILD" && pwd)
WINDOWS_BUILD=$(cd "$WINDOWS_BUILD" && pwd)
if [[ ! -f $PIECES/synthetic.wav ]]; then
  bash "$ROOT/../shared/bench/anchor-pieces.sh" "$PIECES" >/dev/null
fi
wine cmd /c exit >/dev/null 2>&1 # the prefix exists and wineserver runs before timing starts

# Wall seconds of one run, which must succeed: a failed run's time would mean nothing.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
fastest() { printf '%s\n' "$@" | sort -g | head -1; }

cp "$PIECES"/*.wav "$WORK/"
cd "$WORK"
if [[ -n ${CORE:-} ]]; then
  export XAPACK_IMA_THREADS=1
  # The run's user seconds to the microsecond (time(1) gives hundredths, coarse against runs
  # of a few tenths).
  user_seconds() {
    python3 -c '
import resource, subprocess, sys
if subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
    sys.exit(1)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime)' taskset -c "$CORE" "$@" ||
      { echo "failed: $*" >&2; exit 1; }
  }
  echo "| piece (${EXCERPT:-6} s) | Linux user | Wine user | Wine / Linux | same bytes |"
  echo "|---|---|---|---|---|"
  for piece in orchestral metal quiet synthetic; do
    sox "$piece.wav" excerpt.wav trim 0 "${EXCERPT:-6}"
    linux=() wine_times=()
    for ((i = 0; i < REPS; i++)); do
      linux+=("$(user_seconds "$LINUX_BUILD/bin/xapack" linux.xa excerpt.wav /compress)")
      wine_times+=("$(user_seconds wine "$WINDOWS_BUILD/bin/xapack.exe" wine.xa excerpt.wav /compress)")
    done
    l=$(fastest "${linux[@]}")
    w=$(fastest "${wine_times[@]}")
    same=no
    cmp -s linux.xa wine.xa && same=yes
    printf '| %s | %.3f s | %.3f s | %.3fx | %s |\n' "$piece" "$l" "$w" "$(echo "$w / $l" | bc -l)" "$same"
  done
  exit 0
fi
echo "| piece | mode | Linux | Wine | Wine / Linux | same bytes |"
echo "|---|---|---|---|---|---|"
for piece in orchestral metal quiet synthetic; do
  for mode in raw compress; do
    opt=()
    [[ $mode == compress ]] && opt=(/compress)
    linux=() wine_times=()
    for ((i = 0; i < REPS; i++)); do
      linux+=("$(seconds "$LINUX_BUILD/bin/xapack" linux.xa "$piece.wav" "${opt[@]}")")
      wine_times+=("$(seconds wine "$WINDOWS_BUILD/bin/xapack.exe" wine.xa "$piece.wav" "${opt[@]}")")
    done
    l=$(fastest "${linux[@]}")
    w=$(fastest "${wine_times[@]}")
    same=no
    cmp -s linux.xa wine.xa && same=yes
    printf '| %s | %s | %.2f s | %.2f s | %.2fx | %s |\n' "$piece" "$mode" "$l" "$w" \
      "$(echo "$w / $l" | bc -l)" "$same"
  done
done
