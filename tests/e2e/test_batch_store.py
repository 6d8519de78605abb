"""nomira-batch with an answer store (-cache FILE): what a later run asks
again (requests counted at the stand-in), what it writes (byte for byte
what a fresh run writes), what the count and the credit check say, what
the store keeps and never keeps, and the store's faults: a killed run,
two runs at once, and files that are no usable store."""

import dataclasses
import hashlib
import json
import os
import pathlib
import re
import shutil
import signal
import sqlite3
import stat
import subprocess
import tempfile
import threading
import time

import pytest
import standin as standin_lib

from conftest import BATCH_BINARY, BATCH_WINE_EXE, Result, binary_environment, run_binary
from test_batch import (GENDER_PATH, KEY, KEY_MARKER, STATS_PATH, answer_by_name, asked,
                        names_csv, queries, records, run, statistic, write)

STORE_SUMMARY = re.compile(
    rb"(?:\A|\n)(\d+) rows?, (\d+) requests? sent, (\d+) answers? reused, "
    rb"(\d+) rows? from the store, (\d+) failures?, \d[0-9.hms]* elapsed\n\Z")

NAMES = ["Anna", "Bob", "Anna", "Cy", "anna", "Dave"]  # 6 rows, 5 requests


def skip_for_windows(reason):
    """Skips a case that the Windows build under wine cannot show."""
    if BATCH_WINE_EXE:
        pytest.skip("wine cannot show this: " + reason)


def store_summary(result):
    """(rows, requests sent, answers reused, rows from the store, failures)."""
    match = STORE_SUMMARY.search(result.err)
    assert match, result.err
    return tuple(int(number) for number in match.groups())


def kept(tmp_path, name="store.db"):
    """{payload: (body, fetched)} as the store holds them."""
    with sqlite3.connect(tmp_path / name) as db:
        rows = db.execute("SELECT endpoint, payload, body, fetched FROM answers").fetchall()
    db.close()
    return {bytes(payload): (bytes(body), fetched) for endpoint, payload, body, fetched in rows}


def first_names(tmp_path, name="store.db"):
    return sorted(re.search(rb'"first_name":"([^"]*)"', payload)[1].decode()
                  for payload in kept(tmp_path, name))


def store_files(tmp_path, name="store.db"):
    return [tmp_path / (name + suffix) for suffix in ("", "-wal", "-shm")
            if (tmp_path / (name + suffix)).exists()]


# --- Reuse ----------------------------------------------------------------------------


@pytest.mark.parametrize("fmt", ["csv", "jsonl"])
def test_second_run_asks_nothing_and_writes_the_same(nomira_batch, standin, tmp_path, fmt):
    write(tmp_path, "in.csv", names_csv(NAMES))
    first = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "-format", fmt, "in.csv")
    assert first.status == 0, first
    assert store_summary(first) == (6, 5, 1, 0, 0)
    assert first_names(tmp_path) == ["Anna", "Bob", "Cy", "Dave", "anna"]
    before = len(standin.requests)

    second = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "-format", fmt,
                 "-o", "out", "in.csv")
    assert second.status == 0, second
    # Nothing to pay for: not even the credits are read.
    assert len(standin.requests) == before
    assert store_summary(second) == (6, 0, 0, 6, 0)
    assert (tmp_path / "out").read_bytes() == first.out


def test_without_cache_nothing_is_kept(nomira_batch, standin, tmp_path):
    write(tmp_path, "in.csv", names_csv(NAMES))
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert result.status == 0
    # Only the input, and the empty home folder the runner may make.
    written = [path for path in tmp_path.rglob("*") if path.is_file()]
    assert written == [tmp_path / "in.csv"]
    # The summary of a run without a store is as it always was.
    assert b"store" not in result.err


def test_a_store_fills_across_runs(nomira_batch, standin, tmp_path):
    write(tmp_path, "a.csv", names_csv(["Anna", "Bob"]))
    write(tmp_path, "b.csv", names_csv(["Bob", "Cy", "Anna", "Dave"]))
    assert run(nomira_batch, standin, tmp_path, "-cache", "store.db", "a.csv").status == 0
    before = len(queries(standin))
    result = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "b.csv")
    assert result.status == 0, result
    assert asked(standin, queries(standin)[before:]) == ["Cy", "Dave"]
    assert store_summary(result) == (4, 2, 0, 2, 0)
    assert first_names(tmp_path) == ["Anna", "Bob", "Cy", "Dave"]


def age_answers(tmp_path, names, seconds):
    """Makes the kept answers of `names` look fetched `seconds` ago."""
    with sqlite3.connect(tmp_path / "store.db") as db:
        for name in names:
            db.execute("UPDATE answers SET fetched = ? WHERE payload = ?",
                       (int(time.time()) - seconds, ('{"first_name":"%s"}' % name).encode()))
    db.close()


@pytest.mark.parametrize("args, asked_again", [
    ([], []),                                   # default 90 days
    (["-max-age", "30d"], ["Bob"]),
    (["-max-age", "48h"], ["Anna", "Bob"]),
    (["-max-age", "90m"], ["Anna", "Bob"]),
    (["-max-age", "100d"], []),
    (["-refresh"], ["Anna", "Bob", "Cy"]),
    (["-refresh", "-max-age", "100d"], ["Anna", "Bob", "Cy"]),
])
def test_max_age_and_refresh_ask_again(nomira_batch, standin, tmp_path, args, asked_again):
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob", "Cy"]))
    assert run(nomira_batch, standin, tmp_path, "-cache", "store.db", "in.csv").status == 0
    age_answers(tmp_path, ["Anna"], 3 * 86400)
    age_answers(tmp_path, ["Bob"], 60 * 86400)
    before = len(queries(standin))
    result = run(nomira_batch, standin, tmp_path, "-cache", "store.db", *args, "in.csv")
    assert result.status == 0, result
    assert asked(standin, queries(standin)[before:]) == asked_again
    assert store_summary(result) == (3, len(asked_again), 0, 3 - len(asked_again), 0)


def test_an_answer_dated_ahead_counts_as_fetched_now(nomira_batch, standin, tmp_path):
    # A clock set wrong once must not make an answer last for ever.
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob"]))
    assert run(nomira_batch, standin, tmp_path, "-cache", "store.db", "in.csv").status == 0
    age_answers(tmp_path, ["Anna"], -31 * 365 * 86400)
    before = len(queries(standin))
    result = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "-max-age", "1h",
                 "in.csv")
    assert result.status == 0, result
    assert asked(standin, queries(standin)[before:]) == []
    fetched = [when for _, when in kept(tmp_path).values()]
    assert max(fetched) <= time.time() + 1


def test_refresh_keeps_the_new_answers(nomira_batch, standin, tmp_path):
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob"]))
    assert run(nomira_batch, standin, tmp_path, "-cache", "store.db", "in.csv").status == 0
    standin.route("POST", GENDER_PATH, {"body": b'{"gender":"female","probability":0.5}'})
    refreshed = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "-refresh", "in.csv")
    assert refreshed.status == 0
    assert [row[1:3] for row in records(refreshed.out)[1:]] == [["female", "0.5"]] * 2
    before = len(standin.requests)
    again = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "in.csv")
    assert len(standin.requests) == before
    assert again.out == refreshed.out


# --- Counting and credits -------------------------------------------------------------


def test_dry_run_counts_what_the_store_answers(nomira_batch, standin, tmp_path):
    write(tmp_path, "part.csv", names_csv(["Anna"]))
    assert run(nomira_batch, standin, tmp_path, "-cache", "store.db", "part.csv").status == 0
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob", "Anna"]))
    result = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "-dry-run", "in.csv")
    assert (result.status, result.out) == (0, b"3 rows, 2 unique requests, 1 answered from the "
                                               b"store: 1 credit needed, 850 credits remaining\n")
    refresh = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "-refresh", "-dry-run",
                  "in.csv")
    assert refresh.out == (b"3 rows, 2 unique requests, 0 answered from the store: "
                           b"2 credits needed, 850 credits remaining\n")


@pytest.mark.parametrize("credits, status", [(1, 0), (0, 1)])
def test_credit_check_counts_what_the_store_answers(nomira_batch, standin, tmp_path, credits,
                                                    status):
    write(tmp_path, "part.csv", names_csv(["Anna", "Bob"]))
    assert run(nomira_batch, standin, tmp_path, "-cache", "store.db", "part.csv").status == 0
    statistic(standin, credits)
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob", "Cy", "Anna"]))
    before = len(queries(standin))
    result = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "in.csv")
    assert result.status == status, result
    if status == 0:
        assert asked(standin, queries(standin)[before:]) == ["Cy"]
    else:
        assert result.err == (b"Error: not enough credits: the run needs 1, the account has 0 "
                               b"remaining (use -force to send anyway)\n")
        assert queries(standin)[before:] == []


def test_failed_answers_are_not_kept(nomira_batch, standin, tmp_path):
    standin.route("POST", GENDER_PATH, answer_by_name({
        "Down": {"status": 500, "body": b'{"error":"down"}'},
        "Junk": {"body": b"<html>"},
        "Bad": {"status": 422, "body": b'{"error":"bad"}'},
    }))
    write(tmp_path, "in.csv", names_csv(["Anna", "Down", "Junk", "Bad"]))
    first = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "in.csv")
    assert first.status == 1
    assert first_names(tmp_path) == ["Anna"]
    before = len(queries(standin))
    second = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "in.csv")
    assert asked(standin, queries(standin)[before:]) == ["Bad", "Down", "Junk"]
    assert second.out == first.out


def first_run_output(tmp_path):
    return (tmp_path / "out.csv").read_bytes()


def test_store_holds_the_request_and_answer_but_never_the_key(nomira_batch, standin, tmp_path):
    write(tmp_path, "in.csv", names_csv(["Anna"]))
    assert run(nomira_batch, standin, tmp_path, "-cache", "store.db", "-o", "out.csv",
               "in.csv").status == 0
    with sqlite3.connect(tmp_path / "store.db") as db:
        rows = db.execute("SELECT endpoint, payload, body FROM answers").fetchall()
        assert db.execute("PRAGMA journal_mode").fetchone() == ("wal",)
    db.close()
    assert [row[:2] for row in rows] == [("POST /v2/gender", b'{"first_name":"Anna"}')]
    assert json.loads(rows[0][2])["gender"] == records(first_run_output(tmp_path))[1][1]
    for path in store_files(tmp_path):
        assert KEY_MARKER not in path.read_bytes()


def test_store_is_made_for_its_owner_only(nomira_batch, standin, tmp_path):
    skip_for_windows("Windows files take their folder's ACLs, not a mode")
    write(tmp_path, "in.csv", names_csv(["Anna"]))
    # The usual umask: the file's own mode must leave others out.
    old = os.umask(0o022)
    try:
        assert run(nomira_batch, standin, tmp_path, "-cache", "store.db", "in.csv").status == 0
    finally:
        os.umask(old)
    assert stat.S_IMODE(os.stat(tmp_path / "store.db").st_mode) == 0o600


# --- Command line ---------------------------------------------------------------------


@pytest.mark.parametrize("args, message", [
    (["-max-age", "30d"], b"-max-age needs -cache FILE\n"),
    (["-refresh"], b"-refresh needs -cache FILE\n"),
    (["-cache", "s.db", "-max-age", "3w"],
     b'invalid value "3w" for -max-age: use a whole number and s, m, h or d, e.g. 30d\n'),
    (["-cache", "s.db", "-max-age", "-1d"],
     b'invalid value "-1d" for -max-age: use a whole number and s, m, h or d, e.g. 30d\n'),
])
def test_store_options_misused(nomira_batch, tmp_path, args, message):
    result = nomira_batch(*args, "in.csv", cwd=tmp_path)
    assert result.status == 2
    assert result.err.startswith(message), result.err
    assert not (tmp_path / "s.db").exists()


def test_output_that_is_the_store_is_refused(nomira_batch, standin, tmp_path):
    write(tmp_path, "in.csv", names_csv(["Anna"]))
    result = run(nomira_batch, standin, tmp_path, "-cache", "same.db", "-o", "./same.db",
                 "in.csv")
    assert (result.status, result.out) == (1, b"")
    assert result.err == b'Error: the output file "./same.db" is the answer store\n'
    assert standin.requests == []
    assert integrity(tmp_path, "same.db") == [("ok",)]


@pytest.mark.parametrize("fmt", ["csv", "jsonl"])
@pytest.mark.parametrize("suffix", ["-wal", "-shm", "-journal"])
def test_output_that_is_a_file_of_the_store_is_refused(nomira_batch, standin, tmp_path, fmt,
                                                       suffix):
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob"]))
    assert run(nomira_batch, standin, tmp_path, "-cache", "s.db", "in.csv").status == 0
    before = len(standin.requests)
    result = run(nomira_batch, standin, tmp_path, "-cache", "s.db", "-format", fmt, "-o",
                 "s.db" + suffix, "in.csv")
    assert (result.status, result.out) == (1, b"")
    assert result.err == b'Error: the output file "s.db%s" is one of the answer store\'s files\n' % (
        suffix.encode())
    assert len(standin.requests) == before
    assert integrity(tmp_path, "s.db") == [("ok",)]
    assert sorted(first_names(tmp_path, "s.db")) == ["Anna", "Bob"]


# On Windows the same of its ACL: wine gives a file without an ACL of its
# own one from its POSIX mode, which grants Everyone write for 0666.
WINDOWS_WRITABLE = b" may be written by others (allow only yourself in its Properties, Security)"


@pytest.mark.parametrize("plant, reason", [
    ("others may write", b"it may be written by others (chmod 600 it)"),
    ("owned by another", b"it belongs to another user"),
    ("a symbolic link", b"it is a symbolic link"),
    ("its -wal shared", b"its file store.db-wal may be written by others (chmod 600 it)"),
])
def test_a_store_that_is_not_the_users_own_is_refused(nomira_batch, standin, tmp_path, plant,
                                                      reason):
    # As ssh refuses such keys: someone else could read or plant answers.
    if plant in ("others may write", "its -wal shared") and BATCH_WINE_EXE:
        reason = reason.replace(b" may be written by others (chmod 600 it)", WINDOWS_WRITABLE)
    else:
        skip_for_windows("POSIX owners and links")
    write(tmp_path, "in.csv", names_csv(["Anna"]))
    assert run(nomira_batch, standin, tmp_path, "-cache", "store.db", "in.csv").status == 0
    store = tmp_path / "store.db"
    if plant == "others may write":
        os.chmod(store, 0o666)
    elif plant == "owned by another":
        if os.geteuid() != 0:
            pytest.skip("only root can give a file to another user")
        os.chown(store, 65534, 65534)
    elif plant == "a symbolic link":
        store.rename(tmp_path / "elsewhere.db")
        store.symlink_to(tmp_path / "elsewhere.db")
    else:
        (tmp_path / "store.db-wal").write_bytes(b"")
        os.chmod(tmp_path / "store.db-wal", 0o666)
    before = len(standin.requests)
    result = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "in.csv")
    assert (result.status, result.out) == (1, b"")
    assert result.err == b'Error: cannot use the answer store "store.db": ' + reason + b"\n"
    assert len(standin.requests) == before


# --- A store only read -----------------------------------------------------------------

NOBODY = 65534


@pytest.fixture
def store_owner(standin, tmp_path, home):
    """(folder, run): a folder for a store, and run(*args) -> Result, which
    runs nomira-batch in it as a user whom permissions bind. Root writes
    whatever the modes say, so as root the runs go as nobody (setpriv), in
    a folder of nobody's own with a copy of the stand-in's CA."""
    skip_for_windows("POSIX modes, which bind a user other than root")
    if os.geteuid() != 0:
        environment = standin.env(NOMIRA_KEY=KEY)
        yield tmp_path, lambda *args: run_binary(home, *args, binary=BATCH_BINARY,
                                                 env=environment, cwd=tmp_path)
        return
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        pytest.skip("running as root, and no setpriv to run as another user")
    folder = tempfile.mkdtemp(prefix="nomira-store-owner-")
    try:
        os.chmod(folder, 0o755)
        os.chown(folder, NOBODY, NOBODY)
        ca_file = os.path.join(folder, "ca.pem")
        shutil.copyfile(standin.ca_file, ca_file)
        os.chmod(ca_file, 0o444)
        environment = standin.env(NOMIRA_KEY=KEY, SSL_CERT_FILE=ca_file, HOME=folder)
        as_nobody = ["--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]
        yield (pathlib.Path(folder),
               lambda *args: run_binary(home, *as_nobody, BATCH_BINARY, *args, binary=setpriv,
                                        env=environment, cwd=folder))
    finally:
        os.chmod(folder, 0o755)
        shutil.rmtree(folder)


READ_ONLY_WARNING = (b'Warning: the answer store "store.db" is read-only: answers it holds are '
                     b'used, new answers are not kept\n')


@pytest.mark.parametrize("plant", ["file", "folder"])
def test_a_read_only_store_serves_what_it_holds(store_owner, standin, plant):
    # The user's own store, shared read-only (chmod 0400), or in a folder
    # that takes no -wal file: its answers are used, nothing is kept.
    folder, run_as = store_owner
    (folder / "first.csv").write_bytes(names_csv(["Anna", "Bob"]))
    (folder / "in.csv").write_bytes(names_csv(["Anna", "Cy", "Bob", "Cy"]))
    assert run_as("-cache", "store.db", "first.csv").status == 0
    store = folder / "store.db"
    assert store_files(folder) == [store]
    if plant == "file":
        os.chmod(store, 0o400)
    else:
        os.chmod(folder, 0o555)
    digest = hashlib.sha256(store.read_bytes()).hexdigest()
    statistic(standin, 100)
    dry = run_as("-cache", "store.db", "-dry-run", "in.csv")
    assert (dry.status, dry.err) == (0, b""), dry
    assert dry.out == (b"4 rows, 3 unique requests, 2 answered from the store: 1 credit needed, "
                       b"100 credits remaining\n")
    for _ in range(2):
        before = len(queries(standin))
        result = run_as("-cache", "store.db", "in.csv")
        assert result.status == 0, result
        assert result.err.startswith(READ_ONLY_WARNING)
        assert result.err.count(b"Warning") == 1
        assert store_summary(result) == (4, 1, 1, 2, 0)
        assert [row[0] for row in records(result.out)[1:]] == ["Anna", "Cy", "Bob", "Cy"]
        # Cy is not kept: the next run asks it again.
        assert asked(standin, queries(standin)[before:]) == ["Cy"]
        assert KEY_MARKER not in result.out + result.err
    assert hashlib.sha256(store.read_bytes()).hexdigest() == digest
    assert not [name for name in os.listdir(folder) if name.startswith("store.db-")]


@pytest.mark.parametrize("name", ["store", "store/"])
def test_a_folder_given_as_the_store_is_refused(nomira_batch, standin, tmp_path, name):
    write(tmp_path, "in.csv", names_csv(["Anna"]))
    (tmp_path / "store").mkdir()
    result = run(nomira_batch, standin, tmp_path, "-cache", name, "in.csv")
    assert (result.status, result.out) == (1, b"")
    assert result.err == b'Error: cannot use the answer store "%s": it is a folder\n' % (
        name.encode())
    assert standin.requests == []
    assert list((tmp_path / "store").iterdir()) == []


# --- Faults ---------------------------------------------------------------------------


def make_store(tmp_path, kind):
    """A file at store.db that is no usable store, and what is said of it."""
    path = tmp_path / "store.db"
    if kind == "text":
        path.write_bytes(b"first_name\nAnna\n" * 100)
        return "it is not a SQLite database"
    if kind == "newer":
        with sqlite3.connect(path) as db:
            db.execute("PRAGMA user_version = 7")
        db.close()
        return "it was made by a newer nomira-batch (store version 7, this one reads up to 2)"
    if kind == "foreign":
        with sqlite3.connect(path) as db:
            db.execute("CREATE TABLE customers (name TEXT)")
        db.close()
        return "it is a SQLite database of another program"
    if kind == "damaged":
        with sqlite3.connect(path) as db:
            db.execute("PRAGMA page_size = 1024")
            db.execute("CREATE TABLE answers (endpoint TEXT NOT NULL, payload BLOB NOT NULL, "
                       "body BLOB NOT NULL, fetched INTEGER NOT NULL, "
                       "PRIMARY KEY (endpoint, payload)) WITHOUT ROWID")
            db.executemany("INSERT INTO answers VALUES ('POST /v2/gender', ?, 'x', ?)",
                           [(b'{"first_name":"N%d"}' % k, int(time.time())) for k in range(500)])
            db.execute("PRAGMA user_version = 1")
        db.close()
        data = bytearray(path.read_bytes())
        data[1024:] = b"\x5a" * (len(data) - 1024)
        path.write_bytes(bytes(data))
        return "the file is damaged (database disk image is malformed)"
    raise ValueError(kind)


@pytest.mark.parametrize("kind", ["text", "newer", "foreign", "damaged"])
@pytest.mark.parametrize("args", [[], ["-dry-run"]], ids=["run", "dry-run"])
def test_unusable_store_stops_before_any_request(nomira_batch, standin, tmp_path, kind, args):
    reason = make_store(tmp_path, kind)
    before = (tmp_path / "store.db").read_bytes()
    write(tmp_path, "in.csv", names_csv(["N1", "Anna"]))
    result = run(nomira_batch, standin, tmp_path, "-cache", "store.db", *args, "-o", "out.csv",
                 "in.csv")
    assert (result.status, result.out) == (1, b""), result
    assert result.err == b'Error: cannot use the answer store "store.db": %s\n' % reason.encode()
    assert standin.requests == []
    assert not (tmp_path / "out.csv").exists()
    # A damaged store is found as it is read, after it was put in WAL mode.
    if kind != "damaged":
        assert (tmp_path / "store.db").read_bytes() == before


def test_locked_store_stops_before_any_request(nomira_batch, standin, tmp_path):
    skip_for_windows("wine's file locks are its own, not the POSIX locks Python's SQLite takes")
    write(tmp_path, "in.csv", names_csv(["Anna"]))
    assert run(nomira_batch, standin, tmp_path, "-cache", "store.db", "in.csv").status == 0
    before = len(standin.requests)
    holder = sqlite3.connect(tmp_path / "store.db", isolation_level=None)
    holder.execute("BEGIN EXCLUSIVE")
    try:
        result = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "in.csv")
    finally:
        holder.execute("ROLLBACK")
        holder.close()
    assert (result.status, result.out) == (1, b""), result
    assert result.err == (b'Error: cannot use the answer store "store.db": another program keeps '
                          b'it locked (waited 5 seconds)\n')
    assert len(standin.requests) == before


def slow_answers(standin, delay=0.004):
    """The stand-in's own answers, each a little late, so that a run takes a while."""

    def reply(request):
        return dataclasses.replace(standin_lib.default_answer(request), delay_headers=delay)

    standin.route("POST", GENDER_PATH, reply)


def wait_for(condition, process, what):
    deadline = time.monotonic() + 30
    while not condition():
        assert process.poll() is None, process.communicate()
        assert time.monotonic() < deadline, what
        time.sleep(0.005)


def integrity(tmp_path, name="store.db"):
    with sqlite3.connect(tmp_path / name) as db:
        result = db.execute("PRAGMA integrity_check").fetchall()
    db.close()
    return result


KILL_NAMES = ["K%03d" % k for k in range(240)]


def test_killed_runs_leave_a_sound_store_and_resume_asks_each_row_once(nomira_batch, standin,
                                                                        tmp_path):
    skip_for_windows("SIGKILL is a POSIX signal")
    slow_answers(standin)
    write(tmp_path, "in.csv", names_csv(KILL_NAMES))
    environment = standin.env(NOMIRA_KEY=KEY)
    # Each point: queries received before the kill, counted over the whole loop.
    written_names = set()
    for point in (1, 20, 45, 80, 130, 180):
        before = len(queries(standin))
        process = nomira_batch.start("-cache", "store.db", "-resume", "-o", "out.csv",
                                     "-jobs", "4", "in.csv", env=environment, cwd=tmp_path)
        wait_for(lambda: len(queries(standin)) >= point or process.poll() is not None, process,
                 "the run asked nothing")
        process.send_signal(signal.SIGKILL)
        process.communicate()
        assert integrity(tmp_path) == [("ok",)]
        for path in store_files(tmp_path):
            assert KEY_MARKER not in path.read_bytes(), path
            assert stat.S_IMODE(os.stat(path).st_mode) == 0o600, path
        # A row written before this run was not asked again.
        assert not set(asked(standin, queries(standin)[before:])) & written_names
        # Whatever the output holds, the store keeps already: its answers are
        # committed before the rows are written.
        written = records((tmp_path / "out.csv").read_bytes())[1:]
        written_names = {row[0] for row in written if len(row) == 4 and row[1]}
        assert written_names <= set(first_names(tmp_path))
    before = len(queries(standin))
    result = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "-resume", "-o",
                 "out.csv", "in.csv")
    assert result.status == 0, result
    rows = records((tmp_path / "out.csv").read_bytes())
    assert [row[0] for row in rows[1:]] == KILL_NAMES
    assert all(row[1] and row[3] == "" for row in rows[1:])
    assert not set(asked(standin, queries(standin)[before:])) & written_names
    assert set(asked(standin)) == set(KILL_NAMES)
    # Paid twice at most: the requests in flight at each kill (4 jobs, 6 kills).
    assert len(queries(standin)) <= len(KILL_NAMES) + 4 * 6
    assert integrity(tmp_path) == [("ok",)]


def test_answers_behind_a_waiting_row_survive_a_kill(nomira_batch, standin, tmp_path):
    # The first row waits 20 seconds for a retry, holding every row after it
    # out of the output; their answers are kept all the same, so a kill then
    # costs a resumed run only the first row.
    skip_for_windows("SIGKILL is a POSIX signal")
    names = ["Wait"] + ["B%03d" % k for k in range(120)]
    waited = {"status": 429, "body": b'{"error":"slow down"}', "headers": {"Retry-After": "20"}}
    standin.route("POST", GENDER_PATH, answer_by_name({"Wait": waited}))
    write(tmp_path, "in.csv", names_csv(names))
    environment = standin.env(NOMIRA_KEY=KEY)
    process = nomira_batch.start("-cache", "store.db", "-o", "out.csv", "in.csv",
                                 env=environment, cwd=tmp_path)
    wait_for(lambda: len(queries(standin)) >= len(names), process, "the rows were not all asked")
    # Every answer but the waiting row's is in: the store has them at once.
    wait_for(lambda: len(first_names(tmp_path)) == len(names) - 1 if
             (tmp_path / "store.db").exists() else False, process, "the answers were not kept")
    process.send_signal(signal.SIGKILL)
    process.communicate()
    assert records((tmp_path / "out.csv").read_bytes())[1:] == []
    standin.route("POST", GENDER_PATH, answer_by_name({}))
    before = len(queries(standin))
    result = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "-resume", "-o",
                 "out.csv", "in.csv")
    assert result.status == 0, result
    assert asked(standin, queries(standin)[before:]) == ["Wait"]
    assert [row[0] for row in records((tmp_path / "out.csv").read_bytes())[1:]] == names


@pytest.mark.parametrize("stop", ["interrupt", "refusal"])
def test_answers_of_unwritten_rows_are_kept_on_every_stop(nomira_batch, standin, tmp_path, stop):
    # Rows answered behind a row that never finishes are not written, but
    # with a store nothing answered is paid for again.
    skip_for_windows("SIGINT is delivered to a console process group")
    names = ["Wait"] + ["C%03d" % k for k in range(40)] + ["Refused"]
    waited = {"status": 429, "body": b'{"error":"slow down"}', "headers": {"Retry-After": "20"}}
    routes = {"Wait": waited}
    if stop == "refusal":
        routes = {"Refused": {"status": 401, "body": b'{"error":"invalid key"}'}}
        names = ["C%03d" % k for k in range(40)] + ["Refused"] + ["D%03d" % k for k in range(6)]
    standin.route("POST", GENDER_PATH, answer_by_name(routes))
    write(tmp_path, "in.csv", names_csv(names))
    environment = standin.env(NOMIRA_KEY=KEY)
    if stop == "interrupt":
        process = nomira_batch.start("-cache", "store.db", "-o", "out.csv", "in.csv",
                                     env=environment, cwd=tmp_path)
        wait_for(lambda: len(queries(standin)) >= len(names), process, "not all asked")
        time.sleep(0.3)
        process.send_signal(signal.SIGINT)
        out, err = process.communicate()
        assert process.returncode == 130, err
    else:
        result = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "-o", "out.csv",
                     "in.csv")
        assert result.status == 1, result
    asked_first = asked(standin)
    standin.route("POST", GENDER_PATH, answer_by_name({}))
    before = len(queries(standin))
    result = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "-resume", "-o",
                 "out.csv", "in.csv")
    assert result.status == 0, result
    again = asked(standin, queries(standin)[before:])
    # Only what never got an answer is asked again.
    unanswered = ["Wait"] if stop == "interrupt" else ["Refused"] + [
        name for name in names if name.startswith("D") and name not in asked_first]
    assert sorted(again) == sorted(unanswered)
    assert [row[0] for row in records((tmp_path / "out.csv").read_bytes())[1:]] == names


def test_two_runs_share_one_store(nomira_batch, standin, tmp_path):
    slow_answers(standin, delay=0.01)
    first_names_ = ["S%03d" % k for k in range(0, 300)]
    second_names = ["S%03d" % k for k in range(150, 450)]
    write(tmp_path, "a.csv", names_csv(first_names_))
    write(tmp_path, "b.csv", names_csv(second_names))
    environment = standin.env(NOMIRA_KEY=KEY)
    processes = [nomira_batch.start("-cache", "store.db", "-o", out, source, env=environment,
                                    cwd=tmp_path)
                 for out, source in (("a.out", "a.csv"), ("b.out", "b.csv"))]
    for process in processes:
        _, err = process.communicate(timeout=60)
        assert process.returncode == 0, err
        # Sharing is no store failure: the run would go on without it.
        assert b"Warning" not in err, err
    for out, names in (("a.out", first_names_), ("b.out", second_names)):
        rows = records((tmp_path / out).read_bytes())
        assert [row[0] for row in rows[1:]] == names
        assert all(row[1] and row[3] == "" for row in rows[1:])
    assert integrity(tmp_path) == [("ok",)]
    assert first_names(tmp_path) == sorted(set(first_names_) | set(second_names))
    before = len(standin.requests)
    write(tmp_path, "all.csv", names_csv(first_names_ + second_names))
    again = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "all.csv")
    assert again.status == 0
    assert len(standin.requests) == before


def test_a_run_ending_first_leaves_the_other_its_store(nomira_batch, standin, tmp_path):
    # Each run with -o checks that the output is not the store. Were that
    # check to open and close the store's file, the process would lose
    # SQLite's locks on it, and the run ending first would take the WAL,
    # and every answer the other keeps after, with it.
    skip_for_windows("POSIX locks are the process's, Windows' the handle's")
    slow_answers(standin, delay=0.01)
    short = ["E%03d" % k for k in range(20)]
    long = ["L%03d" % k for k in range(300)]
    write(tmp_path, "short.csv", names_csv(short))
    write(tmp_path, "long.csv", names_csv(long))
    environment = standin.env(NOMIRA_KEY=KEY)
    long_run = nomira_batch.start("-cache", "store.db", "-o", "long.out", "long.csv",
                                  env=environment, cwd=tmp_path)
    wait_for(lambda: len(queries(standin)) >= 10, long_run, "the long run's first answers")
    short_run = run(nomira_batch, standin, tmp_path, "-cache", "store.db", "-o", "short.out",
                    "short.csv")
    assert short_run.status == 0, short_run
    assert long_run.poll() is None, "the long run ended before the short one"
    _, err = long_run.communicate(timeout=60)
    assert long_run.returncode == 0, err
    assert b"Warning" not in err, err
    assert integrity(tmp_path) == [("ok",)]
    assert first_names(tmp_path) == sorted(short + long)


def test_full_disk_mid_run_goes_on_without_the_store(nomira_batch, standin, tmp_path):
    skip_for_windows("a file size limit is a POSIX process limit")
    import resource  # POSIX only, as the case

    # The new store fits (its -shm file is the largest, 32 KiB); its
    # groups of answers soon outgrow the limit, the last at the latest.
    # Output goes to a pipe, which no file size limit reaches. SIGXFSZ
    # ignored: the write fails with EFBIG.
    limit = 40 * 1024

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    names = ["F%05d" % k for k in range(600)]
    write(tmp_path, "in.csv", names_csv(names))
    statistic(standin, 100000)
    plain = run(nomira_batch, standin, tmp_path, "in.csv")
    assert plain.status == 0, plain
    before = len(queries(standin))
    process = subprocess.Popen([BATCH_BINARY, "-cache", "store.db", "in.csv"],
                               env=binary_environment(nomira_batch.home,
                                                      standin.env(NOMIRA_KEY=KEY)),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, cwd=tmp_path, preexec_fn=limited)
    out, err = process.communicate(timeout=60)
    assert process.returncode == plain.status, err
    assert out == plain.out
    assert err.count(b"Warning: the answer store failed: ") == 1, err
    assert b"; the run goes on without it\n" in err
    # Every row asked once, none from the store; the store itself is sound.
    assert sorted(asked(standin, queries(standin)[before:])) == sorted(names)
    assert store_summary(Result(process.returncode, out, err)) == (600, 600, 0, 0, 0)
    assert integrity(tmp_path) == [("ok",)]
