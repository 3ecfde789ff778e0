#!/usr/bin/env bash
# The Windows zip as a user gets it: the four program files, xapack's licence beside the
# libraries', a README.txt written for Windows (no Linux-only terms, lines of at most 100
# characters, every message of the README's tables), and the same zip again from a second link
# of the same objects.
#   windows_zip_test.sh SOURCE_DIR WINDOWS_BUILD_DIR ZIP
set -euo pipefail
source_dir=$1
build_dir=$2
zip=$3
[[ -f $zip ]] || { echo "no $zip (scripts/build-windows.sh makes it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "$*"
  failed=1
}

unzip -q "$zip" -d "$work/unzipped"
top=$(find "$work/unzipped" -mindepth 1 -maxdepth 1 -type d)
for file in xapack.exe xaunpack.exe audiere.dll IMAMgr.dll README.txt licenses/xapack/LICENSE; do
  [[ -f $top/$file ]] || fail "not in the zip: $file"
done
cmp -s "$top/licenses/xapack/LICENSE" "$source_dir/LICENSE" ||
  fail "licenses/xapack/LICENSE is not the repository's LICENSE"

# --- README.txt ---
readme=$top/README.txt
if grep -q $'[^\r]$' "$readme" || grep -q $'^$' "$readme"; then
  fail "README.txt has lines that do not end with CR LF"
fi
text=$(tr -d '\r' <"$readme")
while IFS= read -r line; do
  fail "README.txt line over 100 characters: $line"
done < <(awk 'length > 100' <<<"$text")
# What a Windows user cannot use or does not have.
linux_only=(SIGTERM SIGHUP SIGINT /dev/ '<(' 'permission bits' bash soxi 'head -c' LC_ALL
  LC_NUMERIC LANG '.so"' libaudiere.so libIMAMgr.so LD_LIBRARY_PATH 'man ' 'xapack.1' docs/
  '//out.xa' 'No such file or directory' 'No space left on device' 'for f in' '$(' './*'
  'symbolic link' apt-get /usr/ /tmp/ /mnt/ '`')
for term in "${linux_only[@]}"; do
  if grep -qF -- "$term" <<<"$text"; then
    fail "README.txt has a Linux-only term: $term: $(grep -F -m 1 -- "$term" <<<"$text")"
  fi
done
for term in xapack.exe xaunpack.exe audiere.dll IMAMgr.dll '%ERRORLEVEL%' 'for %f in (' \
  'The system cannot find the file specified'; do
  grep -qF -- "$term" <<<"$text" || fail "README.txt does not mention: $term"
done
# Every message of the README's tables, with the Windows library names; a line the README.txt
# wraps counts when its words follow each other.
flat=$(tr -s ' \n' ' ' <<<"$text")
while IFS= read -r message; do
  message=${message//libaudiere.so/audiere.dll}
  message=${message//libIMAMgr.so/IMAMgr.dll}
  grep -qF -- "$message" <<<"$flat" || fail "README.txt lacks the message: $message"
done < <(sed -n '/^## Messages$/,/^## Exit status$/p; /^## xaunpack/,/^## More$/p' \
  "$source_dir/README.md" | grep -oE '^\| `[^`]*`' | sed -E 's/^\| `//; s/`$//')

# --- the same zip from a second link ---
# Every link command of the four files, run again with the outputs in a folder of their own.
mkdir -p "$work/relinked"
for target in bin/xapack.exe bin/xaunpack.exe bin/audiere.dll bin/IMAMgr.dll; do
  command=$(ninja -C "$build_dir" -t commands -s "$target" | tail -n 1)
  command=${command// -o bin\// -o $work/relinked/}
  command=${command//--out-implib,lib\//--out-implib,$work/relinked/}
  (cd "$build_dir" && sh -c "$command") || fail "relinking $target failed"
done
bash "$source_dir/scripts/build-windows.sh" --package "$work/relinked" "$work/again.zip" \
  2>/dev/null
cmp "$zip" "$work/again.zip" || {
  fail "a second link gives another zip"
  # Most often the build was rebuilt (a plain cmake --build) after the zip was packed.
  for file in xapack.exe xaunpack.exe audiere.dll IMAMgr.dll; do
    if [[ $build_dir/bin/$file -nt $zip ]]; then
      echo "$zip is older than $build_dir/bin/$file: scripts/build-windows.sh packs it again"
    fi
  done
  for file in xapack.exe xaunpack.exe audiere.dll IMAMgr.dll; do
    cmp "$top/$file" "$work/relinked/$file" || true
  done
}
exit $failed
