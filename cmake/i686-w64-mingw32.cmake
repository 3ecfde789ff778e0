# Cross-build for 32-bit Windows with Debian's mingw-w64 (POSIX thread model, so std::thread
# works and libopenmpt is thread-safe). XAPACK_WINDOWS_DEPS is the prefix that
# scripts/windows-deps.sh builds: the only place where libraries and .pc files are looked up
# besides the mingw sysroot, so nothing of the Linux system leaks in.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(XAPACK_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${XAPACK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${XAPACK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${XAPACK_MINGW_TRIPLET}-windres)
# SSE2 floating point, as on x86-64 (every processor that runs a supported Windows has it), so
# that float arithmetic rounds as in the Linux build.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_AR ${XAPACK_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${XAPACK_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
# Tests and test discovery run the programs under Wine, without its debug chatter.
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all wine)

# Try-compile projects get a fresh cache: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES XAPACK_WINDOWS_DEPS)
if(NOT XAPACK_WINDOWS_DEPS AND DEFINED ENV{XAPACK_WINDOWS_DEPS})
  set(XAPACK_WINDOWS_DEPS $ENV{XAPACK_WINDOWS_DEPS})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${XAPACK_MINGW_TRIPLET})
if(XAPACK_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${XAPACK_WINDOWS_DEPS})
  # pkg-config sees the prefix's .pc files and nothing else.
  set(ENV{PKG_CONFIG_LIBDIR} ${XAPACK_WINDOWS_DEPS}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
# pkg_check_modules gives the static link line: every library's private needs come along.
set(PKG_CONFIG_ARGN --static)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only: the program is three files, nothing else at run time.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
