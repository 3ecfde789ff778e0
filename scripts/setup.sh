#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need (Debian 12, as root), then
# configures and builds.
#   scripts/setup.sh [BUILD_DIR [CMAKE_ARGUMENTS...]]     default BUILD_DIR: build
# CC and CXX choose the compiler, as usual for CMake.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  # decoding library
  libsndfile1-dev libmpg123-dev libvorbis-dev libopusfile-dev libopus-dev libopenmpt-dev
  libspeex-dev libspeexdsp-dev libogg-dev libflac-dev libmp3lame-dev
  # the tool's resampler (/convert)
  libsoxr-dev
  # tests and benchmarks
  libgtest-dev libbenchmark-dev ffmpeg sox valgrind util-linux time python3 bc hyperfine
  # the locale sources the decimal separator tests compile with localedef
  locales
  # the formats' own decoders, against which damaged inputs are checked
  flac vorbis-tools opus-tools mpg123 speex
)

missing=()
for package in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
  [[ $status == ii* ]] || missing+=("$package")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages (install them as root): ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build_dir=${1:-build}
shift || true
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build_dir"
