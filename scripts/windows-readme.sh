#!/usr/bin/env bash
# Writes the README.txt of the Windows package: docs/windows-readme.txt, written for Windows
# users (cmd examples, what applies on Windows, Windows' own texts), with CR LF line ends.
#   scripts/windows-readme.sh [TEXT] > README.txt      default TEXT: docs/windows-readme.txt
set -euo pipefail
sed -e 's/\r$//' -e 's/$/\r/' "${1:-$(dirname "$0")/../docs/windows-readme.txt}"
