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

# 1. The source package, through a private apt state: a deb-src twin of the
#    system's Debian sources, and lists kept in the build tree.
fetch_source() {
  local apt=$work/apt
  mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial"
  local system_sources
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    system_sources=/etc/apt/sources.list.d/debian.sources
    sed -E 's/^Types:.*/Types: deb-src/' "$system_sources" >"$apt/sources/debian-src.sources"
  elif [ -f /etc/apt/sources.list ]; then
    system_sources=/etc/apt/sources.list
    sed -nE 's/^deb[[:space:]]/deb-src /p' "$system_sources" >"$apt/sources/debian-src.list"
  else
    echo "no Debian apt sources found to copy" >&2
    exit 1
  fi
  local apt_private=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$apt/sources"
                     -o "Dir::State::lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  # apt's unprivileged download user cannot write into a build tree owned
  # by root; as root, download as root instead of warning about it.
  [ "$(id -u)" -ne 0 ] || apt_private+=(-o APT::Sandbox::User=root)
  step "fetching the source package"
  apt-get "${apt_private[@]}" update -qq >/dev/null
  (cd "$work" && apt-get "${apt_private[@]}" source --download-only -qq curl >/dev/null)
  local dsc
  dsc=$(ls "$work"/curl_*.dsc | head -n 1)
  rm -rf "$work/src"
  # apt has already checked the files against the signed archive index.
  dpkg-source --no-check -x "$dsc" "$work/src" >/dev/null
  # "7.88.1-10+deb12u15": the version and Debian revision, for the record.
  sed -nE 's/^Version: //p' "$dsc" >"$work/debian-version"
}

[ -f "$work/src/CMakeLists.txt" ] || fetch_source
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
