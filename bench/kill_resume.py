"""Kills nomira-batch at random points and resumes it until done, checking
that a stop of the hardest kind keeps the resume guarantee:

    python3 bench/kill_resume.py [--batch build/debug/nomira-batch] [--rows 20000]
                                 [--kills 30] [--seed N] [--format csv|jsonl|both]
                                 [--throttle 0.01] [--cache]

For each format, runs `nomira-batch -resume -o OUT IN` against the stand-in
service (started here, in this process) and sends it SIGKILL after a random
delay, again and again, until a run ends by itself; then starts afresh with
a new output file, until at least --kills kills have landed. Each finished
file must hold every input row once, in input order, with its own answer,
and no row that a killed run had written in full may be asked again. One
request in a hundred first gets a 429 with a one-second Retry-After, so that
kills also land while rows wait for their retry. With --cache every pass
keeps an answer store (-cache) across its runs, and the stand-in counts the
answers it gives per name: a pass may pay again for at most the requests in
flight at its kills (--jobs a kill), never for an answer a killed run got.
Not part of the test command: a run takes a few minutes.
"""

import argparse
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import standin  # noqa: E402

GENDER_PATH = "/v2/gender"
KEY = "kill-resume-key"


class Service:
    """The stand-in, answering each name with an answer of its own and
    recording every name asked, in order."""

    def __init__(self, scratch, throttle_share, rng):
        self.lock = threading.Lock()
        self.asked = []
        self.paid = []  # names answered with a 2xx: the credits spent
        self.throttled = set()
        self.throttle_share = throttle_share
        self.rng = rng
        self.server = standin.Server(standin.make_pki(scratch), no_delay=True).start()
        self.server.route("POST", GENDER_PATH, self.answer)

    def answer(self, request):
        name = request.json().get("first_name", "")
        with self.lock:
            self.asked.append(name)
            throttle = name not in self.throttled and self.rng.random() < self.throttle_share
            if throttle:
                self.throttled.add(name)
        if throttle:
            return {"status": 429, "headers": {"Retry-After": "1"}, "body": b'{"error":"wait"}'}
        with self.lock:
            self.paid.append(name)
        body = json.dumps({"name": name, "gender": "g-" + name, "probability": 0.5})
        return {"body": body.encode()}

    def asked_since(self, start):
        with self.lock:
            return self.asked[start:], len(self.asked)

    def paid_since(self, start):
        with self.lock:
            return self.paid[start:], len(self.paid)

    def stop(self):
        self.server.stop()


def whole_rows(data, fmt):
    """The names of the rows a resumed run keeps: whole lines only (the
    names hold no quotes or line breaks), the CSV header left out."""
    lines = data.split(b"\n")[:-1]  # the last piece is torn or empty
    if fmt == "csv":
        return [line.split(b",")[1].decode() for line in lines[1:]]
    return [json.loads(line)["first_name"] for line in lines]


def check_finished(data, fmt, names):
    """Every row once, in order, with its own answer."""
    if fmt == "csv":
        lines = data.decode().split("\n")
        assert lines[0] == "id,first_name,gender,probability,error", lines[0]
        assert lines[-1] == "", "the file does not end with a whole line"
        rows = [line.split(",") for line in lines[1:-1]]
        assert len(rows) == len(names), (len(rows), len(names))
        for number, (row, name) in enumerate(zip(rows, names), 1):
            assert row == [str(number), name, "g-" + name, "0.5", ""], (number, row)
    else:
        lines = data.decode().split("\n")
        assert lines[-1] == "", "the file does not end with a whole line"
        assert len(lines) - 1 == len(names), (len(lines) - 1, len(names))
        for number, (line, name) in enumerate(zip(lines[:-1], names), 1):
            row = json.loads(line)
            assert row["row"] == number and row["first_name"] == name, (number, row)
            assert row["answer"]["gender"] == "g-" + name, (number, row)


def run_format(fmt, args, service, scratch, rng, names, environment):
    input_path = scratch / "in.csv"
    kills = cycles = runs = extra = 0
    while kills < args.kills:
        cycles += 1
        output = scratch / ("out-%d.%s" % (cycles, fmt))
        store = scratch / ("store-%d.db" % cycles)
        _, mark = service.asked_since(0)
        _, paid_mark = service.paid_since(0)
        kills_before = kills
        written = set()  # rows some killed run wrote in full
        while True:
            runs += 1
            command = [args.batch, "-force", "-jobs", str(args.jobs), "-format", fmt,
                       "-resume", "-o", str(output), str(input_path)]
            if args.cache:
                command[1:1] = ["-cache", str(store)]
            process = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE)
            delay = rng.uniform(0.05, args.longest_delay)
            try:
                process.wait(timeout=delay)
                killed = False
            except subprocess.TimeoutExpired:
                process.send_signal(signal.SIGKILL)
                process.wait()
                killed = True
            err = process.stderr.read()
            process.stderr.close()
            asked, mark = service.asked_since(mark)
            again = [name for name in asked if name in written]
            assert not again, "written rows asked again: %r" % again[:10]
            if not killed:
                assert process.returncode == 0, (process.returncode, err)
                break
            kills += 1
            data = output.read_bytes() if output.exists() else b""
            kept = whole_rows(data, fmt)
            assert kept == names[:len(kept)], "a killed run's rows are out of order"
            written.update(kept)
        check_finished(output.read_bytes(), fmt, names)
        output.unlink()
        if args.cache:
            paid, _ = service.paid_since(paid_mark)
            paid_again = len(paid) - len(set(paid))
            in_flight = args.jobs * (kills - kills_before)
            assert paid_again <= in_flight, (
                "a pass paid %d answers twice, more than the %d requests in flight at its kills"
                % (paid_again, in_flight))
            extra += paid_again
            for suffix in ("", "-wal", "-shm"):
                Path(str(store) + suffix).unlink(missing_ok=True)
    return kills, cycles, runs, extra


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = Path(__file__).resolve().parent.parent
    parser.add_argument("--batch", default=str(root / "build" / "debug" / "nomira-batch"))
    parser.add_argument("--rows", type=int, default=20000)
    parser.add_argument("--kills", type=int, default=30, help="at least this many per format")
    parser.add_argument("--jobs", type=int, default=16)
    parser.add_argument("--longest-delay", type=float, default=2.0,
                        help="seconds: kills land at a random time up to this")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--format", choices=["csv", "jsonl", "both"], default="both")
    parser.add_argument("--throttle", type=float, default=0.01,
                        help="the share of names whose first request gets a 429")
    parser.add_argument("--cache", action="store_true",
                        help="each pass keeps an answer store; count the answers paid twice")
    args = parser.parse_args()

    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 30)
    rng = random.Random(seed)
    names = ["K%06d" % i for i in range(1, args.rows + 1)]
    with tempfile.TemporaryDirectory(prefix="kill-resume-") as directory:
        scratch = Path(directory)
        (scratch / "in.csv").write_text(
            "id,first_name\n" + "".join("%d,%s\n" % (i, n) for i, n in enumerate(names, 1)))
        service = Service(directory, args.throttle, rng)
        try:
            environment = dict(os.environ)
            environment.update(service.server.env(NOMIRA_KEY=KEY))
            formats = ["csv", "jsonl"] if args.format == "both" else [args.format]
            for fmt in formats:
                _, before = service.asked_since(0)
                started = time.monotonic()
                kills, cycles, runs, extra = run_format(fmt, args, service, scratch, rng, names,
                                                           environment)
                _, after = service.asked_since(0)
                requests = after - before
                print("%s: %d kills in %d passes of %d rows (%d runs): every row once, in "
                      "order, no written row asked again; %d requests for %d rows (%.2f a "
                      "row, retries included), %.0f s"
                      % (fmt, kills, cycles, args.rows, runs, requests, cycles * args.rows,
                         requests / (cycles * args.rows), time.monotonic() - started),
                      flush=True)
                if args.cache:
                    print("%s with -cache: %d answers paid twice in all, at most %d requests "
                          "in flight at the %d kills" % (fmt, extra, args.jobs * kills, kills),
                          flush=True)
        finally:
            service.stop()
    print("seed %d: passed" % seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
