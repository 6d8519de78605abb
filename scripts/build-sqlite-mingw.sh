#!/usr/bin/env bash
# Builds a static SQLite for 64-bit Windows (MinGW-w64) from Debian's own
# sqlite3 source package: the amalgamation (sqlite3.c) is generated from the
# full source tree on the build machine (which needs tclsh), then compiled
# once with the cross compiler.
#
#   build-sqlite-mingw.sh [build-dir]   (default: build/sqlite-mingw)
#
# The result is installed under <build-dir>/install (include/sqlite3.h,
# lib/libsqlite3.a); a second run finds it there and does nothing. The
# machine's apt sources are never changed: the source package is fetched
# through a private apt state in <build-dir>.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

work=${1:-build/sqlite-mingw}
mkdir -p "$work"
work=$(cd "$work" && pwd)
prefix=$work/install

if [ -f "$prefix/lib/libsqlite3.a" ] && [ -f "$prefix/include/sqlite3.h" ]; then
  exit 0
fi

step() { printf '%s\n' "-- SQLite for MinGW: $*" >&2; }
# The compiler the project's toolchain file picks (cmake/mingw-w64.cmake).
cc=${MINGW_CC:-$(command -v x86_64-w64-mingw32-gcc-posix || echo x86_64-w64-mingw32-gcc)}
ar=${MINGW_AR:-x86_64-w64-mingw32-ar}
command -v tclsh >/dev/null || { echo "tclsh is needed to generate sqlite3.c (install-deps.sh windows)" >&2; exit 1; }

# 1. The source package, through a private apt state (scripts/debian-source.sh).
. "$root/scripts/debian-source.sh"
if [ ! -f "$work/src/main.mk" ]; then
  step "fetching the source package"
  debian_source sqlite3 "$work"
fi
step "building $(cat "$work/debian-version" 2>/dev/null)"

# 2. The amalgamation, with the build machine's compiler and tclsh: only the
#    generators (lemon, mkkeywordhash) run here, nothing of it ships.
#    The stamp marks a finished amalgamation, so a run cut short starts over.
mkdir -p "$work/obj"
if [ ! -f "$work/obj/amalgamation.done" ]; then
  (cd "$work/obj" && "$work/src/configure" --disable-tcl --disable-readline -q >/dev/null &&
     make -s sqlite3.c >/dev/null)
  touch "$work/obj/amalgamation.done"
fi

# 3. One object, for a command-line program that embeds it: serialized
#    threading (the batch client has more than one thread), no extension
#    loading, no deprecated or rarely wanted interfaces, and paths as long as
#    Windows takes them (the VFS stops at MAX_PATH otherwise). SQL itself
#    behaves as in Debian's build, which the Linux programs link.
options=(
  -DSQLITE_THREADSAFE=1
  -DSQLITE_OMIT_LOAD_EXTENSION
  -DSQLITE_OMIT_DEPRECATED
  -DSQLITE_OMIT_SHARED_CACHE
  -DSQLITE_DEFAULT_MEMSTATUS=0
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS
  -DSQLITE_WIN32_MAX_PATH_CHARS=32767
)
"$cc" -O2 -fno-strict-aliasing "${options[@]}" -c "$work/obj/sqlite3.c" -o "$work/obj/sqlite3.o"
rm -f "$work/obj/libsqlite3.a"
"$ar" rcs "$work/obj/libsqlite3.a" "$work/obj/sqlite3.o"

# 4. Install the header and the library, with the record of what they are.
mkdir -p "$prefix/include" "$prefix/lib"
cp "$work/obj/sqlite3.h" "$prefix/include/"
cp "$work/obj/libsqlite3.a" "$prefix/lib/"
cp "$work/debian-version" "$prefix/debian-version"
printf '%s\n' "${options[@]}" >"$prefix/compile-options"
step "installed in $prefix"
