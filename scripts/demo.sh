#!/usr/bin/env bash
# Installs what is missing, builds nomira and runs real queries against the
# bundled stand-in service on loopback (a throwaway CA, nothing leaves the
# machine), then stops the service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build test
cmake --preset release >/dev/null
cmake --build --preset release

state=$(mktemp -d)
/usr/bin/python3 tests/e2e/standin.py serve --state-dir "$state" &
service=$!
trap 'kill "$service" 2>/dev/null; wait "$service" 2>/dev/null; rm -rf "$state"' EXIT
for _ in $(seq 100); do [ -s "$state/port" ] && break; sleep 0.1; done
[ -s "$state/port" ] || { echo "the stand-in service did not start" >&2; exit 1; }

export NOMIRA_BASE_URL="https://localhost:$(cat "$state/port")"
export SSL_CERT_FILE="$state/ca.pem"
export NOMIRA_KEY="demo-key"
nomira=build/release/nomira

show() {
  printf "\n$ nomira %s\n" "$*"
  "$nomira" "$@"
}
show -version
show -first_name Theresa -country DE
show -first_name Theresa -out json
show -origin -first_name Anna -full_name "Anna Example"
show -stats
show -stats -out json
