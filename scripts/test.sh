#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test:
#   0. static checks: clang-format, the direction of includes, and (after
#      the debug build) clang-tidy;
#   1. debug build: unit tests, and the black-box suite against the stand-in
#      HTTPS service;
#   2. the same suites under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. each fuzz target for a bounded time (FUZZ_SECONDS, default 30);
#   4. the Windows cross build (libcurl and SQLite from Debian's source
#      packages, then the .exes, their linked code held against the
#      third-party notices), its unit tests and the black-box suite
#      under wine, and the .zip with its contents checked;
#   5. the .deb, installed, run and removed again.
# Each package is checked against the SHA256SUMS that cpack writes beside it.
# With --quick only steps 0 and 1 run.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=false
[ "${1:-}" = "--quick" ] && quick=true

step() { printf '\n== %s\n' "$*"; }

if $quick; then
  bash scripts/install-deps.sh build test
else
  bash scripts/install-deps.sh build test fuzz windows package
fi

step "static checks: format and include direction"
bash scripts/check-format.sh
/usr/bin/python3 scripts/check-includes.py

step "debug build: clang-tidy, unit and black-box tests"
cmake --preset debug >/dev/null
cmake --build --preset debug
bash scripts/tidy.sh build/debug
ctest --preset debug

$quick && exit 0

step "sanitizer build: unit and black-box tests"
cmake --preset asan >/dev/null
cmake --build --preset asan
ctest --preset asan

step "fuzzing, ${FUZZ_SECONDS:-30} seconds per target"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"

step "Windows cross build: unit and black-box tests under wine, the .zip"
bash scripts/build-curl-mingw.sh
bash scripts/build-sqlite-mingw.sh
cmake --preset mingw >/dev/null
cmake --build --preset mingw
# Every licence of the code linked into the .exe files is in the notices.
python3 scripts/check-notices.py build/mingw
ctest --preset mingw
cpack --preset zip
bash scripts/check-zip.sh build/mingw/packages/nomira-*-windows-x86_64.zip

step "packages: the .deb installed and run"
cmake --preset release >/dev/null
cmake --build --preset release
cpack --preset deb
bash scripts/check-deb.sh build/release/packages/nomira_*.deb
