#!/usr/bin/env bash
# The Debian package: cpack makes it from the build, apt-get installs it on this machine from
# the file alone (with no package sources, so nothing is fetched: every dependency must be
# installed already), /usr/bin/xapack converts a file, and removing it leaves nothing behind.
# Exits 77 (skipped) when not root or when a package of that name is installed already.
set -euo pipefail
build_dir=$1
[[ $(id -u) -eq 0 ]] || { echo "not root: skipped"; exit 77; }
if dpkg-query -W -f='${db:Status-Abbrev}' xapack 2>/dev/null | grep -q '^ii'; then
  echo "a package xapack is installed already: skipped"
  exit 77
fi
work=$(mktemp -d)
installed=0
cleanup() {
  if ((installed)); then
    apt-get purge -y -qq -o DPkg::Lock::Timeout=120 xapack >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

(cd "$build_dir" && cpack -G DEB -B "$work" >/dev/null)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
deb=$work/xapack_${version}_amd64.deb
[[ -f $deb ]] || { echo "no $deb"; ls "$work"; exit 1; }

contents=$(dpkg-deb -c "$deb")
for path in ./usr/lib/xapack/xapack ./usr/lib/xapack/xaunpack ./usr/lib/xapack/libaudiere.so \
  ./usr/lib/xapack/libIMAMgr.so ./usr/share/man/man1/xapack.1 ./usr/share/man/man1/xaunpack.1 \
  ./usr/share/doc/xapack/copyright; do
  grep -q " $path\$" <<<"$contents" || { echo "not in the package: $path"; exit 1; }
done
for tool in xapack xaunpack; do
  grep -q " ./usr/bin/$tool -> ../lib/xapack/$tool\$" <<<"$contents" ||
    { echo "no link /usr/bin/$tool"; exit 1; }
done
# The package depends on exactly the run-time packages that the README lists.
depends=$(dpkg-deb -f "$deb" Depends | sed -e 's/ ([^)]*)//g' -e 's/, /\n/g' | sort)
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build_dir/CMakeCache.txt")
listed=$(sed -n '/^An installed copy needs these run-time packages/,/^$/p' "$source_dir/README.md" |
  grep -oE '`lib[a-z0-9.+-]+`' | tr -d '`' | sort)
[[ $depends == "$listed" ]] || { echo "Depends:"; echo "$depends"; echo "README:"; echo "$listed"; exit 1; }

export DEBIAN_FRONTEND=noninteractive
installed=1
# No sources and no cache files: apt-get sees only what is installed and the package file.
offline=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=/nonexistent
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o DPkg::Lock::Timeout=120)
apt-get install -y -qq "${offline[@]}" "$deb" >/dev/null
[[ $(readlink -f /usr/bin/xapack) == /usr/lib/xapack/xapack ]] || { echo "bad link"; exit 1; }

# A second of stereo silence, converted through the installed copy.
cd "$work"
printf 'RIFF\x24\xb1\x02\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00data\x00\xb1\x02\x00' >in.wav
head -c 176400 /dev/zero >>in.wav
/usr/bin/xapack out.xa in.wav /compress >log.txt
[[ $(tail -n 1 log.txt) == "Track #0: Writing" ]] || { cat log.txt; exit 1; }
[[ $(head -c 4 out.xa | od -An -tx1 | tr -d ' ') == 65347892 ]] || { echo "not an XA file"; exit 1; }
/usr/bin/xaunpack out.xa back.wav >/dev/null || { echo "xaunpack did not read it back"; exit 1; }
man -w xapack >/dev/null || { echo "man does not find xapack(1)"; exit 1; }

apt-get purge -y -qq "${offline[@]}" xapack >/dev/null
installed=0
for path in /usr/bin/xapack /usr/bin/xaunpack /usr/lib/xapack /usr/share/man/man1/xapack.1; do
  [[ ! -e $path && ! -L $path ]] || { echo "left behind: $path"; exit 1; }
done
# Purged: dpkg keeps no record of it either.
if dpkg-query -W xapack >/dev/null 2>&1; then
  echo "dpkg still knows xapack: $(dpkg-query -W -f='${db:Status-Abbrev}' xapack)"
  exit 1
fi
