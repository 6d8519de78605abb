#!/usr/bin/env bash
# Builds a static libcurl for 64-bit Windows (MinGW-w64) from Debian's own
# curl source package: TLS over Schannel, gzip through Debian's MinGW zlib,
# HTTP only. Debian ships no MinGW nghttp2, so this libcurl speaks HTTP/1.1
# only.
#
#   build-curl-mingw.sh [build-dir]   (default: build/curl-mingw)
#
# The result is installed under <build-dir>/install; a second run finds it
# there and does nothing. The machine's apt sources are never changed: the
# source package is fetched through a private apt state in <build-dir>.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

work=${1:-build/curl-mingw}
mkdir -p "$work"
work=$(cd "$work" && pwd)
prefix=$work/install

if [ -f "$prefix/lib/libcurl.a" ] && [ -f "$prefix/lib/cmake/CURL/CURLConfig.cmake" ]; then
  exit 0
fi

step() { printf '%s\n' "-- curl for MinGW: $*" >&2; }

# 1. The source package, through a private apt state (scripts/debian-source.sh).
. "$root/scripts/debian-source.sh"
if [ ! -f "$work/src/CMakeLists.txt" ]; then
  step "fetching the source package"
  debian_source curl "$work"
fi
step "building $(cat "$work/debian-version" 2>/dev/null)"

# 2. Configure with the project's toolchain. The preload file holds the
#    answers of curl's configure checks for this target, which would
#    otherwise take minutes of test compilations.
cmake -S "$work/src" -B "$work/obj" -G Ninja \
  -C "$root/cmake/curl-mingw-checks.cmake" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DCURL_ZLIB=ON -DZLIB_USE_STATIC_LIBS=ON \
  -DUSE_NGHTTP2=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_DISABLE_LDAP=ON \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DENABLE_MANUAL=OFF >/dev/null

# 3. Build and install the library alone.
cmake --build "$work/obj" -j "${CURL_BUILD_JOBS:-2}" >/dev/null
cmake --install "$work/obj" >/dev/null
cp "$work/debian-version" "$prefix/debian-version"
step "installed in $prefix"
