# Fetches and unpacks a Debian source package without touching the machine's
# apt sources: a deb-src twin of the system's Debian sources and the lists
# live in a private apt state under the build directory. Sourced by the
# build-*-mingw.sh scripts.
#
#   debian_source <package> <work-dir>
#
# Unpacks into <work-dir>/src and writes the version with its Debian revision
# ("3.40.1-2+deb12u2") to <work-dir>/debian-version.
debian_source() {
  local package=$1 work=$2
  local apt=$work/apt
  mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache/archives/partial"
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >"$apt/sources/debian-src.sources"
  elif [ -f /etc/apt/sources.list ]; then
    sed -nE 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt/sources/debian-src.list"
  else
    echo "no Debian apt sources found to copy" >&2
    return 1
  fi
  local apt_private=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$apt/sources"
                     -o "Dir::State::lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  # apt's unprivileged download user cannot write into a build tree owned
  # by root; as root, download as root instead of warning about it.
  [ "$(id -u)" -ne 0 ] || apt_private+=(-o APT::Sandbox::User=root)
  apt-get "${apt_private[@]}" update -qq >/dev/null
  (cd "$work" && apt-get "${apt_private[@]}" source --download-only -qq "$package" >/dev/null)
  local dsc
  dsc=$(ls "$work/${package}"_*.dsc | head -n 1)
  rm -rf "$work/src"
  # apt has already checked the files against the signed archive index.
  dpkg-source --no-check -x "$dsc" "$work/src" >/dev/null
  sed -nE 's/^Version: //p' "$dsc" >"$work/debian-version"
}
