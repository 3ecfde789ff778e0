#!/usr/bin/env bash
# Builds the field libraries of the decoding library for the fuzz targets: static libraries
# from Debian 12's own source packages, of the versions the Linux build uses, compiled with
# clang for libFuzzer's coverage and with AddressSanitizer and UndefinedBehaviorSanitizer,
# frame pointers and debug information, so the fuzzer steers by the decoders' own branches and
# the sanitizers check their code. Prints the prefix on standard output (for
# -DXAPACK_FUZZ_DEPS=); progress goes to standard error. The tool and its other tests keep
# Debian's shared libraries.
#   scripts/fuzz-deps.sh
# JOBS sets the parallel jobs of each package's build (default: nproc). The prefix is cached in
# .cache/fuzz-deps/<key>/, the key made of the package versions built, the scripts and the
# compilers, so a second run builds nothing. The sources come through scripts/debian-sources.sh.
set -euo pipefail

DEPS_NAME=fuzz-deps
# shellcheck source=scripts/debian-sources.sh
source "$(dirname "$0")/debian-sources.sh"

PACKAGES=("${FIELD_PACKAGES[@]}")
KEY_FILES=()

# The fuzz targets' own sanitizers. UndefinedBehaviorSanitizer's checks stay recoverable here,
# so that a report the targets know for harmless can be suppressed by its function
# (tests/fuzz/ubsan_suppressions.txt); the targets stop at any other (halt_on_error). -O1 as
# the decoders' OSS-Fuzz builds use.
SANITIZE="-fsanitize=fuzzer-no-link,address,undefined"
FLAGS="-O1 -g -fno-omit-frame-pointer $SANITIZE"
export CC=clang CXX=clang++ AR=ar RANLIB=ranlib

package_env() {
  CONFIGURE_ARGS=()
  CMAKE_ARGS=(-DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_PREFIX_PATH="$prefix"
    -DCMAKE_FIND_PACKAGE_PREFER_CONFIG=OFF -DCMAKE_BUILD_TYPE=None)
  export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH= PKG_CONFIG_SYSROOT_DIR=
  # configure links its tests against the static libraries already built: with everything
  # they depend on.
  export PKG_CONFIG="pkg-config --static"
  export CPPFLAGS="-I$prefix/include"
  export CFLAGS="$FLAGS" CXXFLAGS="$FLAGS"
  export LDFLAGS="-L$prefix/lib -fsanitize=address,undefined"
  # configure's test programs run under the sanitizers too; their leaks are no failure.
  export ASAN_OPTIONS=detect_leaks=0
}

key_toolchain() {
  $CC --version | head -n 1
  $CXX --version | head -n 1
  echo "$FLAGS"
}

# --- the packages built otherwise than scripts/debian-sources.sh builds them ---

build_flac() {
  autotools_build "$1" --disable-cpplibs --disable-programs --disable-examples \
    --disable-doxygen-docs --disable-thorough-tests --with-ogg="$prefix"
}

build_opus() { autotools_build "$1" --disable-doc --disable-extra-programs; }

# The generic C decoders: the assembly ones would be invisible to the instrumentation.
build_mpg123() {
  autotools_build "$1" --with-cpu=generic_fpu --enable-modules=no --with-audio=dummy \
    --with-default-audio=dummy --enable-network=no
}

build_libsndfile() {
  cmake_build "$1" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DENABLE_CPACK=OFF -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON -DINSTALL_MANPAGES=OFF \
    -DINSTALL_PKGCONFIG_MODULE=ON -DBUILD_REGTEST=OFF
}

main() {
  command -v clang >/dev/null || die "clang is missing (package clang)"
  deps_main
}

main "$@"
