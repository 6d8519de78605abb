"""nomira-batch -resume -retry-failed: the rows of a kept output file that
failed are asked again, and only they (requests counted at the stand-in);
every other row stays byte for byte; the file is replaced whole or not at
all, also when the run is killed."""

import json
import os
import signal
import threading

import pytest

from conftest import skip_under_wine
from test_batch import fifo  # noqa: F401 (a fixture)
from test_batch import (GENDER_PATH, KEY, RESUME_NAMES, answer_by_name, asked, held_until,
                        queries, records, resume_input, run, statistic, wait_for_queries, write)

QUOTA = {"status": 402, "json": {"error": "Request limit reached"}}
KEPT_BODY = {"body": b'{"gender":"female","probability":0.11}'}


def fail_names(standin, names):
    """The stand-in answers `names` with a quota error, every other name
    with KEPT_BODY, which a fresh answer (the stand-in's own) differs from."""
    replies = {name: QUOTA for name in names}
    standin.route("POST", GENDER_PATH, answer_by_name(
        {**{name: KEPT_BODY for name in RESUME_NAMES if name not in names}, **replies}))


def answer_all(standin):
    standin.route("POST", GENDER_PATH, answer_by_name({}))


def split_rows(data, fmt):
    """The file's records as written (CSV: the header first), each with its
    line break, split at line breaks outside quotes."""
    if fmt == "jsonl":
        return data.splitlines(keepends=True)
    rows, start, quoted = [], 0, False
    for at, byte in enumerate(data):
        if byte == ord('"'):
            quoted = not quoted
        elif byte == ord("\n") and not quoted:
            rows.append(data[start:at + 1])
            start = at + 1
    assert start == len(data)
    return rows


def data_rows(data, fmt):
    rows = split_rows(data, fmt)
    return rows[1:] if fmt == "csv" else rows


def failed(row, fmt):
    if fmt == "jsonl":
        return "error" in json.loads(row)
    return records(row)[0][-1] != ""


def first_run(nomira_batch, standin, tmp_path, fmt, failing, *args, rows=6):
    write(tmp_path, "in.csv", resume_input(6))
    write(tmp_path, "part.csv", resume_input(rows))
    fail_names(standin, failing)
    result = run(nomira_batch, standin, tmp_path, "-format", fmt, *args, "-o", "out", "part.csv")
    assert result.status == (1 if failing else 0), result
    answer_all(standin)
    return (tmp_path / "out").read_bytes()


def retry(nomira_batch, standin, tmp_path, fmt, *args):
    before = len(queries(standin))
    result = run(nomira_batch, standin, tmp_path, "-format", fmt, "-resume", "-retry-failed",
                 *args, "-o", "out", "in.csv")
    return result, asked(standin, queries(standin)[before:])


def assert_failed_rows_replaced(old, new, fmt, kept_rows=6):
    """Every row of `old` that did not fail is in `new` as it was, each row
    that failed is answered, and the rows are the input's, in order."""
    old_rows, new_rows = split_rows(old, fmt), split_rows(new, fmt)
    if fmt == "csv":
        assert new_rows[0] == old_rows[0]
        old_rows, new_rows = old_rows[1:], new_rows[1:]
    assert len(new_rows) == len(RESUME_NAMES)
    for number, row in enumerate(new_rows):
        assert not failed(row, fmt), row
        if number < len(old_rows) and not failed(old_rows[number], fmt):
            assert row == old_rows[number]
    if fmt == "csv":
        assert [cells[0] for cells in records(new)[1:]] == RESUME_NAMES
    else:
        assert [(json.loads(line)["row"], json.loads(line)["first_name"]) for line in new_rows] \
            == list(enumerate(RESUME_NAMES, start=1))


def temporary_files(tmp_path):
    return sorted(name for name in os.listdir(tmp_path) if ".retry-" in name)


@pytest.mark.parametrize("fmt", ["csv", "jsonl"])
def test_only_the_failed_rows_are_asked_again(nomira_batch, standin, tmp_path, fmt):
    old = first_run(nomira_batch, standin, tmp_path, fmt, ["R2", "R5"])
    if fmt == "csv":
        # A row written with CRLF stays so: kept rows are copied, not written anew.
        old = old.replace(b"R1,plain,female,0.11,\n", b"R1,plain,female,0.11,\r\n")
        (tmp_path / "out").write_bytes(old)
    result, names = retry(nomira_batch, standin, tmp_path, fmt)
    assert result.status == 0, result
    assert names == ["R2", "R5"]
    assert result.err.endswith(b"2 failed rows asked again: 2 now have an answer, 0 still fail\n")
    new = (tmp_path / "out").read_bytes()
    assert_failed_rows_replaced(old, new, fmt)
    assert temporary_files(tmp_path) == []


@pytest.mark.parametrize("fmt", ["csv", "jsonl"])
def test_rows_that_fail_again_are_written_with_their_new_error(nomira_batch, standin, tmp_path,
                                                               fmt):
    old = first_run(nomira_batch, standin, tmp_path, fmt, ["R2", "R5"])
    fail_names(standin, ["R5"])
    result, names = retry(nomira_batch, standin, tmp_path, fmt)
    assert result.status == 1, result
    assert names == ["R2", "R5"]
    assert result.err.endswith(b"2 failed rows asked again: 1 now has an answer, 1 still fails\n")
    new_rows = data_rows((tmp_path / "out").read_bytes(), fmt)
    old_rows = data_rows(old, fmt)
    assert len(new_rows) == len(old_rows)
    # R5 fails as before, with the same words; R2 is answered now.
    assert [row for row in new_rows if failed(row, fmt)] == [
        row for row in old_rows if b"R5" in row]


def test_with_a_store_nothing_already_answered_is_asked(nomira_batch, standin, tmp_path):
    old = first_run(nomira_batch, standin, tmp_path, "csv", ["R2", "R5"], "-cache", "store.db")
    # R2 is answered into the store by another run meanwhile.
    write(tmp_path, "r2.csv", b"first_name,note\nR2,x\n")
    assert run(nomira_batch, standin, tmp_path, "-cache", "store.db", "-o", "r2.out",
               "r2.csv").status == 0
    result, names = retry(nomira_batch, standin, tmp_path, "csv", "-cache", "store.db")
    assert result.status == 0, result
    assert names == ["R5"]
    assert_failed_rows_replaced(old, (tmp_path / "out").read_bytes(), "csv")


@pytest.mark.parametrize("fmt", ["csv", "jsonl"])
def test_an_unfinished_file_is_retried_and_finished_in_one_pass(nomira_batch, standin, tmp_path,
                                                                 fmt):
    old = first_run(nomira_batch, standin, tmp_path, fmt, ["R2"], rows=4)
    # A torn last line, as a killed run leaves it, is cut.
    with open(tmp_path / "out", "ab") as out:
        out.write(b'R5,"x' if fmt == "csv" else b'{"row":5,"first')
    result, names = retry(nomira_batch, standin, tmp_path, fmt)
    assert result.status == 0, result
    assert names == ["R2", "R5", "R6"]
    assert_failed_rows_replaced(old, (tmp_path / "out").read_bytes(), fmt)


@pytest.mark.parametrize("fmt", ["csv", "jsonl"])
def test_a_dry_run_counts_the_failed_rows_and_sends_nothing(nomira_batch, standin, tmp_path, fmt):
    old = first_run(nomira_batch, standin, tmp_path, fmt, ["R2", "R5"], rows=5)
    statistic(standin, 100)
    result, names = retry(nomira_batch, standin, tmp_path, fmt, "-dry-run")
    assert result.status == 0, result
    assert result.out == (b"3 rows to ask (2 failed before), 3 unique requests: 3 credits "
                          b"needed, 100 credits remaining\n")
    assert names == []
    assert (tmp_path / "out").read_bytes() == old


def test_the_credit_check_counts_only_the_rows_to_ask(nomira_batch, standin, tmp_path):
    old = first_run(nomira_batch, standin, tmp_path, "csv", ["R2", "R5"])
    statistic(standin, 1)
    result, names = retry(nomira_batch, standin, tmp_path, "csv")
    assert result.status == 1, result
    assert b"not enough credits: the run needs 2, the account has 1 remaining" in result.err
    assert names == []
    assert (tmp_path / "out").read_bytes() == old
    statistic(standin, 2)
    result, names = retry(nomira_batch, standin, tmp_path, "csv")
    assert (result.status, names) == (0, ["R2", "R5"])


@pytest.mark.parametrize("args", [["-o", "out"], []], ids=["with-o", "without-o"])
def test_retry_failed_needs_resume(nomira_batch, standin, tmp_path, args):
    write(tmp_path, "in.csv", resume_input(6))
    result = run(nomira_batch, standin, tmp_path, "-retry-failed", *args, "in.csv")
    assert result.status == 2, result
    assert b"-retry-failed needs -resume" in result.err
    assert standin.requests == []


def test_a_file_of_another_run_is_refused_before_any_request(nomira_batch, standin, tmp_path):
    write(tmp_path, "in.csv", resume_input(6))
    existing = b"first_name,note,gender,probability,error\nR1,other,,,Error: x\n"
    write(tmp_path, "out", existing)
    result, names = retry(nomira_batch, standin, tmp_path, "csv")
    assert result.status == 1, result
    assert result.err.startswith(b"Error: cannot resume: row 1 of the output file is not row 1")
    assert standin.requests == []
    assert (tmp_path / "out").read_bytes() == existing
    assert temporary_files(tmp_path) == []


def test_a_stopped_retry_leaves_the_file_as_it_was(nomira_batch, standin, tmp_path):
    old = first_run(nomira_batch, standin, tmp_path, "csv", ["R2", "R5"])
    standin.route("POST", GENDER_PATH, {"status": 401, "json": {"error": "Invalid API key"}})
    result, names = retry(nomira_batch, standin, tmp_path, "csv")
    assert result.status == 1, result
    assert b'The output file "out" is left as it was' in result.err
    assert b"asked again" not in result.err
    assert (tmp_path / "out").read_bytes() == old
    assert temporary_files(tmp_path) == []


@pytest.mark.parametrize("fmt", ["csv", "jsonl"])
def test_a_kill_during_the_retry_leaves_the_old_file_whole(nomira_batch, standin, tmp_path, fmt):
    skip_under_wine("SIGKILL is a POSIX signal")
    old = first_run(nomira_batch, standin, tmp_path, fmt, ["R2", "R5"])
    release = threading.Event()
    standin.route("POST", GENDER_PATH, held_until(release, KEPT_BODY))
    environment = standin.env(NOMIRA_KEY=KEY)
    before = len(queries(standin))
    process = nomira_batch.start("-format", fmt, "-resume", "-retry-failed", "-o", "out",
                                 "in.csv", env=environment, cwd=tmp_path)
    try:
        wait_for_queries(standin, before + 1, process)
        process.send_signal(signal.SIGKILL)
        process.communicate()
    finally:
        release.set()
    assert (tmp_path / "out").read_bytes() == old
    # The new file begun beside it is left; a later run ignores it.
    left = temporary_files(tmp_path)
    assert len(left) <= 1 and all(name.startswith("out.retry-") for name in left)
    answer_all(standin)
    result, names = retry(nomira_batch, standin, tmp_path, fmt)
    assert (result.status, names) == (0, ["R2", "R5"])
    assert_failed_rows_replaced(old, (tmp_path / "out").read_bytes(), fmt)
    assert temporary_files(tmp_path) == left


def test_a_piped_input_is_read_twice_from_what_was_read_ahead(nomira_batch, standin, tmp_path):
    old = first_run(nomira_batch, standin, tmp_path, "csv", ["R2", "R5"])
    before = len(queries(standin))
    result = run(nomira_batch, standin, tmp_path, "-resume", "-retry-failed", "-o", "out",
                 input=resume_input(6))
    assert result.status == 0, result
    assert asked(standin, queries(standin)[before:]) == ["R2", "R5"]
    assert_failed_rows_replaced(old, (tmp_path / "out").read_bytes(), "csv")


def test_an_output_that_keeps_nothing_or_is_the_input_is_refused(nomira_batch, standin, tmp_path,
                                                                 fifo):
    skip_under_wine("a named pipe is a POSIX file")
    write(tmp_path, "in.csv", resume_input(6))
    # Refused by name: opening the pipe would wait for a writer.
    result = run(nomira_batch, standin, tmp_path, "-resume", "-retry-failed", "-o", str(fifo),
                 "in.csv", timeout=20)
    assert result.status == 1, result
    assert b"is not a regular file" in result.err
    result = run(nomira_batch, standin, tmp_path, "-resume", "-retry-failed", "-o", "in.csv",
                 "in.csv")
    assert result.status == 1, result
    assert standin.requests == []
    assert (tmp_path / "in.csv").read_bytes() == resume_input(6)
    assert temporary_files(tmp_path) == []
