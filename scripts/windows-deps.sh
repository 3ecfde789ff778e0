#!/usr/bin/env bash
# Builds the field libraries of the decoding library (and GoogleTest and libsoxr) as static
# i686 Windows libraries in one prefix, each from Debian 12's own source package of the version
# the Linux build uses. Prints the prefix on standard output; progress goes to standard error.
#   scripts/windows-deps.sh
# JOBS sets the parallel jobs of each package's build (default: nproc). The prefix is cached in
# .cache/windows-deps/<key>/, the key made of the package versions built, the scripts and the
# toolchain file, so a second run builds nothing. The sources come through scripts/debian-sources.sh.
set -euo pipefail

HOST=i686-w64-mingw32
DEPS_NAME=windows-deps
# shellcheck source=scripts/debian-sources.sh
source "$(dirname "$0")/debian-sources.sh"

# The field libraries, and GoogleTest and libsoxr.
PACKAGES=("${FIELD_PACKAGES[@]}"
  googletest:libgtest-dev
  libsoxr:libsoxr-dev
)

KEY_FILES=("$root/cmake/i686-w64-mingw32.cmake")

export CC=$HOST-gcc-posix CXX=$HOST-g++-posix AR=$HOST-ar RANLIB=$HOST-ranlib
export NM=$HOST-nm STRIP=$HOST-strip WINDRES=$HOST-windres RC=$HOST-windres

package_env() {
  CONFIGURE_ARGS=(--host=$HOST)
  CMAKE_ARGS=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake"
    -DXAPACK_WINDOWS_DEPS="$prefix")
  export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH= PKG_CONFIG_SYSROOT_DIR=
  export CPPFLAGS="-I$prefix/include"
  # SSE2 floating point, as on x86-64: the lossy decoders then round as the Linux build does
  # (x87's extended precision gives other last bits).
  export CFLAGS="-O2 -msse2 -mfpmath=sse" CXXFLAGS="-O2 -msse2 -mfpmath=sse"
  export LDFLAGS="-L$prefix/lib -static"
}

key_toolchain() {
  $CC --version | head -n 1
  $CXX --version | head -n 1
}

# --- the packages built otherwise than scripts/debian-sources.sh builds them, and the others ---

# flac turns on fortify and the stack protector on mingw, which need libssp; and every static
# user of libFLAC must see FLAC__NO_DLL, so its .pc file carries it.
build_flac() {
  autotools_build "$1" --disable-stack-smash-protection --disable-fortify-source \
    --disable-cpplibs --disable-programs --disable-examples --disable-doxygen-docs \
    --disable-thorough-tests --with-ogg="$prefix"
  sed -i -e 's/^Cflags: \(.*\)$/Cflags: \1 -DFLAC__NO_DLL/' "$prefix/lib/pkgconfig/flac.pc"
}

# opus adds -D_FORTIFY_SOURCE=2 unless the macro is already defined (both need libssp on mingw).
build_opus() {
  CPPFLAGS="$CPPFLAGS -D_FORTIFY_SOURCE=0" autotools_build "$1" --disable-stack-protector \
    --disable-doc --disable-extra-programs
}

build_mpg123() {
  autotools_build "$1" --enable-modules=no --with-audio=dummy --with-default-audio=dummy \
    --enable-network=no
}

# MP3 needs both mpg123 and lame, as in Debian's Linux build.
build_libsndfile() {
  cmake_build "$1" -DCMAKE_C_FLAGS="-DFLAC__NO_DLL" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON \
    -DINSTALL_MANPAGES=OFF -DINSTALL_PKGCONFIG_MODULE=ON -DBUILD_REGTEST=OFF
}

build_googletest() { cmake_build "$1" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON; }

# libsoxr installs a soxr.pc only on Unix; the Windows build writes its own.
build_libsoxr() {
  cmake_build "$1" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF \
    -DWITH_LSR_BINDINGS=OFF -DBUILD_LSR_TESTS=OFF
  if [[ ! -f $prefix/lib/pkgconfig/soxr.pc ]]; then
    mkdir -p "$prefix/lib/pkgconfig"
    cat >"$prefix/lib/pkgconfig/soxr.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: soxr
Description: High quality, one-dimensional sample-rate conversion library
Version: ${2%%-*}
Libs: -L\${libdir} -lsoxr
Cflags: -I\${includedir}
EOF
  fi
}

main() {
  command -v "$CC" >/dev/null || die "$CC is missing (package gcc-mingw-w64-i686-posix)"
  deps_main
}

main "$@"
