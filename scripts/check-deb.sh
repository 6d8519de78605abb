#!/usr/bin/env bash
# Checks the .deb against SHA256SUMS beside it, installs it, runs the
# installed programs (their version lines, queries against the stand-in
# service, and the batch guide's three-row batch), checks that every
# program's shell completions are installed, checks its copyright file (nomira's
# licence and those of the code linked in statically) and
# that the README and every guide of doc/ are installed as in the source
# tree, then removes the package again.
#
#   check-deb.sh <package.deb>
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$1

# The package's own line of SHA256SUMS, so that a package missing from the
# list fails too.
(cd "$(dirname "$deb")" && grep -x "[0-9a-f]\{64\}  $(basename "$deb")" SHA256SUMS | sha256sum -c --strict -)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
dpkg_locked() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"; }

# apt resolves the package's dependencies (libcurl4, ca-certificates).
dpkg_locked install -y -qq --no-install-recommends "$(realpath "$deb")" >/dev/null
trap 'dpkg_locked remove -y -qq nomira >/dev/null' EXIT

installed=$(dpkg -L nomira | grep -x '.*/bin/nomira')
installed_batch=$(dpkg -L nomira | grep -x '.*/bin/nomira-batch')
installed_summary=$(dpkg -L nomira | grep -x '.*/bin/nomira-summary')
"$installed" -version
"$installed_batch" -version
"$installed_summary" -version
for page in nomira nomira-batch nomira-summary; do
  [ -f "$(dpkg -L nomira | grep -x ".*/man1/$page\.1")" ]
done
# Each program's shell completions, where each shell looks for them.
files=$(dpkg -L nomira)
for program in nomira nomira-batch nomira-summary; do
  for file in bash-completion/completions/$program zsh/site-functions/_$program \
    fish/vendor_completions.d/$program.fish nomira/completions/$program.ps1; do
    grep -qx ".*/share/$file" <<<"$files" || { echo "check-deb: no $file" >&2; exit 1; }
  done
done
# Debian's machine-readable copyright file, its licence text the LICENSE's.
copyright=$(dpkg -L nomira | grep -x /usr/share/doc/nomira/copyright)
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'
grep -qx 'Files: \*' "$copyright"
diff <(sed -n '/^Files: \*$/,/^$/p' "$copyright" | sed -n '/^License: MIT$/,/^$/p' |
  sed '1d; /^$/d; s/^ //; s/^\.$//') <(tail -n +5 LICENSE)
# Every licence of the notices that applies to the Linux programs (Ryu and
# fast_float in the statically linked libstdc++) is in it too.
python3 scripts/check-notices.py --deb-copyright "$copyright"
# The README and its guides, in doc/ beside it so that its links work.
docs=$(dirname "$copyright")
for file in README.md doc/*.md doc/nomira-summary-example.png; do
  cmp -s "$docs/$file" "$file" || { echo "check-deb: $docs/$file is not $file" >&2; exit 1; }
done
NOMIRA_BIN=$installed NOMIRA_BATCH_BIN=$installed_batch /usr/bin/python3 -m pytest -q \
  -p no:cacheprovider tests/e2e/test_queries.py tests/e2e/test_docs.py \
  -k "worked_example or batch_guide_example"
