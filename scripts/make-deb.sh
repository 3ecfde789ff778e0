#!/usr/bin/env bash
# Builds the tool and its libraries (Release, no tests) and makes the Debian package
# xapack_<version>_amd64.deb in the current folder.
#   scripts/make-deb.sh [BUILD_DIR]     default BUILD_DIR: build-deb
set -euo pipefail
out_dir=$PWD
cd "$(dirname "$0")/.."
build_dir=${1:-build-deb}
scripts/setup.sh "$build_dir" -DXAPACK_TESTS=OFF
(cd "$build_dir" && cpack -G DEB -B "$out_dir" >/dev/null)
rm -rf "$out_dir/_CPack_Packages"
ls "$out_dir"/xapack_*_amd64.deb
