#!/usr/bin/env bash
# Installs what is missing, builds the debug preset and runs every test:
# the unit tests and the black-box suite against the stand-in service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug
ctest --preset debug "$@"
