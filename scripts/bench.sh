#!/usr/bin/env bash
# Benchmarks, by hand only (nothing here is a test). Prints markdown tables;
# raw results stay in build/bench-results/.
#
# single: whole runs of nomira side by side with the identical curl command
# line (time, peak memory and, under callgrind, instructions), whole runs with
# answers of 1, 20 and 100 MB, and the reader against nlohmann::json, all
# against the stand-in service on loopback.
#
# The first pair runs both programs on their default trust store, as users
# run them. The machine's store is left alone: as root, both run in a private
# mount namespace where a copy of the system certificate directory, with the
# stand-in's CA added to the bundle and as a hashed link, covers the real one.
# Without root or namespaces that pair is left out, and said so.
#
# batch: nomira-batch over a CSV file against curl --parallel sending the
# identical requests, both multiplexed over HTTP/2 to a local nginx that gives
# every query the same answer; a shell loop of nomira for scale; the peak
# memory of one run over a million rows; and the answer store (-cache): a
# first run with a store against one without, a second run answered from
# the store against the first, and a million rows answered from the store.
#
# store: the answer store's runs of batch alone (same settings), to measure
# them side by side without the rest.
#
# summary: nomira-summary over generated results (bench/summary_input.py),
# CSV and JSON lines, 100,000 and 1,000,000 rows, with and without -by: CPU
# time (median of 3) and peak RSS from /usr/bin/time -v.
#
#   scripts/bench.sh [single|batch|store|summary|all]   (default all)
#     single: BENCH_ROUNDS (10) x BENCH_RUNS (30) timed runs per command
#     batch:  BENCH_BATCH_ROUNDS (10) pairs over BENCH_BATCH_ROWS (10000) rows,
#             BENCH_BATCH_LOOPS (3) runs of the shell loop over 200 rows, one
#             run over BENCH_BATCH_BIG_ROWS (1000000) rows; BENCH_BATCH_ROUNDS
#             rounds of the three store runs over the same rows, and one run
#             from the store over the big file (filled by one run first)
#     store:  the same store runs; BENCH_NOMIRA_BATCH runs another build's
#             nomira-batch in their place
set -euo pipefail
cd "$(dirname "$0")/.."

section=${1:-all}
case $section in
  single | batch | store | summary | all) ;;
  *) echo "usage: scripts/bench.sh [single|batch|store|summary|all]" >&2; exit 2 ;;
esac
# The store's runs are part of batch, and go to its results.
store_only=false
if [ "$section" = store ]; then
  section=batch
  store_only=true
fi
rounds=${BENCH_ROUNDS:-10}
runs=${BENCH_RUNS:-30}
python=/usr/bin/python3

if [ "$section" = summary ]; then
  # Only the build and /usr/bin/time (from the bench group) are needed.
  bash scripts/install-deps.sh build
  [ -x /usr/bin/time ] || bash scripts/install-deps.sh bench
else
  bash scripts/install-deps.sh build test bench
fi
cmake --preset release >/dev/null && cmake --build --preset release >/dev/null
if [ "$section" = single ] || [ "$section" = all ]; then
  cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null
fi

nomira=build/release/nomira
# Another build's nomira-batch (for one before a change, side by side).
nomira_batch=${BENCH_NOMIRA_BATCH:-build/release/nomira-batch}
nomira_summary=build/release/nomira-summary
system_certs=/etc/ssl/certs
results=build/bench-results
if [ "$section" = batch ] || [ "$section" = summary ]; then
  rm -rf "${results:?}/$section"
else
  rm -rf "$results"
fi
mkdir -p "$results"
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

# One query per run: nomira against curl, large answers, the reader. Its "$@"
# is its own, set from a curl command line.
# shellcheck disable=SC2120
bench_single() {
  echo "== checking that both clients send the same request" >&2
  start_service "$scratch/parity" $python bench/standin_bench.py --state-dir "$scratch/parity" \
    --log "$results/requests.jsonl"
  use_service "$scratch/parity"
  "$nomira" -first_name Anna >/dev/null
  eval "$(curl_gender "$base" "$ca")"
  $python bench/runner.py parity "$results/requests.jsonl"
  stop_services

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
}

# The batch section's server: nginx from the distribution with a throwaway CA,
# on free loopback ports, giving every query one fixed answer, so that what is
# timed is the clients. One port also logs what it is asked, for the request
# check. Its configuration, pid, logs and temporary files stay in its
# directory; as root its worker drops to nginx's default user, otherwise
# everything runs as the caller.
nginx_bin=$(PATH=$PATH:/usr/sbin command -v nginx || true)

batch_certificates() {  # DIR: ca.pem, and server.pem/server.key for localhost signed by it
  local dir=$1 curve=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  quietly openssl req -x509 "${curve[@]}" -days 2 -subj "/CN=nomira bench CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign
  quietly openssl req "${curve[@]}" -subj /CN=localhost -keyout "$dir/server.key" \
    -out "$dir/server.csr"
  printf '%s\n' 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1' \
    'extendedKeyUsage=serverAuth' >"$dir/server.ext"
  quietly openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem"
}

free_port() {
  $python -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

batch_server_block() {  # PORT ACCESS_LOG
  # localhost is ::1 first for both clients; without it each would try and fall back.
  local six=
  grep -qs ' lo$' /proc/net/if_inet6 && six="listen [::1]:$1 ssl http2;"
  cat <<EOF
  server {
    listen 127.0.0.1:$1 ssl http2; $six
    access_log $2;
    location = /v2/gender {
      return 200 '{"first_name":"Anna","gender":"female","probability":0.98,"details":{"duration":"1ms"}}';
    }
    location = /v2/statistic {
      return 200 '{"is_limit_reached":false,"remaining_credits":100000000,"usage_last_month":{"date":"2024-05","credits_used":0}}';
    }
    location / { return 404 '{"error":"not found"}'; }
  }
EOF
}

batch_server_config() {  # DIR PORT LOGGED_PORT
  local dir=$1
  cat <<EOF
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  # A whole run is one connection; nginx would otherwise end it every 1000 requests.
  keepalive_requests 100000000;
  ssl_certificate $dir/server.pem;
  ssl_certificate_key $dir/server.key;
  default_type application/json;
  map \$http_authorization \$key_sent { "Bearer $NOMIRA_KEY" yes; default no; }
  log_format request '\$request_method \$request_uri \$server_protocol'
                     ' ua="\$http_user_agent" key=\$key_sent type="\$content_type"'
                     ' length="\$content_length" accept="\$http_accept"'
                     ' encoding="\$http_accept_encoding" expect="\$http_expect"'
                     ' referer="\$http_referer"';
$(batch_server_block "$2" off)
$(batch_server_block "$3" "$dir/requests.log request")
}
EOF
}

# start_batch_server DIR: sets base, logged_base, ca and server_worker.
start_batch_server() {
  local dir=$1 port logged master
  [ -n "$nginx_bin" ] || { echo "nginx is not installed" >&2; exit 1; }
  mkdir -p "$dir/temp"
  batch_certificates "$dir"
  ca=$dir/ca.pem
  for _ in 1 2 3 4 5; do  # a port taken between asking and listening: try others
    port=$(free_port) logged=$(free_port)
    batch_server_config "$dir" "$port" "$logged" >"$dir/nginx.conf"
    "$nginx_bin" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
    master=$!
    services+=("$master")
    for _ in $(seq 100); do
      if curl -q -sf -o /dev/null --cacert "$ca" "https://localhost:$port/v2/statistic" &&
        curl -q -sf -o /dev/null --cacert "$ca" "https://localhost:$logged/v2/statistic"; then
        base=https://localhost:$port logged_base=https://localhost:$logged
        server_worker=$(awk '{ print $1 }' "/proc/$master/task/$master/children")
        : >"$dir/requests.log"
        return 0
      fi
      kill -0 "$master" 2>/dev/null || break
      sleep 0.1
    done
    stop_services
  done
  cat "$dir/error.log" >&2
  echo "nginx did not start" >&2
  exit 1
}

# CPU seconds the server's worker has used so far.
server_cpu() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$server_worker/stat"
}

batch_csv() {  # ROWS: a CSV file of that many distinct first names
  awk -v rows="$1" 'BEGIN {
    print "id,first_name"
    for (i = 1; i <= rows; i++) printf "%d,name%07d\n", i, i
  }'
}

# curl_batch_config CSV BASE: one block per row, the same request nomira-batch
# makes for it. Each block is a transfer of its own and starts from curl's
# defaults, so each repeats every option, the CA file included.
curl_batch_config() {
  awk -F, -v url="$2/v2/gender" -v ca="$ca" -v agent="nomira/$version" -v key="$NOMIRA_KEY" '
    NR == 1 { next }
    {
      if (NR > 2) print "next"
      printf "url = \"%s\"\nrequest = \"POST\"\nhttp2\ncacert = \"%s\"\n", url, ca
      printf "user-agent = \"%s\"\nheader = \"Authorization: Bearer %s\"\n", agent, key
      print "header = \"Content-Type: application/json\""
      print "compressed\nheader = \"Accept-Encoding: gzip\"\nheader = \"Accept:\"\nheader = \"Expect:\""
      printf "data-binary = \"{\\\"first_name\\\":\\\"%s\\\"}\"\n", $2
      print "output = \"/dev/null\"\nfail\nsilent\nshow-error"
    }' "$1"
}

# timed LABEL ROUND COMMAND...: runs COMMAND once, output thrown away, and adds
# a line to the batch results: wall, user and system seconds, peak RSS in KiB,
# and the CPU seconds the server spent meanwhile.
timed() {
  local label=$1 round=$2 before after figures
  shift 2
  before=$(server_cpu)
  if ! /usr/bin/time -f "%e %U %S %M" -o "$scratch/time" "$@" >/dev/null 2>"$scratch/messages"; then
    cat "$scratch/messages" "$scratch/time" >&2
    echo "failed: $*" >&2
    exit 1
  fi
  after=$(server_cpu)
  figures=$(tail -n 1 "$scratch/time")
  echo "$label $round $figures $(awk -v a="$after" -v b="$before" 'BEGIN { printf "%.2f", a - b }')" \
    >>"$results/batch/runs.txt"
}

# nomira-batch over a CSV file against curl --parallel sending the same
# requests, then a shell loop of nomira, then one run over many rows.
bench_batch() {
  local dir=$scratch/batch rows=${BENCH_BATCH_ROWS:-10000} big=${BENCH_BATCH_BIG_ROWS:-1000000}
  local batch_rounds=${BENCH_BATCH_ROUNDS:-10} loops=${BENCH_BATCH_LOOPS:-3} loop_rows=200
  local jobs=32 round who
  mkdir -p "$dir" "$results/batch"
  start_batch_server "$dir"
  export SSL_CERT_FILE=$ca
  batch_csv 1 >"$dir/one.csv"
  batch_csv "$rows" >"$dir/rows.csv"
  curl_batch_config "$dir/one.csv" "$logged_base" >"$dir/one.curl"
  curl_batch_config "$dir/rows.csv" "$base" >"$dir/rows.curl"
  local batch_cmd=("$nomira_batch" -jobs "$jobs" -o "$dir/out.csv" "$dir/rows.csv")
  local curl_cmd=(curl -q --no-progress-meter --parallel --parallel-max "$jobs" -K "$dir/rows.curl")
  local loop_cmd=(sh -c 'tail -n +2 "$1" | head -n "$2" | cut -d, -f2 |
    while read -r name; do "$0" -first_name "$name" || exit 1; done' \
    "$nomira" "$dir/rows.csv" "$loop_rows")

  export NOMIRA_BASE_URL=$base
  if ! $store_only; then
    echo "== batch: checking that both clients send the same request" >&2
    NOMIRA_BASE_URL=$logged_base quietly "$nomira_batch" -o "$dir/one.out" "$dir/one.csv"
    quietly curl -q --no-progress-meter -K "$dir/one.curl"
    $python bench/runner.py batch-parity "$dir/requests.log"

    echo "== batch: checking a whole run's output" >&2
    quietly "${batch_cmd[@]}"
    $python bench/runner.py batch-check "$dir/rows.csv" "$dir/out.csv"

    echo "== batch: $batch_rounds pairs over $rows rows, $jobs in flight" >&2
    for round in $(seq "$batch_rounds"); do
      # Alternate which command goes first, so drift hits both alike.
      if [ $((round % 2)) -eq 1 ]; then order=(batch curl); else order=(curl batch); fi
      for who in "${order[@]}"; do
        if [ "$who" = batch ]; then
          timed batch "$round" "${batch_cmd[@]}"
        else
          timed curl "$round" "${curl_cmd[@]}"
        fi
      done
    done
  fi

  # The answer store, on the same rows: each round a fresh store, a run
  # without one and a first run with one side by side (which goes first
  # alternates), then a second run that the store answers.
  local store=$dir/store.db
  local plain_cmd=("$nomira_batch" -jobs "$jobs" -o "$dir/out.csv" "$dir/rows.csv")
  local stored_cmd=("$nomira_batch" -jobs "$jobs" -cache "$store" -o "$dir/out.csv" "$dir/rows.csv")
  echo "== batch: checking that a second run with -cache sends nothing and writes every row" >&2
  rm -f "$store" "$store-wal" "$store-shm"
  quietly "${stored_cmd[@]}"
  : >"$dir/requests.log"
  NOMIRA_BASE_URL=$logged_base quietly "$nomira_batch" -jobs "$jobs" -cache "$store" \
    -o "$dir/stored.csv" "$dir/rows.csv"
  if [ -s "$dir/requests.log" ]; then
    echo "a run answered from the store sent requests:" >&2
    head -n 3 "$dir/requests.log" >&2
    exit 1
  fi
  $python bench/runner.py batch-check "$dir/rows.csv" "$dir/stored.csv"
  echo "== batch: $batch_rounds rounds of the answer store over $rows rows" >&2
  for round in $(seq "$batch_rounds"); do
    rm -f "$store" "$store-wal" "$store-shm"
    if [ $((round % 2)) -eq 1 ]; then order=(plain stored); else order=(stored plain); fi
    for who in "${order[@]}"; do
      if [ "$who" = plain ]; then
        timed store-plain "$round" "${plain_cmd[@]}"
      else
        timed store-first "$round" "${stored_cmd[@]}"
      fi
    done
    timed store-second "$round" "${stored_cmd[@]}"
  done

  if ! $store_only; then
    echo "== batch: $loops runs of a shell loop of nomira over $loop_rows rows" >&2
    for round in $(seq "$loops"); do
      timed loop "$round" "${loop_cmd[@]}"
    done

    echo "== batch: one run over $big rows" >&2
    batch_csv "$big" >"$dir/big.csv"
    timed big 1 "$nomira_batch" -jobs "$jobs" -o "$dir/big-out.csv" "$dir/big.csv"
    $python bench/runner.py batch-check "$dir/big.csv" "$dir/big-out.csv"
  else
    batch_csv "$big" >"$dir/big.csv"
  fi

  echo "== batch: $big rows answered from the store (filled by a first run)" >&2
  local big_store=$dir/big.db
  rm -f "$big_store" "$big_store-wal" "$big_store-shm"
  timed big-store-first 1 "$nomira_batch" -jobs "$jobs" -cache "$big_store" -o "$dir/big-out.csv" \
    "$dir/big.csv"
  : >"$dir/requests.log"
  NOMIRA_BASE_URL=$logged_base timed big-store 1 "$nomira_batch" -jobs "$jobs" \
    -cache "$big_store" -o "$dir/big-out.csv" "$dir/big.csv"
  [ ! -s "$dir/requests.log" ] || { echo "a run from the store sent requests" >&2; exit 1; }
  $python bench/runner.py batch-check "$dir/big.csv" "$dir/big-out.csv"
  echo "store_bytes $(stat -c %s "$big_store")" >>"$results/batch/store.txt"
  {
    echo "rows $rows"
    echo "big_rows $big"
    echo "loop_rows $loop_rows"
    echo "jobs $jobs"
    cat "$results/batch/store.txt"
    echo "nginx $("$nginx_bin" -v 2>&1 | sed 's|.*/||')"
    echo "curl $(curl -q --version | head -n 1 | cut -d' ' -f2)"
  } >"$results/batch/setting.txt"
  stop_services
  unset NOMIRA_BASE_URL SSL_CERT_FILE
}

# time_summary DIR ARGS...: nomira-summary ARGS run 3 times; sets cpus (each
# run's user + system seconds), median (of them) and rss (peak MiB).
time_summary() {
  local dir=$1 round
  shift
  cpus=() rss=0
  for round in 1 2 3; do
    /usr/bin/time -v -o "$dir/time.txt" "$nomira_summary" "$@" >/dev/null 2>"$dir/stderr.txt"
    cpus+=("$(awk -F': ' '/User time|System time/ { t += $2 } END { printf "%.2f", t }' \
      "$dir/time.txt")")
    rss=$(awk -F': ' '/Maximum resident/ { printf "%.1f", $2 / 1024 }' "$dir/time.txt")
  done
  median=$(printf '%s\n' "${cpus[@]}" | sort -n | sed -n 2p)
}

# nomira-summary over generated results: CPU time (user + system, median of
# 3 runs) and peak RSS, for two sizes, so that memory flat in the rows shows.
bench_summary() {
  local dir=$scratch/summary rows form by cpus rss median
  mkdir -p "$dir" "$results/summary"
  echo "| Input | Rows | Groups | CPU s (median of 3) | Peak RSS MiB |"
  echo "|---|---:|---|---:|---:|"
  for form in csv jsonl; do
    for rows in 100000 1000000; do
      echo "== summary: $rows rows of $form" >&2
      $python bench/summary_input.py "$form" "$rows" >"$dir/results.$form"
      for by in "" country; do
        time_summary "$dir" ${by:+-by "$by"} -format csv "$dir/results.$form"
        echo "$form $rows ${by:-none} ${cpus[*]} $rss" >>"$results/summary/runs.txt"
        local groups=none
        [ -z "$by" ] || groups="-by $by (50 groups)"
        echo "| $form | $rows | $groups | $median | $rss |"
      done
    done
  done
}

# The checks against labels over a million rows: -truth with -by a column of
# 200 values, and drawing a sample of 1,000; CPU time and peak RSS as above,
# beside the plain summary of the same file.
bench_summary_checks() {
  local dir=$scratch/summary-checks rows=1000000 cpus rss median
  mkdir -p "$dir" "$results/summary"
  echo "== summary checks: $rows rows, 1,000 labelled" >&2
  $python bench/summary_input.py csv "$rows" 0 >"$dir/results.csv"
  $python bench/summary_input.py csv "$rows" 1000 >"$dir/labelled.csv"
  # A labels file as a user returns it: a sample of 1,000 with its truth filled in.
  "$nomira_summary" -sample 1000 -seed 1 "$dir/results.csv" 2>/dev/null |
    $python -c 'import sys; lines = sys.stdin.read().splitlines()
print(lines[0]); [print(l + ("female" if k % 2 else "male")) for k, l in enumerate(lines[1:])]' \
      >"$dir/labels.csv"
  echo "| Run over 1,000,000 CSV rows | CPU s (median of 3) | Peak RSS MiB |"
  echo "|---|---:|---:|"
  local label
  for label in "figures" "figures -by dept" "-truth truth -by dept" "-labels labels.csv -by dept" \
    "-sample 1000 -seed 1"; do
    local words=() input=$dir/results.csv
    case $label in
      "figures") words=(-format csv) ;;
      "figures -by dept") words=(-by dept -format csv) ;;
      "-truth truth -by dept") words=(-truth truth -by dept -format csv) input=$dir/labelled.csv ;;
      "-labels labels.csv -by dept") words=(-labels "$dir/labels.csv" -by dept -format csv) ;;
      "-sample 1000 -seed 1") words=(-sample 1000 -seed 1) ;;
    esac
    time_summary "$dir" "${words[@]}" "$input"
    echo "checks $label ${cpus[*]} $rss" >>"$results/summary/runs.txt"
    echo "| \`$label\` | $median | $rss |"
  done
}

if [ "$section" = single ] || [ "$section" = all ]; then
  bench_single
fi
if [ "$section" = batch ] || [ "$section" = all ]; then
  bench_batch
fi
if [ "$section" = single ] || [ "$section" = all ]; then
  $python bench/runner.py table "$results"
  echo
fi
if [ "$section" = batch ] || [ "$section" = all ]; then
  $python bench/runner.py batch-table "$results/batch"
fi
if [ "$section" = summary ] || [ "$section" = all ]; then
  echo
  bench_summary
  echo
  bench_summary_checks
fi
