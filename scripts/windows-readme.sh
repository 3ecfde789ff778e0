#!/usr/bin/env bash
# Writes the README.txt of the Windows package from README.md, so that the two never drift: the
# introduction and the sections a user of the program needs (usage, messages, exit status and
# every section about Windows), as plain text with CR LF line ends and the Windows library names.
#   scripts/windows-readme.sh README.md > README.txt
set -euo pipefail

awk '
  function heading(text) {
    print ""
    print text
    underline = text
    gsub(/./, "=", underline)
    print underline
  }
  function plain(text) {
    gsub(/`/, "", text)
    gsub(/libaudiere\.so/, "audiere.dll", text)
    gsub(/libIMAMgr\.so/, "IMAMgr.dll", text)
    return text
  }
  # The title, then the introduction up to the first section.
  NR == 1 && /^# / { title = substr($0, 3); heading(title); keep = 1; next }
  /^## / {
    name = substr($0, 4)
    keep = (name == "Usage" || name == "Messages" || name == "Exit status" || name ~ /Windows|xaunpack/)
    if (keep) heading(plain(name))
    table_row = 0
    next
  }
  !keep { next }
  # Table rows become a line and its meaning below it, indented; the header row and the rule go.
  /^\|/ {
    if ($0 ~ /^\|[-| :]+\|$/) next
    if (++table_row == 1) next
    n = split($0, cell, /[[:space:]]*\|[[:space:]]*/)
    line = plain(cell[2])
    gsub(/<br>/, "\n", line)
    print line
    for (i = 3; i < n; i++) print "      " plain(cell[i])
    next
  }
  { table_row = 0; print plain($0) }
' "${1:-README.md}" | cat -s | sed -e '1{/^$/d}' -e 's/$/\r/'
