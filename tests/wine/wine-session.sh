#!/usr/bin/env bash
# Runs a command with a wine prefix ready and one persistent wineserver, and
# stops that server afterwards:
#
#   wine-session.sh <prefix> <command> [argument...]
#
# Wine starts its server and background services on the first program run.
# Started from inside a test, they would inherit the test's captured pipes
# and keep them open long after the program has ended; started here, they
# hold /dev/null instead.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: wine-session.sh <prefix> <command> [argument...]" >&2; exit 2; }

mkdir -p "$1"
WINEPREFIX=$(cd "$1" && pwd)  # wine takes absolute prefixes only
export WINEPREFIX
shift
export WINEDEBUG=-all
# No installers for components a console program never needs (they would
# wait for a display).
export WINEDLLOVERRIDES="mscoree,mshtml="

wine=$(PATH=/usr/lib/wine:/usr/lib64/wine:$PATH command -v wine64 || command -v wine)
server=$(PATH=/usr/lib/wine:/usr/lib64/wine:$PATH command -v wineserver64 || command -v wineserver)

# Fails only when a server for this prefix is running already: fine.
"$server" -p </dev/null >/dev/null 2>&1 || true
trap '"$server" -k </dev/null >/dev/null 2>&1 || true' EXIT
"$wine" wineboot </dev/null >/dev/null 2>&1
"$@"
