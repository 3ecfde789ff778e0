#!/usr/bin/env bash
# Source coverage of the tool and both libraries: a clang build with source-based coverage (and
# the fault seams, so that the failure-point sweeps reach the error paths), the whole test suite,
# then every fuzz target replaying its seeds and committed regression inputs once each. Prints
# line and branch coverage for each file of src/ and libs/, the files only the Windows build
# compiles apart, and last the total:
#   total: lines 98.1%, branches 95.3%
# Usage: scripts/coverage.sh [BUILD_DIR]        default BUILD_DIR: build-coverage
#   JOBS sets ctest's parallel jobs (default: 8). The merged profile is left in
#   BUILD_DIR/coverage/merged.profdata and the report in BUILD_DIR/coverage/report.txt;
#   `llvm-cov show` with the objects listed in BUILD_DIR/coverage/objects.txt shows the lines.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-coverage}
jobs=${JOBS:-8}

find_tool() {
  local name
  for name in "$@"; do
    if command -v "$name" > /dev/null; then
      echo "$name"
      return
    fi
  done
  echo "coverage: none of $* found (Debian package llvm)" >&2
  exit 1
}
profdata=$(find_tool llvm-profdata llvm-profdata-14)
cov=$(find_tool llvm-cov llvm-cov-14)

flags="-fprofile-instr-generate -fcoverage-mapping"
env CC=clang CXX=clang++ CMAKE_BUILD_PARALLEL_LEVEL="$jobs" scripts/setup.sh "$build" \
  -DCMAKE_BUILD_TYPE=Debug -DXAPACK_FUZZ=ON -DXAPACK_FAULT_SEAMS=ON \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" \
  "-DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate" > /dev/null

out=$build/coverage
rm -rf "$out"
mkdir -p "$out/profiles"
# Tests run the tool also as the user nobody: every process may add its profile. Each binary
# merges its runs into a few pool files (%4m) instead of one file per process.
# The pool files are made by whichever process comes first, so every one may write them.
chmod 1777 "$out/profiles"
umask 0000
export LLVM_PROFILE_FILE=$root/$out/profiles/%4m.profraw

# Tests that disturb the profile runtime run in the normal builds only: valgrind (it fails on
# the runtime's own allocation and on its debug information), a file-size limit (it stops the
# profile's write with SIGXFSZ) and an address-space limit (the runtime maps its counters); the
# Debian package's install, which checks the installed files' modes, does not run under the
# umask the profiles need. The fuzz targets' own short runs mutate at random; their corpora are
# replayed below instead.
excluded='^(Package\.|ValgrindHarness\.|Endings/Leaks\.|EveryFormat/DecoderLeaks\.|Faults\.AWriteThatFailsLeavesTheOldFileAndNothingPartial|Faults\.AFileSizeSignalLeavesTheOldFileAndNothingPartial|Faults\.MemoryExhausted|fuzz\.)'
echo "coverage: running the tests" >&2
if ! ctest --test-dir "$build" -j "$jobs" --timeout 1200 -E "$excluded" > "$out/ctest.txt" 2>&1; then
  grep -E '\(Failed|\(Timeout|\(SEGFAULT|\(Subprocess' "$out/ctest.txt" >&2 || true
  echo "coverage: some tests failed (see $out/ctest.txt); the figures count what ran" >&2
fi

echo "coverage: replaying the fuzz corpora" >&2
seeds=$build/tests/fuzz/seeds
rm -rf "$seeds"
"$build/bin/make_fuzz_seeds" "$seeds" > /dev/null
for fuzzer in "$build"/bin/fuzz_*; do
  name=${fuzzer##*/fuzz_}
  corpora=()
  [[ -d $seeds/$name ]] && corpora+=("$seeds/$name")
  [[ -d tests/fuzz/regressions/$name ]] && corpora+=("tests/fuzz/regressions/$name")
  ((${#corpora[@]})) || continue
  "$fuzzer" -runs=0 -timeout=60 -rss_limit_mb=2560 "${corpora[@]}" > "$out/fuzz_$name.txt" 2>&1 ||
    echo "coverage: fuzz_$name failed on its corpus (see $out/fuzz_$name.txt)" >&2
done

"$profdata" merge -sparse -o "$out/merged.profdata" "$out"/profiles/*.profraw

# Every binary that holds code of src/ or libs/: the programs, the libraries, the unit tests
# (which link the tool's code) and the fuzz targets (their own instrumented copies).
objects=()
for binary in "$build"/bin/*; do
  [[ -f $binary && -x $binary ]] || continue
  objects+=(-object "$binary")
done
printf '%s\n' "${objects[@]}" > "$out/objects.txt"

"$cov" export -summary-only -instr-profile "$out/merged.profdata" "${objects[@]}" \
  > "$out/summary.json"

python3 - "$root" "$out/summary.json" <<'EOF' | tee "$out/report.txt"
import json, os, sys

root, summary = sys.argv[1], sys.argv[2]
files = {}
for data in json.load(open(summary))["data"]:
    for entry in data["files"]:
        path = os.path.relpath(os.path.realpath(entry["filename"]), root)
        if not (path.startswith("src/") or path.startswith("libs/")):
            continue
        s = entry["summary"]
        files[path] = (s["lines"]["covered"], s["lines"]["count"],
                       s["branches"]["covered"], s["branches"]["count"])

def percent(covered, count):
    return 100.0 * covered / count if count else 100.0

# What only the Windows build compiles: never built here.
windows_only = []
for base in ("src", "libs"):
    for folder, _, names in os.walk(os.path.join(root, base)):
        for name in names:
            path = os.path.relpath(os.path.join(folder, name), root)
            if name.endswith(".cpp") and "windows" in name and path not in files:
                windows_only.append(path)

width = max(len(path) for path in files)
print(f"{'file':<{width}}  {'lines':>16}  {'branches':>16}")
for path in sorted(files):
    lc, ln, bc, bn = files[path]
    print(f"{path:<{width}}  {percent(lc, ln):6.1f}% {lc:>4}/{ln:<4}  "
          f"{percent(bc, bn):6.1f}% {bc:>4}/{bn:<4}")
if windows_only:
    print("compiled by the Windows build only, not counted: " + ", ".join(sorted(windows_only)))
lc = sum(f[0] for f in files.values())
ln = sum(f[1] for f in files.values())
bc = sum(f[2] for f in files.values())
bn = sum(f[3] for f in files.values())
print(f"total: lines {percent(lc, ln):.1f}%, branches {percent(bc, bn):.1f}%")
EOF
