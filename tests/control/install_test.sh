#!/usr/bin/env bash
# cmake --install puts the tool and its libraries side by side, the link in bin/ finds them, the
# copyright file is Debian's form of LICENSE, and the manual page is where man looks and formats
# without a warning.
set -euo pipefail
build_dir=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for file in lib/xapack/xapack lib/xapack/xaunpack lib/xapack/libaudiere.so \
            lib/xapack/libIMAMgr.so share/man/man1/xapack.1 share/man/man1/xaunpack.1; do
  [[ -f $prefix/$file ]] || { echo "missing $file"; exit 1; }
done
for tool in xapack xaunpack; do
  [[ -L $prefix/bin/$tool ]] || { echo "bin/$tool is not a symbolic link"; exit 1; }
done
# The licence in Debian's machine-readable copyright form: the format line, and LICENSE's
# notice and text under "License: MIT".
copyright=$prefix/share/doc/xapack/copyright
[[ -f $copyright ]] || { echo "missing share/doc/xapack/copyright"; exit 1; }
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build_dir/CMakeCache.txt")
[[ $(head -n 1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  { echo "copyright: no format line"; exit 1; }
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")" "$copyright" ||
  { echo "copyright: not LICENSE's notice"; exit 1; }
diff <(sed -n '/^License: MIT$/,$p' "$copyright" | tail -n +2 | sed -e 's/^ //' -e 's/^\.$//') \
  <(sed -n '/^Permission/,$p' "$source_dir/LICENSE") >/dev/null ||
  { echo "copyright: the licence text is not LICENSE's"; exit 1; }
for library in libsndfile mpg123 libsoxr; do
  tr -s ' \n' ' ' <"$copyright" | grep -q " $library (LGPL" ||
    { echo "copyright: does not name $library"; exit 1; }
done
cd "$prefix"
# Read whole: a reader that stops early makes the tool's next line a failed write.
output=$("$prefix/bin/xapack")
first_line=${output%%$'\n'*}
expected="Usage: xapack <XAFile> <InFile0> [<InFile1>] [/compress] [/parallel]"
[[ $first_line == "$expected" ]] || { echo "got: $first_line"; exit 1; }
output=$("$prefix/bin/xaunpack")
first_line=${output%%$'\n'*}
expected="Usage: xaunpack <XAFile> [<OutFile0> [<OutFile1>]] [/adpcm]"
[[ $first_line == "$expected" ]] || { echo "got: $first_line"; exit 1; }
# Through the links, xaunpack decodes what xapack compressed: both find their libraries.
sox -n -r 44100 -c 2 -b 16 "$prefix/in.wav" synth 0.2 sine 440
"$prefix/bin/xapack" "$prefix/x.xa" "$prefix/in.wav" /compress >/dev/null
"$prefix/bin/xaunpack" "$prefix/x.xa" "$prefix/out.wav" >/dev/null ||
  { echo "xaunpack did not decode through its link"; exit 1; }
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/xapack.1" 2>&1)
  [[ -z $warnings ]] || { echo "groff: $warnings"; exit 1; }
  MANPATH=$prefix/share/man man -w xapack >/dev/null || { echo "man does not find xapack(1)"; exit 1; }
fi
