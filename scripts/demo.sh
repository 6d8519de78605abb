#!/usr/bin/env bash
# Installs what the demo needs, builds nomira and runs real queries against
# the stand-in service on loopback (a throwaway certificate authority; nothing
# leaves the machine). The service keeps running afterwards so that you can
# go on trying queries; the last lines say how to use it and stop it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build demo
cmake --preset release >/dev/null
cmake --build --preset release

settings=$(bash scripts/standin.sh)
eval "$settings"
nomira=build/release/nomira

# Prints a command as you would type it (quoted where a shell needs it), then
# runs it.
show() {
  local line=$nomira word
  for word in "$@"; do
    if [[ $word =~ ^[A-Za-z0-9_./:@=+-]+$ ]]; then
      line+=" $word"
    else
      line+=" '${word//\'/\'\\\'\'}'"
    fi
  done
  printf '\n$ %s\n' "$line"
  "$nomira" "$@" || true
}
show -version
show -first_name Theresa -country DE
show -full_name "Anna Example"
show -email anna.example@example.com -locale de-DE
show -first_name Theresa -out json
show -origin -first_name Anna -full_name "Anna Example"
show -stats
show -stats -out json

cat <<TEXT

The stand-in service is still running. To use it from your own shell, run
these lines (or: eval "\$(bash scripts/standin.sh)"):

$settings
TEXT
