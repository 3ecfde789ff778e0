# Sourced by the conversion benchmarks: ROOT is the repository, BUILD the build folder (the
# script's first argument, default build-bench), BIN its bin/; the tool and both libraries are
# built in Release when BUILD has no xapack yet.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=$(realpath -m "${1:-$ROOT/build-bench}")
BIN=$BUILD/bin
if [[ ! -x $BIN/xapack ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DXAPACK_TESTS=OFF >/dev/null
  cmake --build "$BUILD" --target xapack audiere imamgr >/dev/null
fi
