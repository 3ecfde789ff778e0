#!/usr/bin/env bash
# Builds and runs every test: the Windows program cross-built and tested under Wine, g++ Release
# with warnings as errors (with the tests that run the Windows program beside the Linux one), and
# clang with AddressSanitizer and UndefinedBehaviorSanitizer. Prints ctest's summary for each.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

status=0
run_suite() {
  local name=$1 dir=$2
  shift 2
  echo "== $name: building"
  "$@"
  echo "== $name: testing"
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600; then
    status=1
  fi
}

run_suite "Windows under Wine" build-windows \
  scripts/build-windows.sh -DXAPACK_TESTS=ON -DXAPACK_WERROR=ON
run_suite "g++ Release -Werror" build-test-gcc \
  env CC=gcc CXX=g++ scripts/setup.sh build-test-gcc -DXAPACK_WERROR=ON -DXAPACK_BENCH=ON \
  -DXAPACK_WINDOWS_BUILD="$PWD/build-windows"
run_suite "clang ASan+UBSan" build-test-asan \
  env CC=clang CXX=clang++ scripts/setup.sh build-test-asan -DXAPACK_WERROR=ON \
  -DXAPACK_SANITIZE=ON -DXAPACK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo

exit $status
