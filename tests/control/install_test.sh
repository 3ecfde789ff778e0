#!/usr/bin/env bash
# cmake --install puts the tool and its libraries side by side, and the link in bin/ finds them.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for file in lib/xapack/xapack lib/xapack/libaudiere.so lib/xapack/libIMAMgr.so; do
  [[ -f $prefix/$file ]] || { echo "missing $file"; exit 1; }
done
[[ -L $prefix/bin/xapack ]] || { echo "bin/xapack is not a symbolic link"; exit 1; }
cd "$prefix"
first_line=$("$prefix/bin/xapack" | head -n 1)
expected="Usage: xapack <XAFile> <InFile0> [<InFile1>] [/compress] [/parallel]"
[[ $first_line == "$expected" ]] || { echo "got: $first_line"; exit 1; }
