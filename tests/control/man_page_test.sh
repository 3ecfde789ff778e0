#!/usr/bin/env bash
# The manual page lists every message line that the README's tables of xapack's messages list
# (its "Messages" section), word for word; the two pages carry one date, name each other under
# SEE ALSO, and point at no file that the package lacks.
set -euo pipefail
source_dir=$1
command -v man >/dev/null || { echo "man is not installed: skipped"; exit 0; }
page=$(MANWIDTH=400 MAN_KEEP_FORMATTING=0 man -l "$source_dir/docs/xapack.1" 2>/dev/null | col -b)
missing=0
while IFS= read -r line; do
  if ! grep -qF -- "$line" <<<"$page"; then
    echo "not in xapack.1: $line"
    missing=1
  fi
done < <(sed -n '/^## Messages$/,/^## /p' "$source_dir/README.md" |
  grep -oE '^\| `(Error|Warning|Track)[^`]*`' | sed -E 's/^\| `//; s/`$//')
date_of() { sed -n 's/^\.TH [A-Z]* 1 \([^ ]*\) .*/\1/p' "$1"; }
[[ $(date_of "$source_dir/docs/xapack.1") == "$(date_of "$source_dir/docs/xaunpack.1")" ]] || {
  echo "the pages are dated unlike each other"
  missing=1
}
for pair in xapack.1:xaunpack xaunpack.1:xapack; do
  sed -n '/^\.SH SEE ALSO/,/^\.SH/p' "$source_dir/docs/${pair%%:*}" | grep -q "^\.BR ${pair#*:} (1)" ||
    { echo "${pair%%:*}: SEE ALSO does not name ${pair#*:}(1)"; missing=1; }
done
if grep -n 'docs/\|\.md' "$source_dir/docs/xaunpack.1"; then
  echo "xaunpack.1 points at a file the package lacks"
  missing=1
fi
exit $missing
