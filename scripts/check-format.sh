#!/usr/bin/env bash
# Fails when any of the project's C++ files differs from what clang-format
# (the repository's .clang-format) would write; lists the files.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.hpp' 'tests/unit/*.cpp' 'tests/unit/*.hpp' \
  'fuzz/*.cpp' 'fuzz/*.hpp' 'bench/*.cpp' 'tools/*.cpp')
clang-format --dry-run --Werror "${files[@]}"
