#!/bin/sh
# A Wine prefix of its own for the console tests, made once: its graphics driver is Wine's null
# driver, so that a console gets a window (never shown) on a machine without a display, as it
# does on Windows. The prefix the other Wine tests use is left as it is.
#   console_prefix.sh WINE PREFIX
set -eu
wine=$1
export WINEPREFIX="$2" WINEDEBUG=-all
[ -f "$WINEPREFIX/.console-prefix-ready" ] && exit 0
"$wine" wineboot -i
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
# The registry reaches its files when the prefix's server ends.
wineserver -w
touch "$WINEPREFIX/.console-prefix-ready"
