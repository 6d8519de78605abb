#!/usr/bin/env bash
# Starts the stand-in service (the HTTPS service the tests use, on loopback
# with a throwaway certificate authority) and keeps it running in the
# background, so you can try nomira from your own shell:
#
#   eval "$(bash scripts/standin.sh)"    start it (or find the running one) and
#                                        set NOMIRA_BASE_URL, SSL_CERT_FILE and
#                                        NOMIRA_KEY in this shell
#   bash scripts/standin.sh stop         stop it
#
# Standard output carries only lines a shell can run (export lines and
# comments); progress goes to standard error. NOMIRA_STANDIN_DIR chooses where
# its state lives (default build/standin).
set -euo pipefail
cd "$(dirname "$0")/.."
state=${NOMIRA_STANDIN_DIR:-$PWD/build/standin}
mkdir -p "$state"
state=$(cd "$state" && pwd)

running_pid() {
  local pid
  pid=$(cat "$state/pid" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null && [ -s "$state/port" ] && echo "$pid"
}

# Single quotes keep paths with blanks or other special characters intact.
quoted() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

if [ "${1:-}" = "stop" ]; then
  if pid=$(running_pid); then
    kill "$pid"
    echo "stopped the stand-in service (process $pid)" >&2
  else
    echo "no stand-in service is running" >&2
  fi
  rm -f "$state/pid" "$state/port"
  exit 0
fi

if ! pid=$(running_pid); then
  bash scripts/install-deps.sh demo
  rm -f "$state/pid" "$state/port"
  # setsid: the service outlives this script and the terminal's Ctrl-C.
  setsid /usr/bin/python3 tests/e2e/standin serve --state-dir "$state" \
    >"$state/log" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$state/pid"
  for _ in $(seq 150); do
    [ -s "$state/port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$state/port" ] || { echo "the stand-in service did not start; see $state/log" >&2; exit 1; }
  echo "started the stand-in service (process $pid)" >&2
fi

port=$(cat "$state/port")
cat <<LINES
export NOMIRA_BASE_URL=$(quoted "https://localhost:$port")
export SSL_CERT_FILE=$(quoted "$state/ca.pem")
export NOMIRA_KEY=demo-key
# The stand-in service runs as process $pid on https://localhost:$port.
# Stop it with:  kill $pid   (or: bash scripts/standin.sh stop)
# Afterwards:    unset NOMIRA_BASE_URL SSL_CERT_FILE NOMIRA_KEY
LINES
