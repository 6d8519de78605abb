#!/usr/bin/env bash
# Benchmarks, by hand only (nothing here is a test): whole runs of nomira side
# by side with the identical curl command line (time, peak memory and, under
# callgrind, instructions), whole runs with answers of 1, 20 and 100 MB, and
# the reader against nlohmann::json. Everything talks to the stand-in service
# on loopback. Prints markdown tables; raw results stay in build/bench-results/.
#
# The first pair runs both programs on their default trust store, as users
# run them. The machine's store is left alone: as root, both run in a private
# mount namespace where a copy of the system certificate directory, with the
# stand-in's CA added to the bundle and as a hashed link, covers the real one.
# Without root or namespaces that pair is left out, and said so.
#
#   scripts/bench.sh    BENCH_ROUNDS (10) x BENCH_RUNS (30) timed runs per command
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${BENCH_ROUNDS:-10}
runs=${BENCH_RUNS:-30}
python=/usr/bin/python3

bash scripts/install-deps.sh build test bench
cmake --preset release >/dev/null && cmake --build --preset release >/dev/null
cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null

nomira=build/release/nomira
system_certs=/etc/ssl/certs
results=build/bench-results
rm -rf "$results" && mkdir -p "$results"
scratch=$(mktemp -d)
services=()
stop_services() {
  for pid in "${services[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${services[@]}"; do wait "$pid" 2>/dev/null || true; done
  services=()
}
trap 'stop_services; rm -rf "$scratch"' EXIT

# start_service DIR COMMAND...: starts a stand-in whose state goes to DIR and
# waits until it listens.
start_service() {
  local dir=$1
  shift
  mkdir -p "$dir"
  "$@" >/dev/null &
  services+=($!)
  for _ in $(seq 300); do [ -s "$dir/port" ] && return 0; sleep 0.1; done
  echo "the stand-in service did not start" >&2
  exit 1
}

# quietly COMMAND...: runs COMMAND, showing its messages only when it fails.
quietly() {
  if ! "$@" >"$scratch/messages" 2>&1; then
    cat "$scratch/messages" >&2
    exit 1
  fi
}

export NOMIRA_KEY=bench-key
version=$("$nomira" -version)
version=${version##* v}
body='{"first_name":"Anna"}'

# The request nomira makes for `-first_name Anna`, written for curl: same
# method, headers in the same order, same body bytes, same trust and the
# same protocol offer (HTTP/2 by ALPN, the stand-in picks HTTP/1.1). -q keeps
# a ~/.curlrc out of it; --compressed makes curl decode gzip as nomira does,
# and the explicit header keeps the offer to exactly gzip.
curl_gender() {  # BASE [CA]: without CA, curl's default store
  printf '%s' "curl -q -sS -o /dev/null ${2:+--cacert '$2'} -A nomira/$version" \
    " -H 'Authorization: Bearer $NOMIRA_KEY' -H 'Content-Type: application/json'" \
    " --compressed -H 'Accept-Encoding: gzip' -H 'Accept:' -H 'Expect:'" \
    " --data-binary '$body' '$1/v2/gender'"
}
use_service() {  # DIR: points nomira at the stand-in whose state is in DIR
  base="https://localhost:$(cat "$1/port")"
  ca="$1/ca.pem"
  export NOMIRA_BASE_URL=$base SSL_CERT_FILE=$ca
}

echo "== checking that both clients send the same request" >&2
start_service "$scratch/parity" $python bench/standin_bench.py --state-dir "$scratch/parity" \
  --log "$results/requests.jsonl"
use_service "$scratch/parity"
"$nomira" -first_name Anna >/dev/null
eval "$(curl_gender "$base" "$ca")"
$python bench/runner.py parity "$results/requests.jsonl"
stop_services

# Why both programs cannot run on their default store here, or nothing.
namespace_problem() {
  [ "$(id -u)" -eq 0 ] || { echo "not root"; return; }
  command -v unshare >/dev/null || { echo "unshare is not installed"; return; }
  unshare -m true 2>/dev/null || { echo "no private mount namespaces"; return; }
  [ -f "$system_certs/ca-certificates.crt" ] || { echo "no $system_certs/ca-certificates.crt"; return; }
}

# store_with_ca COPY CA: a copy of the system certificate directory that also
# trusts CA, in the bundle and by its subject-hash link.
store_with_ca() {
  cp -a "$system_certs" "$1"
  cp "$2" "$1/nomira-bench-ca.pem"
  cat "$2" >>"$1/ca-certificates.crt"
  local hash sequence=0
  hash=$(openssl x509 -hash -noout -in "$2")
  while [ -e "$1/$hash.$sequence" ]; do sequence=$((sequence + 1)); done
  ln -s nomira-bench-ca.pem "$1/$hash.$sequence"
}

# in_store COPY COMMAND...: runs COMMAND with COPY mounted over the system
# certificate directory, in a mount namespace of its own, and with no variable
# that would replace either program's default store.
in_store() {
  local store=$1
  shift
  unshare -m sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$store" "$system_certs" \
    env -u SSL_CERT_FILE -u SSL_CERT_DIR -u CURL_CA_BUNDLE "$@"
}

echo "== whole runs: $rounds rounds of $runs runs per command" >&2
start_service "$scratch/standin" $python bench/standin_bench.py --state-dir "$scratch/standin"
use_service "$scratch/standin"
pairs=(gender version)
problem=$(namespace_problem)
if [ -z "$problem" ]; then
  store_with_ca "$scratch/certs" "$ca"
  pairs=(default "${pairs[@]}")
else
  echo "default-store pair left out ($problem): measuring with SSL_CERT_FILE only" >&2
  echo "$problem" >"$results/default-store-skipped"
fi
for pair in "${pairs[@]}"; do
  wrap=()
  case $pair in
    default)
      first="$nomira -first_name Anna"
      second=$(curl_gender "$base")
      wrap=(in_store "$scratch/certs")
      ;;
    gender)
      first="$nomira -first_name Anna"
      second=$(curl_gender "$base" "$ca")
      ;;
    version)
      first="$nomira -version"
      second="curl -q --version"
      ;;
  esac
  for round in $(seq "$rounds"); do
    # Alternate which command goes first, so drift hits both alike.
    if [ $((round % 2)) -eq 1 ]; then
      order=(-n nomira "$first" -n curl "$second")
    else
      order=(-n curl "$second" -n nomira "$first")
    fi
    quietly "${wrap[@]}" hyperfine -N --style none --warmup 5 --runs "$runs" \
      --export-json "$results/$pair-$round.json" "${order[@]}"
  done
  "${wrap[@]}" $python bench/runner.py measure --runs 30 --out "$results/memory.jsonl" \
    --label "$pair/nomira" -- $first
  "${wrap[@]}" $python bench/runner.py count --out "$results/instructions.jsonl" \
    --label "$pair/nomira" -- $first
  eval "set -- $second"
  "${wrap[@]}" $python bench/runner.py measure --runs 30 --out "$results/memory.jsonl" \
    --label "$pair/curl" -- "$@"
  "${wrap[@]}" $python bench/runner.py count --out "$results/instructions.jsonl" \
    --label "$pair/curl" -- "$@"
done
# The process baseline for the large answers below: the same query with the
# stand-in's small default answer.
$python bench/runner.py measure --runs 30 --out "$results/memory.jsonl" \
  --label "origin/small/text" -- "$nomira" -origin -first_name Anna
$python bench/runner.py measure --runs 30 --out "$results/memory.jsonl" \
  --label "origin/small/json" -- "$nomira" -origin -first_name Anna -out json
stop_services

echo "== large answers" >&2
for megabytes in 1 20 100; do
  size=$((megabytes * 1000000))
  dir="$scratch/origin-$megabytes"
  start_service "$dir" $python bench/standin_bench.py --state-dir "$dir" --origin-size "$size"
  use_service "$dir"
  for out in text json; do
    $python bench/runner.py measure --runs 5 --out "$results/memory.jsonl" --size "$size" \
      --label "origin/$megabytes/$out" -- "$nomira" -origin -first_name Anna -out "$out"
  done
  # curl saving the same answer to /dev/null: what the transfer alone costs.
  $python bench/runner.py measure --runs 5 --out "$results/memory.jsonl" --size "$size" \
    --label "origin/$megabytes/curl" -- curl -q -sS -o /dev/null --cacert "$ca" \
    -A "nomira/$version" -H "Authorization: Bearer $NOMIRA_KEY" \
    -H 'Content-Type: application/json' --compressed -H 'Accept-Encoding: gzip' \
    -H 'Accept:' -H 'Expect:' --data-binary "$body" "$base/v2/country-of-origin"
  stop_services
done

echo "== reader" >&2
quietly build/bench/bench/reader_bench --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_out="$results/reader.json" \
  --benchmark_out_format=json

$python bench/runner.py table "$results"
