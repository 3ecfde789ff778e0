#!/usr/bin/env bash
# The manual page lists every message line that the README's tables of xapack's messages list
# (its "Messages" section), word for word.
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
exit $missing
