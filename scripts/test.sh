#!/usr/bin/env bash
# Builds and runs every test: the Windows program cross-built and tested under Wine, g++ Release
# with warnings as errors (with the tests that run the Windows program beside the Linux one),
# clang with AddressSanitizer and UndefinedBehaviorSanitizer, whose fuzz targets replay their
# seeds and regression inputs against the decoders built for fuzzing (scripts/fuzz-deps.sh) and
# whose tool and libraries carry the fault seams for the failure-point sweeps (tests/faults), and
# g++ with ThreadSanitizer over the tests of what runs on several threads (a batch's jobs and
# block pool, the new files' cleanup slots, the compressor's track encoder).
# Prints ctest's summary for each. A suite whose build fails is reported and the others still
# run; the exit status is 1 if any suite failed to build or to pass.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

status=0
failed=()
run_suite() {
  local name=$1 dir=$2
  shift 2
  echo "== $name: building"
  if ! "$@"; then
    echo "== $name: BUILD FAILED"
    status=1
    failed+=("$name (build)")
    return
  fi
  echo "== $name: testing"
  # TESTS_MATCHING, when set, picks the tests by name (ctest -R).
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 \
    ${TESTS_MATCHING:+-R "$TESTS_MATCHING"}; then
    status=1
    failed+=("$name (tests)")
  fi
}

# Prints the prefix of the decoders built for fuzzing; empty if they cannot be built, which
# fails the suite's build below.
fuzz_deps() {
  bash scripts/fuzz-deps.sh || echo "/nonexistent (scripts/fuzz-deps.sh failed)"
}

run_suite "Windows under Wine" build-windows \
  scripts/build-windows.sh -DXAPACK_TESTS=ON -DXAPACK_WERROR=ON
run_suite "g++ Release -Werror" build-test-gcc \
  env CC=gcc CXX=g++ scripts/setup.sh build-test-gcc -DXAPACK_WERROR=ON -DXAPACK_BENCH=ON \
  -DXAPACK_WINDOWS_BUILD="$PWD/build-windows"
run_suite "clang ASan+UBSan" build-test-asan \
  env CC=clang CXX=clang++ scripts/setup.sh build-test-asan -DXAPACK_WERROR=ON \
  -DXAPACK_SANITIZE=ON -DXAPACK_FUZZ=ON -DXAPACK_FUZZ_DEPS="$(fuzz_deps)" \
  -DXAPACK_FAULT_SEAMS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the targets those tests need: ThreadSanitizer slows everything it runs several times over.
tsan_build() {
  env CC=gcc CXX=g++ cmake -S . -B build-test-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DXAPACK_WERROR=ON -DXAPACK_THREAD_SANITIZER=ON >/dev/null &&
    cmake --build build-test-tsan --target xapack audiere imamgr conversion_e2e_tests \
      pending_files_tests imamgr_tests
}
TESTS_MATCHING='^(Batch\.|PendingFiles\.|IMATrackEncoder)' \
  run_suite "g++ ThreadSanitizer (threads)" build-test-tsan tsan_build

if ((status)); then
  echo "== failed: ${failed[*]}"
fi
exit $status
