#!/usr/bin/env bash
# Installs what building and testing nomira needs on Debian or Ubuntu.
# Quiet and quick when everything is already there.
#
#   install-deps.sh [group...]   groups: build test demo fuzz windows package bench
#                                (default: build test fuzz windows package)
set -euo pipefail

declare -A group=(
  [build]="cmake ninja-build g++ pkg-config libcurl4-openssl-dev zlib1g-dev libsqlite3-dev ca-certificates"
  [test]="clang-format clang-tidy libgtest-dev googletest python3 python3-pytest python3-h2 openssl zsh fish unicode-data librsvg2-bin python3-pil"
  [demo]="python3 openssl"
  [fuzz]="clang libclang-rt-14-dev nlohmann-json3-dev"
  [windows]="g++-mingw-w64-x86-64 wine64 winbind googletest libz-mingw-w64-dev dpkg-dev tcl"
  [package]="dpkg-dev groff-base unzip"
  [bench]="libbenchmark-dev nlohmann-json3-dev curl hyperfine valgrind nginx time"
)

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(build test fuzz windows package)

missing=()
for name in "${wanted[@]}"; do
  [ -n "${group[$name]+set}" ] || { echo "unknown group: $name" >&2; exit 2; }
  for p in ${group[$name]}; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq >/dev/null
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
