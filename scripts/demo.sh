#!/usr/bin/env bash
# Installs what the demo needs, builds the three programs and runs them
# against the stand-in service on loopback (a throwaway certificate
# authority; nothing leaves the machine): single queries, then the made-up
# list examples/authors.csv through nomira-batch (twice, the second time
# from the answer store), its results through nomira-summary, and a sample
# of them, labelled from a made-up key, to check and correct the figures. Everything
# it writes goes under build/. The service keeps running afterwards so that
# you can go on trying queries; the last lines say how to use it and stop it.
set -euo pipefail
cd "$(dirname "$0")/.."

# A store left by an earlier demo would answer the first batch run, which
# is there to show the requests being sent.
demo=build/demo
store=$demo/answers.db
results=$demo/results.csv
chart=$demo/chart.svg
to_label=$demo/to-label.csv
labelled=$demo/labelled.csv
checked_chart=$demo/chart-checked.svg
rm -f "$store" "$store-wal" "$store-shm" "$store-journal" "$results" "$chart" "$to_label" \
  "$labelled" "$checked_chart"
mkdir -p "$demo"

bash scripts/install-deps.sh build demo
cmake --preset release >/dev/null
cmake --build --preset release

settings=$(bash scripts/standin.sh)
eval "$settings"
nomira=build/release/nomira
batch=build/release/nomira-batch
summary=build/release/nomira-summary
list=examples/authors.csv

# Prints a command as you would type it (quoted where a shell needs it), then
# runs it. A failing command is shown with its status, and the demo goes on.
show() {
  local line=$1 word status=0
  for word in "${@:2}"; do
    if [[ $word =~ ^[A-Za-z0-9_./:@=+-]+$ ]]; then
      line+=" $word"
    else
      line+=" '${word//\'/\'\\\'\'}'"
    fi
  done
  printf '\n$ %s\n' "$line"
  "$@" || status=$?
  [ "$status" -eq 0 ] || printf '(exit status %d)\n' "$status"
}

# A heading for each step, then what the step shows.
step() {
  printf '\n\n=== %s\n' "$1"
  shift
  printf '%s\n' "$@"
}

step "Single queries"
show "$nomira" -version
show "$nomira" -first_name Theresa -country DE
show "$nomira" -full_name "Anna Example"
show "$nomira" -email anna.example@example.com -locale de-DE
show "$nomira" -first_name Theresa -out json
show "$nomira" -origin -first_name Anna -full_name "Anna Example"
show "$nomira" -stats
show "$nomira" -stats -out json

step "1. A list of names through nomira-batch" \
  "The 200 made-up authors of $list: a name asked with the same" \
  "country is sent once, however often it repeats; the row without a name" \
  "fails alone (hence exit status 1). The answers are kept in $store."
show "$batch" -cache "$store" -o "$results" "$list"
[ -s "$results" ] || { echo "the batch wrote no results; see its message above" >&2; exit 1; }

step "2. The same list again, answered from the store" \
  "The same command: the store answers every request, so nothing is sent" \
  "and no credit is spent. The row without a name fails again."
show "$batch" -cache "$store" -o "$results" "$list"

step "3. Figures by department from the results" \
  "The expected number and share of women's and men's names, with 95% intervals."
show "$summary" -by department -svg "$chart" "$results"
printf '\nThe chart is in %s (open it in a browser).\n' "$chart"

step "4. Checked against a labelled sample, and corrected" \
  "A random sample of the answered rows to label by hand; the demo fills in" \
  "its truth column from the made-up key examples/authors-truth.csv, then" \
  "checks the guesses against it and corrects the shares."
printf '\n$ %s -sample 120 -seed 7 %s > %s\n' "$summary" "$results" "$to_label"
"$summary" -sample 120 -seed 7 "$results" >"$to_label"
printf '\n$ python3 examples/fill_truth.py %s examples/authors-truth.csv > %s\n' \
  "$to_label" "$labelled"
python3 examples/fill_truth.py "$to_label" examples/authors-truth.csv >"$labelled"
show "$summary" -labels "$labelled" -by department -methods -svg "$checked_chart" "$results"
printf '\nThe chart with the corrected shares is in %s.\n' "$checked_chart"

cat <<TEXT

The demo wrote its files in $demo/.
The stand-in service is still running. To use it from your own shell, run
these lines (or: eval "\$(bash scripts/standin.sh)"):

$settings
TEXT
