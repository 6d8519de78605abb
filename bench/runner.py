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
    arguments = parser.parse_args()
    return {"measure": measure, "count": count, "parity": parity,
            "table": table}[arguments.command](arguments)


if __name__ == "__main__":
    sys.exit(main())
