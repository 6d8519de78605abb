#!/usr/bin/env bash
# clang-tidy over the project's own sources (src/), with the checks of
# .clang-tidy as errors, on the compile commands of a configured build.
#
#   tidy.sh [build-dir]   (default: build/debug)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
# GCC-only flags in the compile commands mean nothing to clang.
run-clang-tidy -quiet -p "$build" -j "$(nproc)" \
  -extra-arg=-Wno-unknown-warning-option "$PWD/src/" >"$build/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u >&2
  echo "clang-tidy found the problems above (whole log: $build/clang-tidy.log)" >&2
  exit 1
}
