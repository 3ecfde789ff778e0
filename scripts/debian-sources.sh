# Sourced by the scripts that build Debian 12's source packages into a cached prefix
# (scripts/windows-deps.sh, scripts/fuzz-deps.sh): fetching and checking the sources, building
# the packages side by side, and the prefix's cache. Not run by itself.
#
# The sourcing script sets, before calling deps_main:
#   DEPS_NAME        its name, for the log and the cache folder .cache/<DEPS_NAME>/<key>/
#   PACKAGES         "source:binary" pairs in build order (binary: the Linux build's package),
#                    FIELD_PACKAGES and more; NEEDS says what each builds against
#   CONFIGURE_ARGS   arguments every shipped configure script gets besides prefix and static
#   CMAKE_ARGS       arguments every CMake build gets besides prefix and static
#   KEY_FILES        files besides both scripts whose content decides the build
# and defines build_<package> SOURCE_TREE VERSION for each package this file does not build
# (or builds otherwise than the script needs), package_env (the build
# environment, run in the subshell of each package's build) and key_toolchain (prints the
# compilers' versions and flags, for the cache key). The sources and the apt state behind them
# are shared by every such script in .cache/debian-sources/.
# shellcheck shell=bash

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The decoding library's field libraries and what they pull in (zlib for libopenmpt, lame for
# libsndfile's MP3, as in Debian's builds): source package, and the binary package whose version
# the Linux build uses, in build order.
FIELD_PACKAGES=(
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
)
# What each package builds against; a package starts as soon as these are installed.
declare -A NEEDS=(
  [libvorbis]="libogg"
  [flac]="libogg"
  [opusfile]="libogg opus"
  [libsndfile]="flac libogg libvorbis opus mpg123 lame"
  [libopenmpt]="zlib mpg123 libogg libvorbis"
)
JOBS=${JOBS:-$(nproc)}
cache=$root/.cache/$DEPS_NAME
sources=$root/.cache/debian-sources
apt_state=$sources/apt

log() { echo "$DEPS_NAME: $*" >&2; }
die() {
  log "$*"
  exit 1
}

# --- apt state of our own: the machine's sources with deb-src added, its own lists and cache ---

apt_options() {
  printf '%s\n' \
    -o "Dir::Etc::SourceList=$apt_state/etc/sources.list" \
    -o "Dir::Etc::SourceParts=$apt_state/etc/sources.list.d" \
    -o "Dir::State::Lists=$apt_state/lists" \
    -o "Dir::Cache=$apt_state/cache" \
    -o "APT::Sandbox::User=root" \
    -o "Acquire::Languages=none"
}

# Turns every deb entry of the system's sources (one-line or deb822 form) into deb plus deb-src.
write_apt_sources() {
  mkdir -p "$apt_state/etc/sources.list.d" "$apt_state/lists/partial" \
    "$apt_state/cache/archives/partial"
  local list=$apt_state/etc/sources.list
  : >"$list"
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >>"$list"
    grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list >>"$list" || true
  fi
  rm -f "$apt_state/etc/sources.list.d/"*
  local file
  for file in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    case $file in
    *.sources)
      sed -e 's/^Types:.*\bdeb\b.*/Types: deb deb-src/' "$file" \
        >"$apt_state/etc/sources.list.d/${file##*/}"
      ;;
    *.list)
      sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >>"$list"
      grep -E '^[[:space:]]*deb[[:space:]]' "$file" >>"$list" || true
      ;;
    esac
  done
}

apt_update() {
  write_apt_sources
  log "reading the package lists (deb-src) into $apt_state"
  mapfile -t options < <(apt_options)
  apt-get "${options[@]}" update -qq >&2
}

have_lists() {
  [[ -d $apt_state/lists ]] && compgen -G "$apt_state/lists/*Sources*" >/dev/null
}

# "source version" of the Linux build's package: the installed one, else apt's candidate.
linux_source_version() {
  local binary=$1 status fields
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$binary" 2>/dev/null || true)
  if [[ $status == ii* ]]; then
    dpkg-query -W -f='${source:Package} ${source:Version}\n' "$binary"
    return
  fi
  have_lists || apt_update
  mapfile -t options < <(apt_options)
  fields=$(apt-cache "${options[@]}" show --no-all-versions "$binary" 2>/dev/null |
    awk '/^Package:/ { p = $2 } /^Source:/ { s = $2; v = $3 } /^Version:/ { b = $2 }
         END { gsub(/[()]/, "", v); if (s == "") s = p; if (v == "") v = b; print s, v }')
  [[ -n $fields && $fields != " " ]] || die "no package $binary in the package lists"
  echo "$fields"
}

# --- sources ---

# Unpacks the source package into $sources/src/<package>_<version>/ (version: the one asked
# for); dpkg-source checks every file against the .dsc's checksums. The version really
# unpacked is in its file fetched-version. A tree unpacked from an older version than asked is
# fetched again on every run, so it is replaced as soon as the asked version can be fetched.
fetch_source() {
  local package=$1 version=$2 dir=$sources/src/${1}_${2#*:}
  if [[ -f $dir/.unpacked ]]; then
    [[ $(cat "$dir/fetched-version") == "$version" ]] && return
    log "$package: retrying $version (built from $(cat "$dir/fetched-version") so far)"
    local retry=$dir.retry
    rm -rf "$retry"
    mkdir -p "$retry"
    have_lists || apt_update
    mapfile -t options < <(apt_options)
    if apt_source "$retry" "$package" "$version" || { [[ $package == mpg123 ]] &&
      (unpack_without_signature "$retry") 2>/dev/null; }; then
      rm -rf "$dir"
      mv "$retry" "$dir"
      finish_unpack "$dir" "$version"
    else
      rm -rf "$retry"
    fi
    return
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  have_lists || apt_update
  mapfile -t options < <(apt_options)
  log "fetching $package $version"
  local fetched=$version
  if apt_source "$dir" "$package" "$version"; then
    :
  elif [[ $package == mpg123 ]]; then
    unpack_without_signature "$dir"
  else
    # A security update's source can be missing from the mirror that serves its binaries: take
    # the newest older version that can be fetched, and say so (also in the licence record).
    local older
    for older in $(older_source_versions "$package" "$version"); do
      rm -rf "${dir:?}"/*
      if apt_source "$dir" "$package" "$older"; then
        fetched=$older
        break
      fi
    done
    [[ $fetched != "$version" ]] || {
      cat "$dir/source.log" >&2
      die "cannot fetch the source of $package $version"
    }
    log "WARNING: $package $version cannot be fetched; building $fetched instead"
  fi
  finish_unpack "$dir" "$fetched"
}

finish_unpack() {
  local dir=$1 fetched=$2 tree
  echo "$fetched" >"$dir/fetched-version"
  tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [[ -n $tree ]] || die "${dir##*/}: no source tree unpacked"
  mv "$tree" "$dir/tree"
  touch "$dir/.unpacked"
}

apt_source() {
  local dir=$1 package=$2 version=$3
  (cd "$dir" && apt-get "${options[@]}" source -qq "$package=$version" >source.log 2>&1)
}

# Versions of the source package below VERSION that the lists know, newest first.
older_source_versions() {
  local package=$1 version=$2 candidate
  apt-cache "${options[@]}" showsrc "$package" | awk '/^Version:/ { print $2 }' | sort -u |
    while read -r candidate; do
      dpkg --compare-versions "$candidate" lt "$version" && echo "$candidate"
    done | sort -r -V
}

# mpg123's .dsc names the upstream signature file, which the archive does not serve: apt fetches
# the tarballs and then stops. Check them against the .dsc's SHA-256 sums and unpack by hand.
unpack_without_signature() {
  local dir=$1 dsc
  dsc=$(compgen -G "$dir/*.dsc" | head -n 1) || die "no .dsc in $dir"
  (
    cd "$dir"
    awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $3 !~ /\.asc$/ { print $1 "  " $3 }' \
      "$dsc" >sha256sums
    [[ -s sha256sums ]] || die "no checksums in $dsc"
    sha256sum --quiet -c sha256sums >&2 || die "checksum mismatch in $dir"
    local orig debian
    orig=$(awk '{ print $2 }' sha256sums | grep '\.orig\.tar\.')
    debian=$(awk '{ print $2 }' sha256sums | grep '\.debian\.tar\.')
    mkdir unpack
    tar -xf "$orig" -C unpack
    local tree
    tree=$(find unpack -mindepth 1 -maxdepth 1 -type d)
    tar -xf "$debian" -C "$tree"
    local patch
    if [[ -f $tree/debian/patches/series ]]; then
      grep -v -E '^[[:space:]]*(#|$)' "$tree/debian/patches/series" | while read -r patch _; do
        patch -d "$tree" -p1 -s -N <"$tree/debian/patches/$patch" >&2
      done
    fi
    mv "$tree" ./"${tree##*/}"
    rmdir unpack
  )
}

# The version that was unpacked for the one asked.
fetched_version() {
  cat "$sources/src/${1}_${VERSION[$1]#*:}/fetched-version"
}

# Debian's copyright file and the upstream licence files, with where the source came from.
record_licence() {
  local package=$1 version=$2 src=$3 to=$prefix/share/licenses/$1 file
  mkdir -p "$to"
  cp "$src/debian/copyright" "$to/copyright"
  for file in "$src"/COPYING* "$src"/LICENSE* "$src"/LICENCE* "$src"/LGPL* "$src"/GPL*; do
    [[ -f $file ]] && cp "$file" "$to/"
  done
  printf 'Built from the Debian 12 source package %s, version %s.\n' "$package" "$version" \
    >"$to/SOURCE"
}

# --- build helpers ---

# Debian's patches leave some Makefile.am or configure.ac newer than what was generated from
# them, and make would then call automake. The shipped generated files are what we build from:
# date them after their inputs.
keep_generated_files() {
  find . -exec touch -h -d '2000-01-01 00:00:00' {} +
  find . -name aclocal.m4 -exec touch -d '2000-01-01 00:00:01' {} +
  find . \( -name configure -o -name Makefile.in -o -name 'config.h.in' \) \
    -exec touch -d '2000-01-01 00:00:02' {} +
}

# Shipped configure script, static only.
autotools_build() {
  local src=$1
  shift
  (
    cd "$src"
    keep_generated_files
    ./configure "${CONFIGURE_ARGS[@]}" --prefix="$prefix" --enable-static --disable-shared \
      --disable-dependency-tracking "$@"
    make -j"$JOBS"
    make install
  )
}

cmake_build() {
  local src=$1
  shift
  cmake -S "$src" -B "$src/build-$DEPS_NAME" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    "${CMAKE_ARGS[@]}" -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$src/build-$DEPS_NAME" -j "$JOBS"
  cmake --install "$src/build-$DEPS_NAME"
}

# --- the builds of the field libraries that are the same for every prefix; a script defines
# build_<package> again where its platform needs more ---

# zlib's handful of C files into libz.a, with a zlib.pc (Debian's tarball keeps no makefile that
# serves every platform).
build_zlib() {
  local src=$1 obj=$1/build-$DEPS_NAME file
  mkdir -p "$obj" "$prefix/lib/pkgconfig" "$prefix/include"
  for file in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast \
    inflate inftrees trees uncompr zutil; do
    # shellcheck disable=SC2086
    $CC $CPPFLAGS $CFLAGS -c "$src/$file.c" -o "$obj/$file.o" &
  done
  wait
  $AR rcs "$prefix/lib/libz.a" "$obj"/*.o
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
  local version
  version=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$src/zlib.h")
  cat >"$prefix/lib/pkgconfig/zlib.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library
Version: $version
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
PC
}

build_libogg() { autotools_build "$1"; }

build_libvorbis() {
  autotools_build "$1" --disable-oggtest --disable-docs --disable-examples --with-ogg="$prefix"
}

build_opusfile() {
  autotools_build "$1" --disable-http --disable-examples --disable-doc
}

build_speex() { autotools_build "$1" --disable-binaries; }

build_lame() { autotools_build "$1" --disable-frontend --disable-gtktest; }

# The optional decoders as in Debian's Linux build (zlib, mpg123, Ogg Vorbis); no players.
build_libopenmpt() {
  autotools_build "$1" --disable-openmpt123 --disable-examples --disable-tests \
    --disable-doxygen-doc --with-zlib --with-mpg123 --with-ogg --with-vorbis --with-vorbisfile \
    --without-portaudio --without-portaudiocpp --without-pulseaudio --without-sndfile \
    --without-flac
}

# --- driver ---

declare -A VERSION
resolve_versions() {
  local entry package binary found version
  for entry in "${PACKAGES[@]}"; do
    package=${entry%%:*} binary=${entry#*:}
    read -r found version < <(linux_source_version "$binary")
    [[ $found == "$package" ]] || die "$binary comes from $found, not $package"
    VERSION[$package]=$version
  done
}

# "package version" lines of what is built: the versions unpacked, which can be older than the
# ones asked for.
built_versions() {
  local entry
  for entry in "${PACKAGES[@]}"; do echo "${entry%%:*} $(fetched_version "${entry%%:*}")"; done
}

# The .pc files name the prefix relative to themselves, so the checkout can move; libtool's
# .la files hold absolute paths and nothing here needs them.
make_relocatable() {
  find "$prefix/lib" -name '*.la' -delete
  local pc
  for pc in "$prefix"/lib/pkgconfig/*.pc; do
    sed -i -e "s|$prefix|\${pcfiledir}/../..|g" "$pc"
  done
}

cache_key() {
  {
    built_versions
    sha256sum "${BASH_SOURCE[0]}" "$0" "${KEY_FILES[@]}" | cut -d' ' -f1
    key_toolchain
  } | sha256sum | cut -c1-16
}

# Builds one package in a fresh copy of its tree, with its output in a log of its own.
build_package() {
  local package=$1 version work=$work_root/$1
  local logfile=$work_root/$1.log start=$SECONDS
  version=$(fetched_version "$package")
  rm -rf "$work"
  cp -a "$sources/src/${package}_${VERSION[$package]#*:}/tree" "$work"
  # In the background, so that set -e holds inside (a condition would switch it off).
  (
    package_env
    "build_${package//-/_}" "$work" "$version"
  ) >"$logfile" 2>&1 &
  if ! wait $!; then
    tail -n 40 "$logfile" >&2
    log "$package failed; whole log: $logfile"
    return 1
  fi
  [[ $version == "${VERSION[$package]}" ]] ||
    log "WARNING: $package is built from $version, not ${VERSION[$package]}"
  record_licence "$package" "$version" "$work"
  log "$package $version built in $((SECONDS - start)) s"
}

# Runs the packages side by side, each once everything it needs is installed.
build_all() {
  local -A state=() running=()
  local entry package need ready pid left=${#PACKAGES[@]}
  while ((left)); do
    for entry in "${PACKAGES[@]}"; do
      package=${entry%%:*}
      [[ -z ${state[$package]:-} ]] || continue
      ready=1
      for need in ${NEEDS[$package]:-}; do
        [[ ${state[$need]:-} == done ]] || ready=0
      done
      ((ready)) || continue
      build_package "$package" &
      running[$!]=$package
      state[$package]=running
    done
    if ! wait -n -p pid "${!running[@]}"; then
      wait
      die "the build failed"
    fi
    state[${running[$pid]}]=done
    unset "running[$pid]"
    left=$((left - 1))
  done
}

# Prints the prefix on standard output, building it first unless the cache holds it.
deps_main() {
  cd "$root"
  # One build of the cache at a time; a second run waits and then finds it built.
  mkdir -p "$cache" "$sources"
  exec 9>"$cache/.lock"
  flock 9
  resolve_versions
  local entry start=$SECONDS
  # The sources are shared: one fetch at a time.
  exec 8>"$sources/.lock"
  flock 8
  for entry in "${PACKAGES[@]}"; do
    fetch_source "${entry%%:*}" "${VERSION[${entry%%:*}]}"
  done
  exec 8>&-
  local key
  key=$(cache_key)
  prefix=$cache/$key
  if [[ -f $prefix/.complete ]]; then
    log "cached: $prefix"
    echo "$prefix"
    return
  fi
  log "sources ready in $((SECONDS - start)) s; building with $JOBS jobs per package"
  rm -rf "$prefix"
  work_root=$cache/work-$key
  rm -rf "$work_root"
  mkdir -p "$prefix" "$work_root"
  build_all
  make_relocatable
  built_versions >"$prefix/versions"
  rm -rf "$work_root"
  # Work folders of failed builds are stale. Other keys' prefixes stay (a few MB each): another
  # checkout sharing the cache may still build with them.
  find "$cache" -mindepth 1 -maxdepth 1 -type d -name 'work-*' ! -name "work-$key" -exec rm -rf {} +
  touch "$prefix/.complete"
  log "built in $((SECONDS - start)) s: $prefix"
  echo "$prefix"
}
