#!/usr/bin/env bash
# Checks the Windows .zip: its line in SHA256SUMS beside it, and that its one
# folder holds every program of the build, the README with every guide of
# doc/ and the chart they show, the licence and the third-party notices as
# in the source tree, a readable manual for every man page, and the
# PowerShell completions, each file named where HACKING.md describes the zip.
# The texts must be UTF-8 with a byte order mark and CR LF line ends (see
# cmake/windows-text.cmake).
#
#   check-zip.sh <package.zip>     (the build tree is the folder above packages/)
set -euo pipefail
zip=$(realpath "$1")
cd "$(dirname "$0")/.."
packages=$(dirname "$zip")
build=$(dirname "$packages")

fail() { echo "check-zip: $*" >&2; exit 1; }

# The package's own line, so that a package missing from the list fails too.
(cd "$packages" && grep -x "[0-9a-f]\{64\}  $(basename "$zip")" SHA256SUMS | sha256sum -c --strict -)

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q "$zip" -d "$unpacked"
top=$unpacked/$(basename "$zip" .zip)
[ -d "$top" ] || fail "no folder $(basename "$top") in the zip"

required=(nomira.exe nomira-batch.exe README.md LICENSE.txt THIRD-PARTY-NOTICES.txt)
# Each program's PowerShell completion, where the build wrote one.
for script in "$build"/completions/*.ps1; do required+=("$(basename "$script")"); done
# Every program and man page that the build made (nomira-summary among them
# once it is built).
for program in "$build"/*.exe; do required+=("$(basename "$program")"); done
for page in "$build"/*.1; do required+=("$(basename "$page" .1).txt"); done
# The guides that the README links to, in doc/ as in the source tree.
guides=(doc/*.md doc/nomira-summary-example.png)
required+=("${guides[@]}")
for name in "${required[@]}"; do
  [ -f "$top/$name" ] || fail "$name is missing"
done
for file in "$top"/doc/*; do
  name=doc/$(basename "$file")
  printf '%s\n' "${guides[@]}" | grep -qxF "$name" || fail "$name is in the zip but is no guide"
done

# HACKING.md's Installing section names every file and folder.
described=$(awk -v RS= '/The `\.zip` holds one folder/' HACKING.md)
[ -n "$described" ] || fail "HACKING.md no longer describes the .zip"
for file in "$top"/*; do
  name=$(basename "$file")
  [ -d "$file" ] && name=$name/
  grep -qF "\`$name\`" <<<"$described" ||
    fail "$name is in the zip but not in HACKING.md's description of it"
done

# The programs need nothing beside them: only DLLs that every Windows has.
objdump=$(command -v x86_64-w64-mingw32-objdump || true)
for program in "$top"/*.exe; do
  [ "$(head -c 2 "$program")" = MZ ] || fail "$(basename "$program") is no Windows program"
  [ -n "$objdump" ] || continue
  foreign=$("$objdump" -p "$program" | sed -n 's/^\tDLL Name: //p' |
    grep -vix -e KERNEL32.dll -e msvcrt.dll -e ADVAPI32.dll -e bcrypt.dll -e CRYPT32.dll \
      -e WS2_32.dll -e USER32.dll -e SHELL32.dll -e ole32.dll -e api-ms-win-.*\.dll || true)
  [ -z "$foreign" ] || fail "$(basename "$program") needs $foreign"
done

windows_text() {  # <file>: UTF-8 with a byte order mark, every line ended by CR LF
  local name
  name=$(basename "$1")
  [ "$(head -c 3 "$1" | od -An -tx1 | tr -d ' \n')" = efbbbf ] || fail "$name has no byte order mark"
  iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1 || fail "$name is not UTF-8"
  [ "$(tail -c 2 "$1" | od -An -tx1 | tr -d ' \n')" = 0d0a ] || fail "$name does not end in CR LF"
  [ "$(tr -cd '\n' <"$1" | wc -c)" = "$(grep -c $'\r$' "$1")" ] || fail "$name has a line not ended by CR LF"
}
as_source() {  # <file>: its text without the byte order mark and CRs
  tail -c +4 "$1" | sed 's/\r$//'
}

for name in README.md doc/*.md; do
  windows_text "$top/$name"
  cmp -s <(as_source "$top/$name") "$name" || fail "$name is not the source tree's"
done
cmp -s "$top/doc/nomira-summary-example.png" doc/nomira-summary-example.png ||
  fail "doc/nomira-summary-example.png is not the source tree's"
windows_text "$top/LICENSE.txt"
cmp -s <(as_source "$top/LICENSE.txt") LICENSE || fail "LICENSE.txt is not LICENSE"
windows_text "$top/THIRD-PARTY-NOTICES.txt"
cmp -s <(as_source "$top/THIRD-PARTY-NOTICES.txt") doc/THIRD-PARTY-NOTICES.txt ||
  fail "THIRD-PARTY-NOTICES.txt is not doc/THIRD-PARTY-NOTICES.txt"
for script in "$build"/completions/*.ps1; do
  name=$(basename "$script")
  cmp -s "$top/$name" "$script" || fail "$name is not the build's"
done

for page in "$build"/*.1; do
  text=$top/$(basename "$page" .1).txt
  windows_text "$text"
  # Every "…" of the page is still there (the rendering that lost them
  # printed "API Error (5):"); tests/e2e/test_manual_text.py compares the
  # words in full.
  want=$({ grep -o '\\\[u2026\]' "$page" || true; } | wc -l)
  have=$({ grep -o '…' "$text" || true; } | wc -l)
  [ "$want" = "$have" ] || fail "$(basename "$text") has $have of the page's $want ellipses"
done
echo "check-zip: $(basename "$zip"): OK"
