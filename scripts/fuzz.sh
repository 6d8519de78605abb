#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and runs each for a while over
# a scratch copy of its seed corpus in fuzz/corpus/, so the repository's seeds
# are never changed. Fails when any target reports a finding.
#
#   scripts/fuzz.sh [seconds-per-target]     (default 60)
#
# Longer hunts: scripts/fuzz.sh 1800 runs each target for half an hour. Set
# NOMIRA_FUZZ_WORK to a directory to keep the grown corpora there and resume
# from them next time (otherwise they live in a temporary directory that is
# removed at the end). To fold a grown corpus back into the seeds, minimise it
# into a fresh directory first:
#   build/fuzz/fuzz/fuzz_json_reader -merge=1 NEW_DIR GROWN_DIR
#
# Findings (crash-*, leak-*, timeout-*, oom-* inputs) are written to
# build/fuzz/findings/ as <target>-<kind>-<hash>; reproduce one by passing it
# to the target: build/fuzz/fuzz/fuzz_json_reader build/fuzz/findings/FILE
set -euo pipefail

cd "$(dirname "$0")/.."

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds-per-target]" >&2
  exit 2
fi

bash scripts/install-deps.sh build fuzz
cmake --preset fuzz
cmake --build --preset fuzz

bin_dir=build/fuzz/fuzz
findings="$PWD/build/fuzz/findings"
mkdir -p "$findings"

if [ -n "${NOMIRA_FUZZ_WORK:-}" ]; then
  work="$NOMIRA_FUZZ_WORK"
  mkdir -p "$work"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi

# target and the longest input worth trying: JSON bodies may be large, command
# lines and payloads are short, a few CSV lines show every rule, a header
# value is shorter still, and a redirect's few addresses fit in 2 KiB; a
# batch's results show every rule in a few lines too, and a labels file in fewer.
targets=(
  "json_reader 65536"
  "json_writer 8192"
  "options 4096"
  "csv 16384"
  "batch_answers 8192"
  "retry_after 256"
  "batch_resume 8192"
  "request_policy 2048"
  "summary_results 16384"
  "label_book 4096"
  "utf16_input 4096"
)

failed=()
summary=()
for entry in "${targets[@]}"; do
  read -r target max_len <<<"$entry"
  corpus="$work/$target"
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  log="$work/$target.log"
  echo "fuzzing $target for ${seconds}s" >&2
  status=0
  "$bin_dir/fuzz_$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
    -artifact_prefix="$findings/$target-" -print_final_stats=1 \
    "$corpus" >"$log" 2>&1 || status=$?

  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  # A run cut short by a finding prints no final statistics: take the last
  # progress line's count instead.
  [ -n "$runs" ] || runs="$(sed -n 's/^#\([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)"
  files="$(find "$corpus" -type f | wc -l)"
  bytes="$(find "$corpus" -type f -printf '%s\n' | awk '{ n += $1 } END { print n + 0 }')"
  line="$target: ${runs:-?} executions in ${seconds}s, corpus $files files / $bytes bytes"
  if [ "$status" -ne 0 ]; then
    line+=", FAILED (exit $status)"
    failed+=("$target")
    echo "---- $target: last lines of the fuzzer's log ----" >&2
    tail -n 60 "$log" >&2
  fi
  summary+=("$line")
done

echo
echo "Fuzzing summary:"
printf '  %s\n' "${summary[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "findings in ${failed[*]}: see $findings" >&2
  exit 1
fi
