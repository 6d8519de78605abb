"""Helpers for scripts/bench.sh.

    runner.py measure --runs N --label L --out FILE [--size BYTES] -- COMMAND...
        runs COMMAND N times through peak_rss (built by the bench preset), each
        a fresh process with standard output on /dev/null, and appends one
        JSON line: the median wall time and CPU time and the peak resident
        memory of the runs
    runner.py count --label L --out FILE -- COMMAND...
        runs COMMAND once under callgrind and appends one JSON line: the
        instructions it executed, and how many of them went into loading and
        linking the libraries before main (figures that other work on the
        machine cannot disturb)
    runner.py parity LOG
        checks that the two requests in LOG (nomira's, then curl's) are the same
    runner.py table DIR
        prints the results in DIR as markdown tables
    runner.py batch-parity LOG
        checks that the two queries in the server's LOG (nomira-batch's, then
        curl's) are the same
    runner.py batch-check CSV OUT
        checks that OUT holds every row of CSV, in order, with the fixed answer
    runner.py batch-table DIR
        prints the batch results in DIR as markdown tables
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path


# Starts each measured run, so that the peak it reports is the command's own
# and not at least this interpreter's size (see peak_rss.cpp).
PEAK_RSS = Path(__file__).resolve().parent.parent / "build" / "bench" / "bench" / "peak_rss"


def measure(arguments) -> int:
    walls, cpus, peaks = [], [], []
    for _ in range(arguments.runs):
        completed = subprocess.run([str(PEAK_RSS), *arguments.argv], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        fields = completed.stdout.split()
        if completed.returncode != 0 or len(fields) != 4 or fields[3] != "0":
            sys.stderr.write(completed.stderr)
            print("failed: %s" % " ".join(arguments.argv), file=sys.stderr)
            return 1
        peaks.append(int(fields[0]))  # KiB
        walls.append(float(fields[1]))
        cpus.append(float(fields[2]))
    record = {
        "label": arguments.label,
        "size": arguments.size,
        "runs": arguments.runs,
        "wall_median_s": statistics.median(walls),
        "cpu_median_s": statistics.median(cpus),
        "rss_median_kib": statistics.median(peaks),
        "rss_max_kib": max(peaks),
    }
    with open(arguments.out, "a") as out:
        out.write(json.dumps(record) + "\n")
    return 0


def count(arguments) -> int:
    with tempfile.TemporaryDirectory() as scratch:
        profile = os.path.join(scratch, "callgrind.out")
        completed = subprocess.run(
            ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + profile,
             *arguments.argv], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if completed.returncode != 0:
            sys.stderr.write(completed.stderr.decode(errors="replace"))
            return 1
        total = int(re.search(r"^totals: (\d+)", Path(profile).read_text(), re.M).group(1))
        annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", profile],
                                   capture_output=True, text=True).stdout
        loader = re.search(r"^\s*([\d,]+) .*rtld\.c:_dl_start ", annotated, re.M)
    record = {"label": arguments.label, "instructions": total,
              "loader": int(loader.group(1).replace(",", "")) if loader else None}
    with open(arguments.out, "a") as out:
        out.write(json.dumps(record) + "\n")
    return 0


def parity(arguments) -> int:
    requests = [json.loads(line) for line in Path(arguments.log).read_text().splitlines()]
    if len(requests) != 2:
        print("expected two requests, got %d" % len(requests), file=sys.stderr)
        return 1
    ours, theirs = requests
    same = True
    for key in ("method", "path", "version", "alpn", "body", "chunked", "headers"):
        if ours[key] != theirs[key]:
            same = False
            print("requests differ in %s:\n  nomira %r\n  curl   %r"
                  % (key, ours[key], theirs[key]), file=sys.stderr)
    if not same:
        return 1
    print("same request: %s %s %s, %d headers, %d body bytes"
          % (ours["method"], ours["path"], ours["version"], len(ours["headers"]),
             len(ours["body"])), file=sys.stderr)
    return 0


def _ms(seconds: float) -> str:
    return "%.1f ms" % (seconds * 1000)


def _mib(kib: float) -> str:
    return "%.1f MiB" % (kib / 1024)


def _lines(path: Path) -> dict:
    records = {}
    if path.exists():
        for line in path.read_text().splitlines():
            record = json.loads(line)
            records[record["label"]] = record
    return records


PAIRS = (
    ("default", "`nomira -first_name Anna` / the same request by `curl`, both on the default "
                "trust store"),
    ("gender", "`nomira -first_name Anna` / the same request by `curl`, both with "
               "`SSL_CERT_FILE` (one root)"),
    ("version", "`nomira -version` / `curl --version`"),
)


def table(arguments) -> int:
    results = Path(arguments.directory)
    memory = _lines(results / "memory.jsonl")
    counts = _lines(results / "instructions.jsonl")

    print("### Whole runs against the stand-in (new process each run)\n")
    print("| Commands | runs each | median nomira | median curl | nomira/curl "
          "| CPU nomira | CPU curl | peak RSS nomira | peak RSS curl |")
    print("|---|---|---|---|---|---|---|---|---|")
    for pair, what in PAIRS:
        times = {"nomira": [], "curl": []}
        cpu = {"nomira": [], "curl": []}
        if not any(results.glob(pair + "-*.json")):
            continue
        for path in sorted(results.glob(pair + "-*.json")):
            for result in json.loads(path.read_text())["results"]:
                times[result["command"]] += result["times"]
                cpu[result["command"]].append(result["user"] + result["system"])
        ours = statistics.median(times["nomira"])
        theirs = statistics.median(times["curl"])
        print("| %s | %d | %s | %s | **%.2f** | %s | %s | %s | %s |" % (
            what, len(times["nomira"]), _ms(ours), _ms(theirs), ours / theirs,
            _ms(statistics.mean(cpu["nomira"])), _ms(statistics.mean(cpu["curl"])),
            _mib(memory[pair + "/nomira"]["rss_median_kib"]),
            _mib(memory[pair + "/curl"]["rss_median_kib"])))
    print("\nCPU is user + system time, mean over all runs.")
    skipped = results / "default-store-skipped"
    if skipped.exists():
        print("The default-store pair was left out: %s." % skipped.read_text().strip())

    if counts:
        print("\n### Instructions per run (callgrind; unaffected by other load)\n")
        print("| Commands | nomira | curl | nomira/curl | of which dynamic loading, nomira "
              "| of which dynamic loading, curl |")
        print("|---|---|---|---|---|---|")
        for pair, what in PAIRS:
            if pair + "/nomira" not in counts:
                continue
            ours, theirs = counts[pair + "/nomira"], counts[pair + "/curl"]
            print("| %s | %.1f M | %.1f M | %.2f | %.1f M | %.1f M |" % (
                what, ours["instructions"] / 1e6, theirs["instructions"] / 1e6,
                ours["instructions"] / theirs["instructions"], (ours["loader"] or 0) / 1e6,
                (theirs["loader"] or 0) / 1e6))

    print("\n### Large country-of-origin answers (`nomira -origin -first_name Anna`)\n")
    print("| Body | output | wall (median) | CPU (median) | peak RSS | above baseline "
          "| above baseline ÷ body | curl -o /dev/null: wall, CPU, peak RSS |")
    print("|---|---|---|---|---|---|---|---|")
    for megabytes in (1, 20, 100):
        curl = memory.get("origin/%d/curl" % megabytes)
        for out in ("text", "json"):
            record = memory.get("origin/%d/%s" % (megabytes, out))
            if record is None:
                continue
            base = memory["origin/small/%s" % out]["rss_median_kib"]
            above = record["rss_max_kib"] - base
            print("| %d MB | %s | %s | %s | %s | %s | **%.2f** | %s |" % (
                megabytes, out, _ms(record["wall_median_s"]), _ms(record["cpu_median_s"]),
                _mib(record["rss_max_kib"]), _mib(above), above * 1024 / record["size"],
                "%s, %s, %s" % (_ms(curl["wall_median_s"]), _ms(curl["cpu_median_s"]),
                                _mib(curl["rss_max_kib"])) if curl else "-"))
    print("\nBaseline: the same query with the stand-in's small answer, peak RSS "
          "%s (text), %s (json). Peak RSS is the largest of the runs." % (
              _mib(memory["origin/small/text"]["rss_median_kib"]),
              _mib(memory["origin/small/json"]["rss_median_kib"])))

    reader = json.loads((results / "reader.json").read_text())
    speeds = {}
    for run in reader["benchmarks"]:
        if run.get("aggregate_name", "median") != "median":
            continue
        name, size = run["run_name"].split("/")[:2]
        speeds[(name, int(size))] = run["bytes_per_second"] / 1e6
    print("\n### Reader throughput (MB/s of body per CPU second, median of 3; "
          "1 MB = 10^6 bytes)\n")
    print("| Body | `decodeResponse` | its validation pass alone | `nlohmann::json::parse` "
          "| nlohmann parse + copy into the record | decodeResponse ÷ parse |")
    print("|---|---|---|---|---|---|")
    for size in (1, 20, 100):
        row = [speeds.get((name, size)) for name in
               ("BM_NomiraDecode", "BM_NomiraValidateOnly", "BM_NlohmannParse",
                "BM_NlohmannParseAndBind")]
        if None in row:
            continue
        print("| %d MB | %.0f | %.0f | %.0f | %.0f | **%.2f×** |"
              % (size, *row, row[0] / row[2]))
    return 0


def batch_parity(arguments) -> int:
    queries = [line for line in Path(arguments.log).read_text().splitlines()
               if not line.startswith("GET /v2/statistic ")]
    if len(queries) != 2:
        print("expected two queries, got %d:\n%s" % (len(queries), "\n".join(queries)),
              file=sys.stderr)
        return 1
    ours, theirs = queries
    if ours != theirs:
        print("requests differ:\n  nomira-batch %s\n  curl         %s" % (ours, theirs),
              file=sys.stderr)
        return 1
    if " key=yes " not in ours:
        print("the key was not sent: %s" % ours, file=sys.stderr)
        return 1
    print("same request: %s" % ours.replace(" key=yes", ""), file=sys.stderr)
    return 0


BATCH_ANSWER = ",female,0.98,"


def batch_check(arguments) -> int:
    with open(arguments.csv) as rows, open(arguments.out) as out:
        header = next(rows).rstrip("\n")
        expected = header + ",gender,probability,error"
        line = next(out, "").rstrip("\n")
        if line != expected:
            print("output header %r, expected %r" % (line, expected), file=sys.stderr)
            return 1
        count = 0
        for count, row in enumerate(rows, 1):
            line = next(out, None)
            if line != row.rstrip("\n") + BATCH_ANSWER + "\n":
                print("output row %d is %r for %r" % (count, line, row), file=sys.stderr)
                return 1
        extra = next(out, None)
        if extra is not None:
            print("output has more rows than the input: %r" % extra, file=sys.stderr)
            return 1
    print("all %d rows answered, in order" % count, file=sys.stderr)
    return 0


def _batch_runs(path: Path) -> dict:
    runs = {}
    for line in path.read_text().splitlines():
        label, round_, wall, user, system, rss, server = line.split()
        runs.setdefault(label, {})[int(round_)] = {
            "wall": float(wall), "cpu": float(user) + float(system), "rss": int(rss),
            "server": float(server)}
    return runs


def _s(seconds: float) -> str:
    return "%.2f s" % seconds


def batch_table(arguments) -> int:
    results = Path(arguments.directory)
    runs = _batch_runs(results / "runs.txt")
    setting = dict(line.split(" ", 1) for line in
                   (results / "setting.txt").read_text().splitlines())
    rows, jobs = int(setting["rows"]), int(setting["jobs"])
    loop_rows = int(setting["loop_rows"])

    def median(label, figure):
        return statistics.median(run[figure] for run in runs[label].values())

    def peak(label):
        return max(run["rss"] for run in runs[label].values())

    if "curl" not in runs:  # the store's runs alone
        _store_table(runs, setting, rows, jobs, median, peak)
        return 0
    print("### Batch runs: %s rows, %d requests in flight, HTTP/2 to nginx on loopback\n"
          % (format(rows, ","), jobs))
    print("| Command | runs | wall (median) | ÷ curl (median of pairs) | rows/s "
          "| CPU (median) | nginx CPU (median) | peak RSS (largest) | ÷ curl |")
    print("|---|---|---|---|---|---|---|---|---|")
    commands = (
        ("batch", "`nomira-batch -jobs %d -o OUT FILE`" % jobs, rows),
        ("curl", "`curl --parallel --parallel-max %d -K CONFIG`" % jobs, rows),
        ("loop", "shell loop of `nomira -first_name NAME`, first %d rows" % loop_rows,
         loop_rows),
    )
    curl_wall, curl_rss = median("curl", "wall"), peak("curl")
    for label, what, count in commands:
        if label not in runs:
            continue
        wall = median(label, "wall")
        if label == "batch":
            paired = [runs["batch"][r]["wall"] / runs["curl"][r]["wall"]
                      for r in runs["batch"] if r in runs["curl"]]
            ratio = "**%.2f**" % statistics.median(paired)
        elif label == "loop":
            ratio = "%.0f per row" % ((wall / count) / (curl_wall / rows))
        else:
            ratio = "1"
        print("| %s | %d | %s | %s | %s | %s | %s | %s | %s |" % (
            what, len(runs[label]), _s(wall), ratio, format(round(count / wall), ","),
            _s(median(label, "cpu")), _s(median(label, "server")), _mib(peak(label)),
            "%.2f" % (peak(label) / curl_rss)))
    print("\nCPU is user + system time of the client (for the loop, of all its processes); "
          "nginx CPU is its worker's over the same run. Peak RSS is the largest single "
          "process's. nginx %s, curl %s." % (setting["nginx"], setting["curl"]))

    if "big" in runs:
        big = runs["big"][1]
        big_rows = int(setting["big_rows"])
        print("\n### One long run: `nomira-batch -jobs %d` over %s rows\n"
              % (jobs, format(big_rows, ",")))
        print("| wall | rows/s | CPU | nginx CPU | peak RSS |")
        print("|---|---|---|---|---|")
        print("| %s | %s | %s | %s | **%s** |" % (
            _s(big["wall"]), format(round(big_rows / big["wall"]), ","), _s(big["cpu"]),
            _s(big["server"]), _mib(big["rss"])))

    if "batch" in runs:
        print("\nGoals: wall at most 1.0x curl's: %.2f; peak RSS at most curl's: %s vs %s"
              % (statistics.median(runs["batch"][r]["wall"] / runs["curl"][r]["wall"]
                                   for r in runs["batch"] if r in runs["curl"]),
                 _mib(peak("batch")), _mib(curl_rss)), end="")
        if "big" in runs:
            print("; %s rows under 64 MiB: %s" % (format(int(setting["big_rows"]), ","),
                                                   _mib(runs["big"][1]["rss"])), end="")
        print(".")
    _store_table(runs, setting, rows, jobs, median, peak)
    return 0


def _store_table(runs, setting, rows, jobs, median, peak) -> None:
    """The answer store's runs: a first run with -cache beside one without,
    a second run from the store, and a million rows from the store."""
    if "store-first" not in runs:
        return

    def paired(numerator, denominator):
        return statistics.median(runs[numerator][r]["wall"] / runs[denominator][r]["wall"]
                                 for r in runs[numerator] if r in runs[denominator])

    print("\n### The answer store (`-cache FILE`): %s distinct rows, %d requests in flight\n"
          % (format(rows, ","), jobs))
    print("| Run | runs | wall (median) | rows/s | CPU (median) | nginx CPU (median) "
          "| query requests | peak RSS (largest) |")
    print("|---|---|---|---|---|---|---|---|")
    for label, what, sent in (
            ("store-plain", "first run, no store", format(rows, ",")),
            ("store-first", "first run, `-cache` (a new store)", format(rows, ",")),
            ("store-second", "second run, `-cache`: every row from the store", "0")):
        wall = median(label, "wall")
        print("| %s | %d | %s | %s | %s | %s | %s | %s |" % (
            what, len(runs[label]), _s(wall), format(round(rows / wall), ","),
            _s(median(label, "cpu")), _s(median(label, "server")), sent, _mib(peak(label))))
    big_rows = int(setting["big_rows"])
    for label, what in (("big-store-first", "first run, `-cache` (a new store)"),
                        ("big-store", "second run: every row from the store")):
        if label in runs:
            run = runs[label][1]
            print("| %s rows, %s | 1 | %s | %s | %s | %s | %s | %s |" % (
                format(big_rows, ","), what, _s(run["wall"]),
                format(round(big_rows / run["wall"]), ","), _s(run["cpu"]), _s(run["server"]),
                "0" if label == "big-store" else format(big_rows, ","), _mib(run["rss"])))
    print("\nGoals: a second run at least 10x faster than the first: %.1fx (median of rounds, "
          "first run with `-cache` ÷ second); a first run with `-cache` at most 10%% more wall "
          "than without: %+.1f%% (median of pairs)"
          % (paired("store-first", "store-second"),
             (paired("store-first", "store-plain") - 1) * 100), end="")
    if "big-store" in runs:
        run = runs["big-store"][1]
        print("; %s rows from the store at least 200,000 rows/s: %s rows/s, peak RSS %s "
              "(the store file: %.0f MiB)"
              % (format(big_rows, ","), format(round(big_rows / run["wall"]), ","),
                 _mib(run["rss"]), int(setting.get("store_bytes", 0)) / 2**20), end="")
    print(".")


def main() -> int:
    parser = argparse.ArgumentParser(description="helpers for scripts/bench.sh")
    commands = parser.add_subparsers(dest="command", required=True)
    run = commands.add_parser("measure")
    run.add_argument("--runs", type=int, default=10)
    run.add_argument("--label", required=True)
    run.add_argument("--out", required=True)
    run.add_argument("--size", type=int, default=0)
    run.add_argument("argv", nargs="+", metavar="COMMAND")
    counting = commands.add_parser("count")
    counting.add_argument("--label", required=True)
    counting.add_argument("--out", required=True)
    counting.add_argument("argv", nargs="+", metavar="COMMAND")
    check = commands.add_parser("parity")
    check.add_argument("log")
    show = commands.add_parser("table")
    show.add_argument("directory")
    batch_check_request = commands.add_parser("batch-parity")
    batch_check_request.add_argument("log")
    batch_check_output = commands.add_parser("batch-check")
    batch_check_output.add_argument("csv")
    batch_check_output.add_argument("out")
    batch_show = commands.add_parser("batch-table")
    batch_show.add_argument("directory")
    arguments = parser.parse_args()
    return {"measure": measure, "count": count, "parity": parity, "table": table,
            "batch-parity": batch_parity, "batch-check": batch_check,
            "batch-table": batch_table}[arguments.command](arguments)


if __name__ == "__main__":
    sys.exit(main())
