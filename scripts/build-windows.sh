#!/usr/bin/env bash
# Builds the 32-bit Windows program on Debian 12 (as root on a fresh machine: it installs what
# it needs): the field libraries from Debian's sources (cached, see scripts/windows-deps.sh),
# then build-windows/bin/xapack.exe, audiere.dll and IMAMgr.dll, then
# dist/xapack-<version>-win32.zip with a README.txt, xapack's licence and the licence of every
# library linked in.
#   scripts/build-windows.sh [--deps-only | --package BIN_DIR ZIP] [CMAKE_ARGUMENTS...]
# --deps-only stops after the libraries and prints their prefix; --package packs the program
# files of BIN_DIR into ZIP as the build packs its own (a test relinks and compares). JOBS sets the parallel jobs of
# the libraries' builds (default: nproc).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix wine wine32:i386 zip dpkg-dev pkg-config
  cmake ninja-build
)
BUILD_DIR=build-windows
PROGRAM_FILES=(xapack.exe xaunpack.exe audiere.dll IMAMgr.dll)
# Source packages linked into the three files: the decoding library's field libraries and what
# they pull in, and libsoxr, /convert's resampler in xapack.exe (GoogleTest is built too, but
# only the tests use it).
LINKED_SOURCES=(zlib libogg libvorbis flac opus opusfile speex mpg123 lame libsndfile libopenmpt
  libsoxr)
# The runtimes linked statically into every file, by the Debian package that ships them.
RUNTIME_PACKAGES=(gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix mingw-w64-i686-dev)

log() { echo "build-windows: $*" >&2; }
die() {
  log "$*"
  exit 1
}

installed() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null || true)
  [[ $status == ii* ]]
}

install_packages() {
  local missing=() package
  for package in "${PACKAGES[@]}"; do
    installed "$package" || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  [[ $(id -u) -eq 0 ]] || die "missing packages (install them as root): ${missing[*]}"
  # wine32 is an i386 package.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    log "adding the i386 architecture"
    dpkg --add-architecture i386
  fi
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

project_version() {
  sed -n 's/^project(xapack VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
}

build_program() {
  local prefix=$1
  shift
  # pkg-config results stay in CMake's cache: other libraries need a fresh configure.
  local marker=$BUILD_DIR/windows-deps-prefix
  if [[ -f $BUILD_DIR/CMakeCache.txt && $(cat "$marker" 2>/dev/null) != "$prefix" ]]; then
    log "configuring $BUILD_DIR afresh for the libraries in $prefix"
    rm -f "$BUILD_DIR/CMakeCache.txt"
  fi
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake \
    -DXAPACK_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  echo "$prefix" >"$marker"
  cmake --build "$BUILD_DIR"
  local file
  for file in "${PROGRAM_FILES[@]}"; do
    [[ -f $BUILD_DIR/bin/$file ]] || die "the build left no $BUILD_DIR/bin/$file"
  done
}

# Licence texts of the runtimes, with where they came from.
record_runtime_licences() {
  local to=$1 package source
  for package in "${RUNTIME_PACKAGES[@]}"; do
    mkdir -p "$to/$package"
    cp "/usr/share/doc/$package/copyright" "$to/$package/copyright"
    source=$(dpkg-query -W -f='${source:Package}, version ${source:Version}' "$package")
    printf 'Linked from the Debian 12 package %s (source package %s).\n' "$package" "$source" \
      >"$to/$package/SOURCE"
  done
}

# make_zip PREFIX BIN_DIR ZIP: the program files of BIN_DIR, the README and the licences.
make_zip() {
  local prefix=$1 bin=$2 zip=$3 version name package stage file
  version=$(project_version)
  [[ -n $version ]] || die "no version in the project() line of CMakeLists.txt"
  name=xapack-$version-win32
  package=$(mktemp -d)
  stage=$package/$name
  mkdir -p "$stage/licenses" "$(dirname "$zip")"
  for file in "${PROGRAM_FILES[@]}"; do cp "$bin/$file" "$stage/"; done
  bash scripts/windows-readme.sh >"$stage/README.txt"
  mkdir -p "$stage/licenses/xapack"
  cp LICENSE "$stage/licenses/xapack/LICENSE"
  for file in "${LINKED_SOURCES[@]}"; do
    cp -r "$prefix/share/licenses/$file" "$stage/licenses/"
  done
  record_runtime_licences "$stage/licenses"
  # The same sources give the same zip: every date is the last commit's.
  local stamp
  stamp=$(git log -1 --format=%cd --date=format:%Y%m%d%H%M.%S 2>/dev/null || echo 200001010000)
  find "$stage" -exec touch -h -t "$stamp" {} +
  zip=$(realpath -m "$zip")
  rm -f "$zip"
  (cd "$package" && LC_ALL=C find "$name" | LC_ALL=C sort | zip -q -X -@ "$zip")
  rm -rf "$package"
  log "wrote $zip"
}

main() {
  local deps_only=0 package_only=()
  if [[ ${1:-} == --deps-only ]]; then
    deps_only=1
    shift
  elif [[ ${1:-} == --package ]]; then
    (($# == 3)) || die "usage: scripts/build-windows.sh --package BIN_DIR ZIP"
    package_only=("$2" "$3")
    shift 3
  fi
  install_packages
  local prefix
  prefix=$(bash scripts/windows-deps.sh)
  if ((deps_only)); then
    echo "$prefix"
    return
  fi
  if ((${#package_only[@]})); then
    make_zip "$prefix" "${package_only[@]}"
    return
  fi
  build_program "$prefix" "$@"
  make_zip "$prefix" "$BUILD_DIR/bin" "dist/xapack-$(project_version)-win32.zip"
}

main "$@"
