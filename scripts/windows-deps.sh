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

# Source package, and the binary package whose version the Linux build uses, in build order.
PACKAGES=(
  zlib:zlib1g-dev
  libogg:libogg-dev
  libvorbis:libvorbis-dev
  flac:libflac-dev
  opus:libopus-dev
  opusfile:libopusfile-dev
  speex:libspeex-dev
  mpg123:libmpg123-dev
  lame:libmp3lame-dev
  libsndfile:libsndfile1-dev
  libopenmpt:libopenmpt-dev
  googletest:libgtest-dev
  libsoxr:libsoxr-dev
)
# What each package builds against; a package starts as soon as these are installed.
declare -A NEEDS=(
  [libvorbis]="libogg"
  [flac]="libogg"
  [opusfile]="libogg opus"
  [libsndfile]="flac libogg libvorbis opus mpg123 lame"
  [libopenmpt]="zlib mpg123 libogg libvorbis"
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

# --- one function per package: build_<package> SOURCE_TREE ---

# Debian's tarball drops zlib's Windows makefiles.
build_zlib() { build_zlib_files "$1"; }

build_libogg() { autotools_build "$1"; }

build_libvorbis() {
  autotools_build "$1" --disable-oggtest --disable-docs --disable-examples --with-ogg="$prefix"
}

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

build_opusfile() {
  autotools_build "$1" --disable-http --disable-examples --disable-doc
}

build_speex() { autotools_build "$1" --disable-binaries; }

build_mpg123() {
  autotools_build "$1" --enable-modules=no --with-audio=dummy --with-default-audio=dummy \
    --enable-network=no
}

build_lame() {
  autotools_build "$1" --disable-frontend --disable-gtktest
}

# MP3 needs both mpg123 and lame, as in Debian's Linux build.
build_libsndfile() {
  cmake_build "$1" -DCMAKE_C_FLAGS="-DFLAC__NO_DLL" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON \
    -DINSTALL_MANPAGES=OFF -DINSTALL_PKGCONFIG_MODULE=ON -DBUILD_REGTEST=OFF
}

# The optional decoders as in Debian's Linux build (zlib, mpg123, Ogg Vorbis); no players.
build_libopenmpt() {
  autotools_build "$1" --disable-openmpt123 --disable-examples --disable-tests \
    --disable-doxygen-doc --with-zlib --with-mpg123 --with-ogg --with-vorbis --with-vorbisfile \
    --without-portaudio --without-portaudiocpp --without-pulseaudio --without-sndfile \
    --without-flac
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
