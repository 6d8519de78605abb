"""nomira-batch from end to end: a CSV file in, the requests the stand-in
receives (counted), and the rows, the messages and the status that come out.
Every run is checked for the key: it must never show in standard output,
standard error or any file the run leaves behind."""

import base64
import csv
import email.utils
import io
import json
import os
import random
import re
import signal
import subprocess
import threading
import time

import pytest
import standin as standin_lib

from conftest import (BATCH_BINARY, BATCH_WINE_EXE, PROJECT_VERSION, UNDER_WINE, Result,
                      program_name, skip_under_wine)

KEY = "key-5ecret-batch-marker"
KEY_MARKER = b"5ecret"

GENDER_PATH = "/v2/gender"
ORIGIN_PATH = "/v2/country-of-origin"
STATS_PATH = "/v2/statistic"

GENDER_COLUMNS = ["gender", "probability", "error"]
NO_IDENTIFIER = "Error: the row has no first_name, full_name or email"
MISSING_KEY = (
    b"Error: Could not find Nomira key.\n"
    b"Please provide it via -key flag, NOMIRA_KEY environment variable, or ~/.nomira-key file.\n"
)
SUMMARY = re.compile(rb"(?:\A|\n)(\d+) rows?, (\d+) requests? sent, (\d+) answers? reused, "
                     rb"(\d+) failures?, \d[0-9.hms]* elapsed\n\Z")

# The main cases run over both protocols. The Windows build's libcurl has
# no HTTP/2 and speaks HTTP/1.1 to either server.
BOTH_PROTOCOLS = pytest.mark.parametrize(
    "standin", [{"http2": False}, {"http2": True}], indirect=True, ids=["http1", "http2"])


# --- Running ------------------------------------------------------------------


def write(tmp_path, name, data):
    (tmp_path / name).write_bytes(data)
    return name


def assert_key_never_shown(result, tmp_path):
    assert KEY_MARKER not in result.out, result
    assert KEY_MARKER not in result.err, result
    for directory, _, files in os.walk(tmp_path):
        for name in files:
            if name == ".nomira-key":
                continue
            with open(os.path.join(directory, name), "rb") as file:
                assert KEY_MARKER not in file.read(), name


def run(nomira_batch, standin, tmp_path, *args, key=KEY, env=None, **options):
    """Runs the batch in tmp_path against the stand-in, the key in
    NOMIRA_KEY (None: no key), and checks that the key shows nowhere.
    `options` go to the runner (input=, stdout=)."""
    environment = standin.env() if standin is not None else {}
    if key is not None:
        environment["NOMIRA_KEY"] = key
    environment.update(env or {})
    result = nomira_batch(*args, env=environment, cwd=tmp_path, **options)
    assert_key_never_shown(result, tmp_path)
    return result


def summary(result):
    """(rows, requests sent, answers reused, failures) from the closing
    summary, which must be the last line of standard error."""
    match = SUMMARY.search(result.err)
    assert match, result.err
    return tuple(int(number) for number in match.groups())


def assert_clean_run(result, rows, sent, reused=0):
    """Exit 0, and on standard error the summary alone: no progress line is
    drawn when standard error is not a terminal."""
    assert result.status == 0, result
    assert summary(result) == (rows, sent, reused, 0)
    assert result.err.count(b"\n") == 1, result.err


def records(data):
    return list(csv.reader(io.StringIO(data.decode(), newline="")))


def queries(server):
    return [r for r in server.requests if r.url_path != STATS_PATH]


def asked(server, requests=None):
    """The first names the query requests asked, sorted."""
    requests = queries(server) if requests is None else requests
    return sorted(r.json().get("first_name", "") for r in requests)


def answer_by_name(replies):
    """A route answer that looks the first name up in `replies` (name ->
    an answer the stand-in accepts); other names get the stand-in's own."""

    def reply(request):
        name = request.json().get("first_name", "")
        if name in replies:
            return replies[name]
        return standin_lib.default_answer(request)

    return reply


def gender_row(name, gender, probability, *carried):
    return [name, *carried, gender, probability, ""]


def names_csv(names, header="first_name"):
    return (header + "\n" + "".join(name + "\n" for name in names)).encode()


# --- Command line ---------------------------------------------------------------


def usage_text(nomira_batch):
    result = nomira_batch("-h")
    assert (result.status, result.out) == (0, b""), result
    return result.err


@pytest.mark.parametrize("args", [["-h"], ["-help"], ["--help"], ["-jobs", "3", "--help"]])
def test_help_lists_every_option_and_the_file(nomira_batch, args):
    result = nomira_batch(*args)
    assert (result.status, result.out) == (0, b"")
    program = program_name(BATCH_BINARY, BATCH_WINE_EXE).encode()
    assert result.err.startswith(b"Usage of " + program + b":\n")
    options = re.findall(rb"^  -([\w-]+)", result.err, re.M)
    assert sorted(options) == sorted([b"bom", b"cache", b"defuse-formulas", b"delimiter", b"dry-run",
                                      b"force", b"format", b"jobs", b"key", b"max-age", b"o",
                                      b"origin", b"rate", b"refresh", b"resume", b"retry-failed",
                                      b"version"])
    assert b"\n  FILE\n" in result.err


@pytest.mark.parametrize("args", [["-version"], ["--version"],
                                  ["-key", "k", "-version", "-format", "jsonl", "in.csv"]])
def test_version_needs_no_key(nomira_batch, args):
    result = nomira_batch(*args)
    assert (result.status, result.out, result.err) == (
        0, b"Nomira batch client v%s\n" % PROJECT_VERSION.encode(), b"")


@pytest.mark.parametrize(
    "args, message",
    [
        (["-x"], "flag provided but not defined: -x"),
        (["--no-such"], "flag provided but not defined: -no-such"),
        (["-o"], "flag needs an argument: -o"),
        (["-format", "xml"], 'invalid value "xml" for -format: use csv or jsonl'),
        (["-format="], 'invalid value "" for -format: use csv or jsonl'),
        (["-jobs", "0"], 'invalid value "0" for -jobs: use a whole number from 1 to 64'),
        (["-jobs", "65"], 'invalid value "65" for -jobs: use a whole number from 1 to 64'),
        (["-jobs=2.5"], 'invalid value "2.5" for -jobs: use a whole number from 1 to 64'),
        (["--jobs", "x"], 'invalid value "x" for -jobs: use a whole number from 1 to 64'),
        (["-rate", "0"],
         'invalid value "0" for -rate: use a positive number of requests a second'),
        (["-rate", "-1"],
         'invalid value "-1" for -rate: use a positive number of requests a second'),
        (["-rate", "fast"],
         'invalid value "fast" for -rate: use a positive number of requests a second'),
        (["-resume"], "-resume needs -o FILE"),
        (["-resume", "in.csv"], "-resume needs -o FILE"),
        (["a.csv", "b.csv"], 'more than one input file: "a.csv" "b.csv"'),
        (["a.csv", "b.csv", "-x"], 'options must come before the input file: "-x"'),
        # Options end at the first word that is not one.
        (["a.csv", "-jobs=2"], 'options must come before the input file: "-jobs"'),
        (["a.csv", "-o", "out.csv"], 'options must come before the input file: "-o"'),
    ],
)
def test_command_line_errors(nomira_batch, args, message):
    result = nomira_batch(*args, env={"NOMIRA_KEY": KEY})
    assert (result.status, result.out) == (2, b"")
    assert result.err == message.encode() + b"\n" + usage_text(nomira_batch)


@pytest.mark.parametrize(
    "args",
    [["-jobs", "1"], ["-jobs", "64"], ["--jobs=64"], ["-rate", "100"], ["-rate=7.5"],
     ["-format", "csv"], ["-force"]],
)
def test_accepted_option_values(nomira_batch, standin, tmp_path, args):
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob"]))
    result = run(nomira_batch, standin, tmp_path, *args, "in.csv")
    assert_clean_run(result, 2, 2)
    assert result.out.startswith(b"first_name,gender,probability,error\n")


def test_missing_key_stops_before_any_request(nomira_batch, standin, tmp_path):
    write(tmp_path, "in.csv", names_csv(["Anna"]))
    result = run(nomira_batch, standin, tmp_path, "in.csv", key=None)
    assert (result.status, result.out, result.err) == (1, b"", MISSING_KEY)
    assert standin.requests == []


def test_key_file_supplies_the_key(nomira_batch, standin, tmp_path, home):
    (home / ".nomira-key").write_text("  " + KEY + "\n")
    write(tmp_path, "in.csv", names_csv(["Anna"]))
    result = run(nomira_batch, standin, tmp_path, "in.csv", key=None)
    assert_clean_run(result, 1, 1)
    assert {r.header("Authorization") for r in standin.requests} == {"Bearer " + KEY}


def test_unreadable_input(nomira_batch, standin, tmp_path):
    result = run(nomira_batch, standin, tmp_path, "missing.csv")
    assert (result.status, result.out) == (1, b"")
    assert result.err.startswith(b'Error: cannot read "missing.csv": ')
    assert result.err.count(b"\n") == 1
    assert standin.requests == []


def test_unwritable_output(nomira_batch, standin, tmp_path):
    write(tmp_path, "in.csv", names_csv(["Anna"]))
    (tmp_path / "out").mkdir()
    result = run(nomira_batch, standin, tmp_path, "-o", "out", "in.csv")
    assert (result.status, result.out) == (1, b"")
    assert result.err.startswith(b'Error: cannot write "out": ')
    assert result.err.count(b"\n") == 1
    assert standin.requests == []


@pytest.mark.parametrize("output", ["in.csv", "other-name.csv"], ids=["same-path", "hard-link"])
def test_output_that_is_the_input_is_refused(nomira_batch, standin, tmp_path, output):
    data = names_csv(["Anna", "Bob"])
    write(tmp_path, "in.csv", data)
    if output != "in.csv":
        os.link(tmp_path / "in.csv", tmp_path / output)
    result = run(nomira_batch, standin, tmp_path, "-o", output, "in.csv")
    assert (result.status, result.out) == (1, b"")
    assert result.err == b'Error: the output file "%s" is the input file\n' % output.encode()
    assert (tmp_path / "in.csv").read_bytes() == data
    assert standin.requests == []


# --- Header ---------------------------------------------------------------------


@pytest.mark.parametrize("data", [b"", b"\xef\xbb\xbf"], ids=["empty", "bom-only"])
def test_input_without_a_header_row(nomira_batch, standin, tmp_path, data):
    write(tmp_path, "in.csv", data)
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert (result.status, result.out, result.err) == (
        1, b"", b"Error: the input has no header row\n")
    assert standin.requests == []


@pytest.mark.parametrize("source", ["file", "stdin"])
def test_header_without_an_identifier_column_sends_nothing(nomira_batch, standin, tmp_path,
                                                           source):
    data = b"name,Country,first name\nAnna,DE,Anna\n"
    write(tmp_path, "in.csv", data)
    args, stdin = (["in.csv"], None) if source == "file" else ([], data)
    result = run(nomira_batch, standin, tmp_path, *args, input=stdin)
    assert (result.status, result.out) == (1, b"")
    prefix = (b"Error: the header names none of the columns first_name, full_name and email; "
              b"it has: ")
    assert result.err.startswith(prefix)
    assert result.err.count(b"\n") == 1
    for name in [b"name", b"Country", b"first name"]:
        assert name in result.err
    assert standin.requests == []


def test_header_alone_sends_nothing(nomira_batch, standin, tmp_path):
    write(tmp_path, "in.csv", b"first_name,id\r\n")
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert_clean_run(result, 0, 0)
    assert result.out == b"first_name,id," + HEAD + b"\n"
    assert standin.requests == []


# --- CSV in and out -------------------------------------------------------------------

HEAD = b"gender,probability,error"
ANNA = b"female,0.975,"
BOB = b"male,0.962,"

CSV_CASES = {
    "plain": (b"first_name\nAnna\nBob\n",
              b"first_name," + HEAD + b"\nAnna," + ANNA + b"\nBob," + BOB + b"\n"),
    "carried-columns": (b"id,first_name,note\n7,Anna,x\n",
                        b"id,first_name,note," + HEAD + b"\n7,Anna,x," + ANNA + b"\n"),
    "comma-in-field": (b'id,first_name\n"1,5",Anna\n',
                       b"id,first_name," + HEAD + b'\n"1,5",Anna,' + ANNA + b"\n"),
    "doubled-quotes": (b'first_name,note\nAnna,"say ""hi"""\n',
                       b"first_name,note," + HEAD + b'\nAnna,"say ""hi""",' + ANNA + b"\n"),
    "line-break-in-field": (
        b'first_name,note\nAnna,"two\nlines"\nBob,x\n',
        b"first_name,note," + HEAD + b'\nAnna,"two\nlines",' + ANNA + b"\nBob,x," + BOB + b"\n"),
    "crlf": (b"first_name,note\r\nAnna,x\r\nBob,y\r\n",
             b"first_name,note," + HEAD + b"\nAnna,x," + ANNA + b"\nBob,y," + BOB + b"\n"),
    "crlf-inside-quotes-kept": (b'first_name,note\r\nAnna,"a\r\nb"\r\n',
                                b"first_name,note," + HEAD + b'\nAnna,"a\r\nb",' + ANNA + b"\n"),
    "bom-kept": (b"\xef\xbb\xbffirst_name\nAnna\n",
                 b"\xef\xbb\xbffirst_name," + HEAD + b"\nAnna," + ANNA + b"\n"),
    "bom-quoted-header-crlf": (b'\xef\xbb\xbf"first_name"\r\n"Anna"\r\n',
                               b"\xef\xbb\xbffirst_name," + HEAD + b"\nAnna," + ANNA + b"\n"),
    "no-final-line-break": (b"first_name\nAnna\nBob",
                            b"first_name," + HEAD + b"\nAnna," + ANNA + b"\nBob," + BOB + b"\n"),
    "quotes-only-where-needed": (b'"first_name","id"\n"Anna","7"\n',
                                 b"first_name,id," + HEAD + b"\nAnna,7," + ANNA + b"\n"),
    "empty-quoted-field": (b'first_name,note\nAnna,""\n',
                           b"first_name,note," + HEAD + b"\nAnna,," + ANNA + b"\n"),
    "names-in-any-letter-case": (
        b"First_Name,EMAIL\nAnna,bob@example.com\n",
        b"First_Name,EMAIL," + HEAD + b"\nAnna,bob@example.com," + ANNA + b"\n"),
    "short-row-padded": (b"first_name,country,id\nAnna\n",
                         b"first_name,country,id," + HEAD + b"\nAnna,,," + ANNA + b"\n"),
    "utf-8-kept": ("first_name,note\nZo\u00eb,\u65e5\u672c\n".encode(),
                   ("first_name,note,gender,probability,error\nZo\u00eb,\u65e5\u672c,"
                    "male,0.962,\n").encode()),
}


@pytest.mark.parametrize("data, expected", list(CSV_CASES.values()), ids=list(CSV_CASES))
def test_csv_in_and_out(nomira_batch, standin, tmp_path, data, expected):
    write(tmp_path, "in.csv", data)
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert result.out == expected
    rows = len(records(expected)) - 1
    assert_clean_run(result, rows, rows)


@pytest.mark.parametrize("args", [[], ["-"], ["--", "-"]], ids=["no-file", "dash", "after-dashes"])
def test_standard_input(nomira_batch, standin, tmp_path, args):
    data = b'first_name,note\r\nAnna,"a,b"\r\nBob,\r\n'
    result = run(nomira_batch, standin, tmp_path, *args, input=data)
    assert result.out == (b"first_name,note," + HEAD + b'\nAnna,"a,b",' + ANNA + b"\nBob,,"
                          + BOB + b"\n")
    assert_clean_run(result, 2, 2)


def test_file_named_like_an_option_after_dashes(nomira_batch, standin, tmp_path):
    write(tmp_path, "-in.csv", names_csv(["Anna"]))
    result = run(nomira_batch, standin, tmp_path, "--", "-in.csv")
    assert result.out == b"first_name," + HEAD + b"\nAnna," + ANNA + b"\n"
    assert_clean_run(result, 1, 1)


def test_output_file_replaces_an_existing_one(nomira_batch, standin, tmp_path):
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob"]))
    write(tmp_path, "out.csv", b"an older file\nwith more lines\nthan the new one\n" * 10)
    result = run(nomira_batch, standin, tmp_path, "-o", "out.csv", "in.csv")
    assert_clean_run(result, 2, 2)
    assert result.out == b""
    assert (tmp_path / "out.csv").read_bytes() == (
        b"first_name," + HEAD + b"\nAnna," + ANNA + b"\nBob," + BOB + b"\n")


def test_closed_output_pipe_stops_the_run(nomira_batch, standin, tmp_path):
    names = ["P%d" % i for i in range(100)]
    write(tmp_path, "in.csv", names_csv(names))
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        result = run(nomira_batch, standin, tmp_path, "-jobs", "4", "in.csv", stdout=write_end)
    finally:
        os.close(write_end)
    assert result.status == 1, result  # not ended by SIGPIPE
    assert result.err.startswith(b"Error: cannot write ")
    assert len(queries(standin)) < len(names)


# --- What each row asks ------------------------------------------------------------


def compact(obj):
    return json.dumps(obj, sort_keys=True, separators=(",", ":")).encode()


@pytest.mark.parametrize(
    "args, data, path, body",
    [
        ([], b"first_name,full_name,email\nAnna,Anna Smith,a@b.c\n", GENDER_PATH,
         {"first_name": "Anna"}),
        ([], b"first_name,full_name,email\n,Anna Smith,a@b.c\n", GENDER_PATH,
         {"full_name": "Anna Smith"}),
        ([], b"first_name,full_name,email\n,,a@b.c\n", GENDER_PATH, {"email": "a@b.c"}),
        ([], b"email,IP,Locale,COUNTRY,first_name\nx@y.z,1.2.3.4,de_DE,DE,Anna\n", GENDER_PATH,
         {"first_name": "Anna", "country": "DE", "locale": "de_DE", "ip": "1.2.3.4"}),
        ([], b"first_name,country,locale,ip\nAnna,,,\n", GENDER_PATH, {"first_name": "Anna"}),
        ([], b'full_name,id\n"Doe, ""Jane""",1\n', GENDER_PATH, {"full_name": 'Doe, "Jane"'}),
        (["-origin"], b"first_name,full_name,email,country\nAnna,Anna Smith,a@b.c,SE\n",
         ORIGIN_PATH, {"first_name": "Anna", "full_name": "Anna Smith", "email": "a@b.c"}),
        (["-origin"], b"first_name,full_name,email\n,,a@b.c\n", ORIGIN_PATH, {"email": "a@b.c"}),
    ],
)
def test_request_for_a_row(nomira_batch, standin, tmp_path, args, data, path, body):
    write(tmp_path, "in.csv", data)
    result = run(nomira_batch, standin, tmp_path, *args, "in.csv")
    assert_clean_run(result, 1, 1)
    statistic, query = standin.requests
    assert (statistic.method, statistic.url_path) == ("GET", STATS_PATH)
    assert (query.method, query.url_path, query.body) == ("POST", path, compact(body))
    for request in (statistic, query):
        assert request.header("Authorization") == "Bearer " + KEY


def test_row_without_an_identifier_costs_no_request(nomira_batch, standin, tmp_path):
    write(tmp_path, "in.csv", b"first_name,full_name,email,id\n,,,1\nAnna,,,2\n,,,3\n")
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert result.status == 1
    assert summary(result) == (3, 1, 0, 2)
    assert records(result.out) == [
        ["first_name", "full_name", "email", "id", *GENDER_COLUMNS],
        ["", "", "", "1", "", "", NO_IDENTIFIER],
        ["Anna", "", "", "2", "female", "0.975", ""],
        ["", "", "", "3", "", "", NO_IDENTIFIER],
    ]
    assert asked(standin) == ["Anna"]


def test_rows_without_identifiers_only_send_nothing(nomira_batch, standin, tmp_path):
    write(tmp_path, "in.csv", b"first_name,id\n,1\n")
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert result.status == 1
    assert records(result.out)[1] == ["", "1", "", "", NO_IDENTIFIER]
    assert standin.requests == []


@pytest.mark.parametrize("source", ["file", "stdin"])
@pytest.mark.parametrize(
    "data, line, written",
    [
        (b'first_name\nAnna\nBob\n"Carl\nDave\n', 4, ["Anna", "Bob"]),
        (b"first_name\nAnna\nBob,x\nCarl\n", 3, ["Anna"]),
        (b'first_name,note\nAnna,"two\nlines"\nBob,x,y\nCarl,z\n', 4, ["Anna"]),
        (b"first_name\r\nAnna\r\nBob,x\r\nCarl\r\n", 3, ["Anna"]),
    ],
    ids=["unclosed-quote", "too-many-fields", "line-counted-in-a-field", "crlf"],
)
def test_malformed_row(nomira_batch, standin, tmp_path, source, data, line, written):
    write(tmp_path, "in.csv", data)
    args, stdin = (["in.csv"], None) if source == "file" else ([], data)
    result = run(nomira_batch, standin, tmp_path, *args, input=stdin)
    assert result.status == 1
    rows = records(result.out)
    assert [row[0] for row in rows[1:]] == written
    assert all(row[-1] == "" for row in rows[1:])
    lines = result.err.decode().splitlines()
    assert lines[-2].startswith("Error: malformed CSV at line %d: " % line), lines
    assert summary(result)[0] == len(written)
    assert asked(standin) == sorted(written)


# --- Answers ----------------------------------------------------------------------------


def test_numbers_are_written_as_received(nomira_batch, standin, tmp_path):
    literals = {"A": "0.9750", "B": "1", "C": "1E-3", "D": "-0.0", "E": "0.12345678901234567890"}
    standin.route("POST", GENDER_PATH, answer_by_name({
        name: {"body": b'{"gender":"female","probability":%s}' % literal.encode()}
        for name, literal in literals.items()}))
    write(tmp_path, "in.csv", names_csv(literals))
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert_clean_run(result, 5, 5)
    assert records(result.out)[1:] == [gender_row(name, "female", literal)
                                       for name, literal in literals.items()]


def test_origin_columns(nomira_batch, standin, tmp_path):
    standin.route("POST", ORIGIN_PATH, answer_by_name({
        "Bo": {"body": b'{"gender":"male","probability":0.50,'
                       b'"country_of_origin":[{"country":"DK","probability":0.310}]}'},
        "Cy": {"body": b'{"gender":"female","probability":1,"country_of_origin":[]}'},
    }))
    write(tmp_path, "in.csv", b"first_name,id\nAnna,1\nBo,2\nCy,3\n")
    result = run(nomira_batch, standin, tmp_path, "-origin", "in.csv")
    assert_clean_run(result, 3, 3)
    assert result.out == (
        b"first_name,id,gender,probability,country_of_origin,error\n"
        b"Anna,1,female,0.98,SE:0.31 NO:0.12 FI:0.07,\n"
        b"Bo,2,male,0.50,DK:0.310,\n"
        b"Cy,3,female,1,,\n")
    assert {r.url_path for r in queries(standin)} == {ORIGIN_PATH}


def test_jsonl_lines(nomira_batch, standin, tmp_path):
    multi_line = b'{\n  "gender": "male",\n  "probability": 0.5\n}\n'
    standin.route("POST", GENDER_PATH, answer_by_name({
        "Anna": {"body": b'{"gender":"female","probability":0.9750}'},
        "Bob": {"status": 500, "body": b'{"error":"boom"}'},
        "Cy": {"body": multi_line},
    }))
    write(tmp_path, "in.csv", b'first_name,id\nAnna,1\n,2\nBob,3\nCy,"q""\nz"\n')
    result = run(nomira_batch, standin, tmp_path, "-format", "jsonl", "in.csv")
    assert result.status == 1
    assert summary(result) == (4, 3, 0, 2)
    lines = result.out.split(b"\n")
    assert lines[-1] == b"" and len(lines) == 5
    assert lines[0] == (b'{"row":1,"first_name":"Anna","id":"1",'
                        b'"answer":{"gender":"female","probability":0.9750}}')
    assert lines[1] == ('{"row":2,"first_name":"","id":"2","error":"%s"}'
                        % NO_IDENTIFIER).encode()
    assert lines[2] == (b'{"row":3,"first_name":"Bob","id":"3",'
                        b'"error":"API Error (500): {\\"error\\":\\"boom\\"}"}')
    last = json.loads(lines[3])
    assert last == {"row": 4, "first_name": "Cy", "id": 'q"\nz', "answer": json.loads(multi_line)}


# --- Order, failures, retries ----------------------------------------------------------


@BOTH_PROTOCOLS
def test_order_kept_under_shuffled_delays(nomira_batch, standin, tmp_path):
    names = ["N%02d" % i for i in range(12)]
    delays = [i * 0.02 for i in range(12)]
    random.Random(13).shuffle(delays)
    standin.route("POST", GENDER_PATH, answer_by_name({
        name: {"body": b'{"gender":"female","probability":0.%d}' % (50 + i),
               "delay_headers": delays[i]}
        for i, name in enumerate(names)}))
    write(tmp_path, "in.csv", names_csv(names))
    result = run(nomira_batch, standin, tmp_path, "-jobs", "8", "in.csv")
    assert_clean_run(result, 12, 12)
    assert records(result.out)[1:] == [gender_row(name, "female", "0.%d" % (50 + i))
                                       for i, name in enumerate(names)]
    assert asked(standin) == names
    if standin.http2 and not UNDER_WINE:
        assert standin.connections == 1
        assert {r.version for r in standin.requests} == {"HTTP/2"}
    else:
        # Requests in flight side by side, each connection kept for many.
        assert 2 <= standin.connections <= 8


def test_one_job_uses_one_connection(nomira_batch, standin, tmp_path):
    names = ["A", "B", "C", "D", "E", "F"]
    write(tmp_path, "in.csv", names_csv(names))
    result = run(nomira_batch, standin, tmp_path, "-jobs", "1", "in.csv")
    assert_clean_run(result, 6, 6)
    # One handshake for the rows, not one a row (the statistics request may
    # have had its own).
    assert standin.connections <= 2
    assert len({r.connection for r in queries(standin)}) == 1


@BOTH_PROTOCOLS
def test_failed_rows_get_the_message_and_the_batch_goes_on(nomira_batch, standin, tmp_path):
    standin.route("POST", GENDER_PATH, answer_by_name({
        "Err500": {"status": 500, "body": b'{"error":"boom"}'},
        "Err404": {"status": 404, "body": b"no such name"},
        "Junk": {"body": b"<html>"},
        "Kind": {"body": b'{"probability":"0.9"}'},
    }))
    names = ["Anna", "Err500", "Bob", "Err404", "Junk", "Kind", "Cy"]
    write(tmp_path, "in.csv", names_csv(names))
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert result.status == 1
    assert summary(result) == (7, 7, 0, 4)
    rows = records(result.out)[1:]
    assert [row[0] for row in rows] == names
    errors = {row[0]: row[3] for row in rows}
    assert errors["Err500"] == 'API Error (500): {"error":"boom"}'
    assert errors["Err404"] == "API Error (404): no such name"
    assert errors["Junk"].startswith("Error parsing JSON: ")
    assert errors["Kind"].startswith("Error parsing JSON: ") and "probability" in errors["Kind"]
    for name in ["Err500", "Err404", "Junk", "Kind"]:
        assert rows[names.index(name)][1:3] == ["", ""]
    assert rows[0] == gender_row("Anna", "female", "0.975")
    assert rows[6] == gender_row("Cy", "female", "0.975")
    assert asked(standin) == sorted(names)  # a failure is not retried


@pytest.mark.parametrize("jobs", ["1", "8"], ids=["one-job", "eight-jobs"])
def test_transport_failure_fails_the_row(nomira_batch, standin, tmp_path, jobs):
    # Reset before any byte of an answer: an answer sent whole and then reset
    # may be read, or not, before the reset arrives.
    standin.route("POST", GENDER_PATH, answer_by_name({"Bad": {"raw": b"", "then": "reset"}}))
    write(tmp_path, "in.csv", names_csv(["Anna", "Bad", "Bob"]))
    result = run(nomira_batch, standin, tmp_path, "-jobs", jobs, "in.csv")
    assert result.status == 1
    assert summary(result) == (3, 3, 0, 1)
    rows = records(result.out)[1:]
    assert [row[0] for row in rows] == ["Anna", "Bad", "Bob"]
    assert rows[1][1:3] == ["", ""]
    assert rows[1][3].startswith('Post "%s/v2/gender": ' % standin.base_url), rows[1]
    assert rows[2] == gender_row("Bob", "male", "0.962")


def timed(replies):
    """A route answer serving `replies` in turn (the last repeats) and
    noting when each request came."""
    times = []
    lock = threading.Lock()

    def reply(request):
        with lock:
            times.append(time.monotonic())
            return replies[min(len(times), len(replies)) - 1]

    return reply, times


@BOTH_PROTOCOLS
def test_429_retried_after_retry_after(nomira_batch, standin, tmp_path):
    # When the retry goes is the scheduler's unit cases' to check; here, that
    # the header read off the wire brings the retry (a 61 s wait fails the
    # row instead: test_429_that_does_not_pass_fails_the_row).
    reply, times = timed([{"status": 429, "headers": {"Retry-After": "1"}, "body": b"wait"},
                          {"body": b'{"gender":"female","probability":0.9}'}])
    standin.route("POST", GENDER_PATH, answer_by_name({"Anna": reply}))
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob", "Cy"]))
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert_clean_run(result, 3, 3)
    assert records(result.out)[1:] == [gender_row("Anna", "female", "0.9"),
                                       gender_row("Bob", "male", "0.962"),
                                       gender_row("Cy", "female", "0.975")]
    assert len(times) == 2
    assert asked(standin) == ["Anna", "Anna", "Bob", "Cy"]


@pytest.mark.parametrize(
    "retry_after",
    [None, email.utils.formatdate(time.time() - 3600, usegmt=True)],
    ids=["backoff", "date-in-the-past"],
)
def test_503_retried(nomira_batch, standin, tmp_path, retry_after):
    headers = {"Retry-After": retry_after} if retry_after else {}
    reply, times = timed([{"status": 503, "headers": headers, "body": b"busy"},
                          {"body": b'{"gender":"female","probability":0.9}'}])
    standin.route("POST", GENDER_PATH, reply)
    write(tmp_path, "in.csv", names_csv(["Anna"]))
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert_clean_run(result, 1, 1)
    assert records(result.out)[1] == gender_row("Anna", "female", "0.9")
    assert len(times) == 2


@pytest.mark.parametrize("retry_after, attempts", [("0", 5)], ids=["five-attempts"])
def test_429_that_does_not_pass_fails_the_row(nomira_batch, standin, tmp_path, retry_after,
                                              attempts):
    standin.route("POST", GENDER_PATH, answer_by_name({
        "Anna": {"status": 429, "headers": {"Retry-After": retry_after},
                 "body": b'{"error":"slow down"}'}}))
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob"]))
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert result.status == 1
    assert summary(result) == (2, 2, 0, 1)
    assert records(result.out)[1:] == [
        ["Anna", "", "", 'API Error (429): {"error":"slow down"}'],
        gender_row("Bob", "male", "0.962")]
    assert asked(standin) == ["Anna"] * attempts + ["Bob"]


@pytest.mark.parametrize("retry_after, seconds", [("61", 61), ("3600", 3600)])
def test_a_wait_longer_than_a_minute_stops_the_run(nomira_batch, standin, tmp_path, retry_after,
                                                   seconds):
    # An exhausted plan: no row is failed for it, the rows before are
    # written and -resume asks the rest once the wait is over.
    standin.route("POST", GENDER_PATH, answer_by_name({
        "Bob": {"status": 429, "headers": {"Retry-After": retry_after},
                "body": b'{"error":"quota"}'}}))
    names = ["Anna", "Bob", "Cy"]
    write(tmp_path, "in.csv", names_csv(names))
    result = run(nomira_batch, standin, tmp_path, "-jobs", "1", "-o", "out.csv", "in.csv")
    assert (result.status, result.out) == (1, b"")
    assert result.err.split(b"\n")[-3] == (
        b"Error: the service asks to wait %d seconds before the next request; the run stops "
        b'(resume it later with -resume): API Error (429): {"error":"quota"}' % seconds)
    assert summary(result) == (1, 2, 0, 0)
    assert records((tmp_path / "out.csv").read_bytes())[1:] == [
        gender_row("Anna", "female", "0.975")]
    assert asked(standin) == ["Anna", "Bob"]

    standin.route("POST", GENDER_PATH, standin_lib.default_answer)
    result = run(nomira_batch, standin, tmp_path, "-resume", "-o", "out.csv", "in.csv")
    assert_clean_run(result, 2, 2)
    assert [row[0] for row in records((tmp_path / "out.csv").read_bytes())[1:]] == names
    assert asked(standin) == ["Anna", "Bob", "Bob", "Cy"]


@BOTH_PROTOCOLS
@pytest.mark.parametrize("status", [401, 403])
@pytest.mark.parametrize("jobs", ["1", "8"])
def test_refused_key_stops_the_run(nomira_batch, standin, tmp_path, status, jobs):
    # Earlier rows answer late: they are in flight when the refusal comes,
    # and must still be written.
    slow = {"body": b'{"gender":"female","probability":0.9}', "delay_headers": 0.2}
    standin.route("POST", GENDER_PATH, answer_by_name({
        "Anna": slow, "Bob": slow,
        "Carl": {"status": status, "body": b'{"error":"invalid key"}'}}))
    names = ["Anna", "Bob", "Carl", "Dave", "Eve"]
    write(tmp_path, "in.csv", names_csv(names))
    result = run(nomira_batch, standin, tmp_path, "-jobs", jobs, "-o", "out.csv", "in.csv")
    assert (result.status, result.out) == (1, b"")
    lines = result.err.split(b"\n")
    refusal = b'API Error (%d): {"error":"invalid key"}' % status
    assert refusal in lines
    # With eight jobs Dave and Eve were sent with Carl and answered after
    # the refusal: they are named, since a resumed run asks them again.
    named = [] if jobs == "1" else [
        b"Error: 2 rows after row 3 were done but not written, since that row was refused; "
        b"-resume asks them again",
        b"Their answers are not kept: with -cache, -resume would not pay for them again."]
    assert lines[lines.index(refusal) + 1:-2] == named
    assert summary(result)[0] == 2
    assert records((tmp_path / "out.csv").read_bytes()) == [
        ["first_name", *GENDER_COLUMNS],
        gender_row("Anna", "female", "0.9"), gender_row("Bob", "female", "0.9")]
    if jobs == "1":
        assert asked(standin) == ["Anna", "Bob", "Carl"]


def test_rate_spaces_the_requests(nomira_batch, standin, tmp_path):
    reply, times = timed([standin_lib.default_answer])
    standin.route("POST", GENDER_PATH, reply)
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob", "Cy", "Dave"]))
    result = run(nomira_batch, standin, tmp_path, "-rate", "4", "-jobs", "8", "in.csv")
    assert_clean_run(result, 4, 4)
    # That the option reaches the run: the spacing itself is checked by the
    # scheduler's unit cases. A lower bound only, which a slow machine keeps.
    assert times[-1] - times[0] >= 0.6


def test_proxy_carries_every_request(nomira_batch, standin, proxy, tmp_path):
    remote = "api.nomira.test"
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob", "Cy"]))
    result = run(nomira_batch, standin, tmp_path, "-jobs", "2", "in.csv",
                 env=standin.env(host=remote, HTTPS_PROXY=proxy.url))
    assert_clean_run(result, 3, 3)
    assert len(standin.requests) == 4
    assert {r.hostname for r in standin.requests} == {remote}
    assert proxy.requests
    assert {r.target for r in proxy.requests} == {"%s:%d" % (remote, standin.port)}


PROXY_PASSWORDS = ["Printemps" + char + "2026" for char in "@#/?:"]


def assert_password_never_shown(result, tmp_path, password):
    for marker in (password.encode(), b"Printemps"):
        assert marker not in result.out, result
        assert marker not in result.err, result
        for directory, _, files in os.walk(tmp_path):
            for name in files:
                with open(os.path.join(directory, name), "rb") as file:
                    assert marker not in file.read(), name


def basic_credentials(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


# A password typed with any of @ # / ? : in it reaches the proxy whole; taken
# or refused, it is in no byte the run writes, the error cells included.
@pytest.mark.parametrize("variable", ["HTTPS_PROXY", "https_proxy"])
@pytest.mark.parametrize("password", PROXY_PASSWORDS)
def test_proxy_password_typed_as_it_is(nomira_batch, standin, proxy, tmp_path, password,
                                       variable):
    remote = "api.nomira.test"
    user = "jd@u/p#o?nt"
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob"]))
    env = standin.env(host=remote, **{variable: proxy.url.replace(
        "http://", "http://%s:%s@" % (user, password))})
    proxy.mode = "auth"
    proxy.credentials = basic_credentials(user, password)
    result = run(nomira_batch, standin, tmp_path, "-force", "-o", "out.csv", "in.csv", env=env)
    assert_clean_run(result, 2, 2)
    assert_password_never_shown(result, tmp_path, password)
    proxy.credentials = basic_credentials(user, "another")
    result = run(nomira_batch, standin, tmp_path, "-force", "-o", "refused.csv", "in.csv",
                 env=env)
    assert result.status == 1, result
    rows = records((tmp_path / "refused.csv").read_bytes())
    assert len(rows) == 3 and all("407" in row[-1] for row in rows[1:]), rows
    assert_password_never_shown(result, tmp_path, password)


# An address libcurl cannot use ends the run once, before any request,
# naming the variable: not one failed row after another.
@pytest.mark.parametrize("variable", ["HTTPS_PROXY", "https_proxy"])
def test_unusable_proxy_address_ends_the_run_once(nomira_batch, standin, tmp_path, variable):
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob"]))
    env = standin.env(host="api.nomira.test",
                      **{variable: "http://jdupont:Printemps@2026@127.0.0.1:99999"})
    result = run(nomira_batch, standin, tmp_path, "-force", "-o", "out.csv", "in.csv", env=env)
    named = "HTTPS_PROXY" if UNDER_WINE else variable
    assert (result.status, result.out) == (1, b"")
    assert result.err == (b"Error: cannot use %s (http://***@127.0.0.1:99999): its port is not "
                          b"from 1 to 65535; percent-encode "
                          b"an @ # / or ? in the password (%%40 %%23 %%2F %%3F) and a : in the "
                          b"user (%%3A)\n" % named.encode())
    assert not (tmp_path / "out.csv").exists()
    assert standin.requests == []
    assert_password_never_shown(result, tmp_path, "Printemps@2026")


def test_untrusted_certificate_is_refused(nomira_batch, tls_variant, tmp_path):
    server = tls_variant("untrusted")
    write(tmp_path, "in.csv", names_csv(["Anna"]))
    result = run(nomira_batch, server, tmp_path, "in.csv")
    assert (result.status, result.out) == (1, b"")
    assert result.err.startswith(b'Get "%s/v2/statistic": ' % server.base_url.encode())
    assert server.requests == []


def held_until(event, answer):
    """A route answer that holds the request until `event` is set."""

    def reply(request):
        event.wait(60)
        return answer

    return reply


def test_rows_are_written_as_soon_as_they_are_done(nomira_batch, standin, tmp_path):
    # The file gets the first rows while Cy is still held: the write reaches
    # the file at once, not at the end. Which rows go when is the scheduler's
    # unit cases' to check.
    release = threading.Event()
    standin.route("POST", GENDER_PATH, answer_by_name({
        "Cy": held_until(release, {"body": b'{"gender":"male","probability":0.5}'})}))
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob", "Cy"]))
    process = nomira_batch.start("-o", "out.csv", "in.csv", env=standin.env(NOMIRA_KEY=KEY),
                                 cwd=tmp_path)
    try:
        expected = b"first_name," + HEAD + b"\nAnna," + ANNA + b"\nBob," + BOB + b"\n"
        out = tmp_path / "out.csv"
        deadline = time.monotonic() + 30
        while not (out.exists() and out.read_bytes() == expected):
            assert process.poll() is None, "the run ended before its first rows showed"
            assert time.monotonic() < deadline, "the first rows never showed"
            time.sleep(0.01)
    finally:
        release.set()
    assert process.wait(timeout=30) == 0
    assert out.read_bytes() == expected + b"Cy,male,0.5,\n"


@BOTH_PROTOCOLS
def test_many_rows_at_the_most_jobs(nomira_batch, standin, tmp_path):
    names = ["M%03d" % i for i in range(150)]

    def reply(request):
        digits = request.json()["first_name"][1:].encode()
        return {"body": b'{"gender":"male","probability":0.%s}' % digits}

    standin.route("POST", GENDER_PATH, reply)
    write(tmp_path, "in.csv", names_csv(names))
    result = run(nomira_batch, standin, tmp_path, "-jobs", "64", "in.csv")
    assert_clean_run(result, 150, 150)
    assert records(result.out)[1:] == [gender_row(name, "male", "0." + name[1:])
                                       for name in names]
    assert asked(standin) == names


def test_progress_is_drawn_on_a_terminal(nomira_batch, standin, tmp_path):
    skip_under_wine("the program's standard error is no console under wine")
    standin.route("POST", GENDER_PATH, {"body": b'{"gender":"male","probability":0.5}',
                                        "delay_headers": 0.4})
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob", "Cy"]))
    controller, terminal = os.openpty()
    try:
        process = nomira_batch.start("-jobs", "1", "in.csv", env=standin.env(NOMIRA_KEY=KEY),
                                     cwd=tmp_path, stderr=terminal)
        os.close(terminal)
        terminal = None
        out = process.stdout.read()
        assert process.wait(timeout=30) == 0
        drawn = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:  # the terminal is gone once all is read
                break
            if not chunk:
                break
            drawn += chunk
    finally:
        os.close(controller)
        if terminal is not None:
            os.close(terminal)
    assert KEY_MARKER not in drawn
    assert re.search(rb"\r[0-2]/3 rows, ", drawn), drawn
    # The terminal turns "\n" into "\r\n"; the summary is drawn over the line.
    last = drawn.replace(b"\r\n", b"\n").split(b"\r")[-1]
    assert summary(Result(0, b"", last)) == (3, 3, 0, 0)
    assert [row[0] for row in records(out)[1:]] == ["Anna", "Bob", "Cy"]


# --- Credits ------------------------------------------------------------------------


def statistic(standin, credits):
    standin.route("GET", STATS_PATH, {"json": {"is_limit_reached": False,
                                               "remaining_credits": credits}})


@BOTH_PROTOCOLS
def test_duplicates_are_sent_once(nomira_batch, standin, tmp_path):
    # Anna answers late, so that her duplicates come while she is in flight.
    standin.route("POST", GENDER_PATH, answer_by_name({
        "Anna": {"body": b'{"gender":"female","probability":0.91}', "delay_headers": 0.3}}))
    write(tmp_path, "in.csv",
          b"first_name,country\nAnna,\nBob,\nAnna,\nanna,\nAnna,DE\nBob,\nAnna,\n")
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert_clean_run(result, 7, 4, reused=3)
    assert records(result.out)[1:] == [
        gender_row("Anna", "female", "0.91", ""), gender_row("Bob", "male", "0.962", ""),
        gender_row("Anna", "female", "0.91", ""), gender_row("anna", "female", "0.975", ""),
        gender_row("Anna", "female", "0.91", "DE"), gender_row("Bob", "male", "0.962", ""),
        gender_row("Anna", "female", "0.91", "")]
    bodies = sorted(r.body for r in queries(standin))
    assert bodies == sorted([compact({"first_name": "Anna"}), compact({"first_name": "Bob"}),
                             compact({"first_name": "anna"}),
                             compact({"first_name": "Anna", "country": "DE"})])


DUPLICATED = ["Anna", "Bob", "Anna", "Cy"]  # 4 rows, 3 requests


@pytest.mark.parametrize(
    "credits, output",
    [(2, []), (2, ["-o", "out.csv"]), (0, []), (-5, [])],
    ids=["stdout", "file", "none-left", "overdrawn"],
)
def test_too_few_credits_refuse_the_run(nomira_batch, standin, tmp_path, credits, output):
    statistic(standin, credits)
    write(tmp_path, "in.csv", names_csv(DUPLICATED))
    result = run(nomira_batch, standin, tmp_path, *output, "in.csv")
    assert (result.status, result.out) == (1, b"")
    # An overdrawn account may be shown as having none left.
    shown = b"%d" % credits if credits >= 0 else b"(%d|0)" % credits
    assert re.match(rb"Error: not enough credits: the run needs 3, the account has %s remaining "
                    rb"\(use -force to send anyway\)\n" % shown, result.err), result.err
    assert [(r.method, r.url_path) for r in standin.requests] == [("GET", STATS_PATH)]
    # A refused run leaves no file of its own behind.
    if output:
        assert not (tmp_path / "out.csv").exists()


@pytest.mark.parametrize("credits, args", [(3, []), (0, ["-force"]), (-5, ["-force"])])
def test_enough_credits_or_force_send(nomira_batch, standin, tmp_path, credits, args):
    statistic(standin, credits)
    write(tmp_path, "in.csv", names_csv(DUPLICATED))
    result = run(nomira_batch, standin, tmp_path, *args, "in.csv")
    assert_clean_run(result, 4, 3, reused=1)
    assert asked(standin) == ["Anna", "Bob", "Cy"]
    if not args:  # forced, the run may skip reading the credits
        assert standin.requests[0].url_path == STATS_PATH


# More than the 64 MiB read ahead of standard input: counted only as spent.
LONG_PIPE_TAIL = b"Anna\n" * (14 << 20)


def test_credits_from_standard_input_stop_when_spent(nomira_batch, standin, tmp_path):
    statistic(standin, 2)
    result = run(nomira_batch, standin, tmp_path, "-jobs", "1",
                 input=names_csv(["Anna", "Bob", "Anna", "Cy", "Dave"]) + LONG_PIPE_TAIL)
    assert result.status == 1
    lines = result.err.split(b"\n")
    assert lines[-3] == (b"Error: not enough credits: 2 remaining, and more rows still to ask "
                         b"(use -force to send anyway)")
    assert [row[0] for row in records(result.out)[1:]] == ["Anna", "Bob", "Anna"]
    assert asked(standin) == ["Anna", "Bob"]


@pytest.mark.parametrize("credits, args", [(2, []), (0, ["-force"])])
def test_credits_from_standard_input_that_suffice(nomira_batch, standin, tmp_path, credits,
                                                  args):
    statistic(standin, credits)
    result = run(nomira_batch, standin, tmp_path, *args, input=names_csv(["Anna", "Bob", "Anna"]))
    assert_clean_run(result, 3, 2, reused=1)


@pytest.mark.parametrize(
    "answer, message",
    [({"status": 500, "body": b'{"error":"down"}'}, b'API Error (500): {"error":"down"}\n'),
     ({"status": 401, "body": b'{"error":"invalid key"}'},
      b'API Error (401): {"error":"invalid key"}\n'),
     ({"body": b"<html>"}, b"Error parsing JSON: ")],
    ids=["500", "401", "undecodable"],
)
def test_failed_statistics_request_stops_the_run(nomira_batch, standin, tmp_path, answer, message):
    standin.route("GET", STATS_PATH, answer)
    write(tmp_path, "in.csv", names_csv(["Anna"]))
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert (result.status, result.out) == (1, b"")
    assert result.err.startswith(message)
    assert queries(standin) == []


@pytest.mark.parametrize("credits, status", [(850, 0), (3, 0), (2, 1), (-5, 1)])
@pytest.mark.parametrize("args", [[], ["-origin"]])
def test_dry_run_sends_only_the_statistics_request(nomira_batch, standin, tmp_path, credits,
                                                   status, args):
    statistic(standin, credits)
    write(tmp_path, "in.csv", b"first_name,id\nAnna,1\nBob,2\nAnna,3\n,4\nCy,5\n")
    result = run(nomira_batch, standin, tmp_path, "-dry-run", *args, "in.csv")
    assert result.status == status, result
    shown = b"%d" % credits if credits >= 0 else b"(%d|0)" % credits
    assert re.fullmatch(rb"5 rows, 3 unique requests: 3 credits needed, %s credits remaining\n"
                        % shown, result.out), result.out
    assert [(r.method, r.url_path) for r in standin.requests] == [("GET", STATS_PATH)]


# --- Resume and interrupt ---------------------------------------------------------------

RESUME_NAMES = ["R1", "R2", "R3", "R4", "R5", "R6"]


def resume_input(count):
    """The first `count` rows of the input, with line breaks and quotes in
    a carried column so that whole records are not whole lines."""
    notes = ["plain", "two\nlines", 'say "hi"', "a,b", "", "x"]
    rows = "".join('%s,"%s"\n' % (name, note.replace('"', '""'))
                   for name, note in zip(RESUME_NAMES[:count], notes))
    return ("first_name,note\n" + rows).encode()


def assert_all_rows_once(data, fmt):
    if fmt == "csv":
        rows = records(data)
        assert rows[0] == ["first_name", "note", *GENDER_COLUMNS]
        assert [row[0] for row in rows[1:]] == RESUME_NAMES
        assert all(row[2] and row[4] == "" for row in rows[1:])
    else:
        lines = [json.loads(line) for line in data.decode().splitlines()]
        assert [(line["row"], line["first_name"]) for line in lines] == list(
            enumerate(RESUME_NAMES, start=1))
        assert all("answer" in line for line in lines)


@BOTH_PROTOCOLS
@pytest.mark.parametrize(
    "fmt, torn",
    [("csv", b""), ("csv", b"R4"), ("csv", b'R4,"first line\n'), ("csv", b"R4,x,male,0.9"),
     ("jsonl", b""), ("jsonl", b'{"row":4,"first_na')],
    ids=["csv-whole", "csv-torn", "csv-torn-in-a-field", "csv-torn-row", "jsonl-whole",
         "jsonl-torn"],
)
def test_resume_asks_only_the_rows_not_yet_written(nomira_batch, standin, tmp_path, fmt, torn):
    write(tmp_path, "part.csv", resume_input(3))
    write(tmp_path, "in.csv", resume_input(6))
    first = run(nomira_batch, standin, tmp_path, "-format", fmt, "-o", "out", "part.csv")
    assert_clean_run(first, 3, 3)
    with open(tmp_path / "out", "ab") as out:
        out.write(torn)
    before = len(queries(standin))
    result = run(nomira_batch, standin, tmp_path, "-format", fmt, "-resume", "-o", "out",
                 "in.csv")
    assert_clean_run(result, 3, 3)
    assert result.out == b""
    assert_all_rows_once((tmp_path / "out").read_bytes(), fmt)
    assert asked(standin, requests=queries(standin)[before:]) == ["R4", "R5", "R6"]


@pytest.mark.parametrize("existing", [None, b"", b"first_name,no"],
                         ids=["missing", "empty", "torn-header"])
def test_resume_without_a_file_starts_afresh(nomira_batch, standin, tmp_path, existing):
    write(tmp_path, "in.csv", resume_input(6))
    if existing is not None:
        write(tmp_path, "out.csv", existing)
    result = run(nomira_batch, standin, tmp_path, "-resume", "-o", "out.csv", "in.csv")
    assert_clean_run(result, 6, 6)
    assert_all_rows_once((tmp_path / "out.csv").read_bytes(), "csv")


def test_resume_of_a_finished_file_sends_nothing(nomira_batch, standin, tmp_path):
    write(tmp_path, "in.csv", resume_input(6))
    assert run(nomira_batch, standin, tmp_path, "-o", "out.csv", "in.csv").status == 0
    written = (tmp_path / "out.csv").read_bytes()
    before = len(standin.requests)
    result = run(nomira_batch, standin, tmp_path, "-resume", "-o", "out.csv", "in.csv")
    assert result.status == 0, result
    assert (tmp_path / "out.csv").read_bytes() == written
    assert len(standin.requests) == before


@pytest.mark.parametrize(
    "existing, args",
    [
        (b"first_name,other,gender,probability,error\nR1,x,female,0.9,\n", []),
        (b"first_name,note,gender,probability,error\nR1,x,female,0.9,\n", ["-origin"]),
        (b'{"row":1,"first_name":"R1","note":"x","answer":{}}\n', []),
        (b"first_name,note,gender,probability,error\nR1,x,female,0.9,\n", ["-format", "jsonl"]),
    ],
    ids=["other-input-columns", "other-result-columns", "jsonl-as-csv", "csv-as-jsonl"],
)
def test_resume_refuses_a_file_of_another_run(nomira_batch, standin, tmp_path, existing, args):
    write(tmp_path, "in.csv", resume_input(6))
    write(tmp_path, "out", existing)
    result = run(nomira_batch, standin, tmp_path, "-resume", "-o", "out", *args, "in.csv")
    assert (result.status, result.out) == (1, b"")
    assert result.err.startswith(b"Error: cannot resume: ")
    assert (tmp_path / "out").read_bytes() == existing
    assert standin.requests == []


def wait_for_queries(server, count, process):
    deadline = time.monotonic() + 30
    while len(queries(server)) < count:
        assert process.poll() is None, process.communicate()
        assert time.monotonic() < deadline, "no query request came"
        time.sleep(0.01)


@BOTH_PROTOCOLS
@pytest.mark.parametrize("signal_number", [signal.SIGINT, signal.SIGTERM], ids=["INT", "TERM"])
def test_interrupted_run_keeps_whole_rows_and_resumes(nomira_batch, standin, tmp_path,
                                                      signal_number):
    skip_under_wine("a POSIX signal does not reach the program as Ctrl-C")
    names = ["N%d" % i for i in range(8)]
    # Every answer is held until the signal is sent, so that the signal
    # lands while the first rows are in flight, however slow the machine.
    # Which rows a stop keeps is the scheduler's unit cases' to check.
    release = threading.Event()
    standin.route("POST", GENDER_PATH, held_until(
        release, {"body": b'{"gender":"female","probability":0.9}'}))
    write(tmp_path, "in.csv", names_csv(names))
    environment = standin.env(NOMIRA_KEY=KEY)
    process = nomira_batch.start("-jobs", "2", "-o", "out.csv", "in.csv", env=environment,
                                 cwd=tmp_path)
    try:
        wait_for_queries(standin, 1, process)
        process.send_signal(signal_number)
    finally:
        release.set()
    out, err = process.communicate(timeout=30)
    assert process.returncode == 130, err
    assert out == b""
    assert KEY_MARKER not in err
    rows_done = summary(Result(process.returncode, out, err))[0]
    data = (tmp_path / "out.csv").read_bytes()
    assert data.endswith(b"\n")
    rows = records(data)
    assert rows[0] == ["first_name", *GENDER_COLUMNS]
    assert rows[1:] == [gender_row(name, "female", "0.9") for name in names[:len(rows) - 1]]
    assert len(rows) - 1 == rows_done < len(names)
    # Every answer in flight was awaited and written: nothing asked is lost.
    first_run = asked(standin)
    assert first_run == names[:rows_done]

    standin.route("POST", GENDER_PATH, {"body": b'{"gender":"female","probability":0.9}'})
    result = run(nomira_batch, standin, tmp_path, "-resume", "-o", "out.csv", "in.csv")
    assert_clean_run(result, len(names) - rows_done, len(names) - rows_done)
    rows = records((tmp_path / "out.csv").read_bytes())
    assert rows[1:] == [gender_row(name, "female", "0.9") for name in names]
    assert asked(standin) == names  # each asked once over both runs


# --- The key --------------------------------------------------------------------------


def refuse_key(standin):
    standin.route("POST", GENDER_PATH, {"status": 401, "body": b'{"error":"invalid key"}'})


KEY_CASES = {
    "answered-key-option": (["-key", KEY, "in.csv"], None, None, None, 0),
    "answered-jsonl-file": (["-format", "jsonl", "-o", "out", "in.csv"], None, None, None, 0),
    "row-failure": (["in.csv"], lambda s: s.route("POST", GENDER_PATH, 500), None, None, 1),
    "refused-key": (["-o", "out", "in.csv"], refuse_key, None, None, 1),
    "statistics-failure": (["in.csv"], lambda s: s.route("GET", STATS_PATH, 403), None, None, 1),
    "too-few-credits": (["in.csv"], lambda s: statistic(s, 0), None, None, 1),
    "dry-run": (["-key", KEY, "-dry-run", "in.csv"], None, None, None, 0),
    "malformed-csv": (["bad.csv"], None, None, None, 1),
    "connection-refused": (["in.csv"], None, {"NOMIRA_BASE_URL": "https://127.0.0.1:1"}, None, 1),
    "plain-http-base": (["in.csv"], None, {"NOMIRA_BASE_URL": "http://127.0.0.1:1"}, None, 1),
    "key-with-line-break": (["in.csv"], None, None, KEY + "\r\nX-Injected: 1", 1),
    "unwritable-output": (["-key", KEY, "-o", ".", "in.csv"], None, None, None, 1),
    "command-line-error": (["-key", KEY, "-jobs", "0", "in.csv"], None, None, None, 2),
    # Options after the file are words, not options; the key among them is
    # still the key.
    "key-option-after-the-file": (["in.csv", "-key", KEY], None, None, None, 2),
    "key-value-after-the-file": (["in.csv", "-key=" + KEY], None, None, None, 2),
    "key-value-third-word": (["in.csv", "extra", "-key=" + KEY], None, None, None, 2),
    "key-value-fourth-word": (["in.csv", "a", "b", "--key=" + KEY], None, None, None, 2),
    "key-option-third-word": (["in.csv", "extra", "-key", KEY], None, None, None, 2),
}


@pytest.mark.parametrize("args, setup, env, key, status", list(KEY_CASES.values()),
                         ids=list(KEY_CASES))
def test_key_never_in_any_output(nomira_batch, standin, tmp_path, args, setup, env, key, status):
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob"]))
    write(tmp_path, "bad.csv", b'first_name\nAnna\n"Bob\n')
    if setup:
        setup(standin)
    # run() checks standard output, standard error and every file left.
    result = run(nomira_batch, standin, tmp_path, *args, key=key or KEY, env=env)
    assert result.status == status, result
    if key:
        assert standin.requests == []
    for request in standin.requests:
        assert request.header("Authorization") == "Bearer " + KEY


# --- Invalid UTF-8 in answers, formula cells, the reader's limits ----------------------


def test_jsonl_lines_stay_utf8_when_the_answer_is_not(nomira_batch, standin, tmp_path):
    standin.route("POST", GENDER_PATH, answer_by_name({
        "Anna": {"body": b'{"gender":"f\xe2\x82","probability":0.5,"x\xff":"\xed\xa0\x80\xc0\xaf"}'},
        "Bob": {"body": '{"gender":"m\u00e9 \U0001f600","probability":1}'.encode()},
    }))
    write(tmp_path, "in.csv", b"first_name,note\nAnna,\x80\nBob,ok\n")
    result = run(nomira_batch, standin, tmp_path, "-format", "jsonl", "in.csv")
    assert_clean_run(result, 2, 2)
    lines = [json.loads(line) for line in result.out.decode("utf-8").splitlines()]
    assert lines == [
        {"row": 1, "first_name": "Anna", "note": "\ufffd",
         "answer": {"gender": "f\ufffd\ufffd", "probability": 0.5,
                    "x\ufffd": "\ufffd" * 5}},
        {"row": 2, "first_name": "Bob", "note": "ok",
         "answer": {"gender": "m\u00e9 \U0001f600", "probability": 1}},
    ]
    # Valid characters stay as the service wrote them.
    assert '"gender":"m\u00e9 \U0001f600"'.encode() in result.out


def test_csv_answer_cells_stay_utf8_when_the_answer_is_not(nomira_batch, standin, tmp_path):
    standin.route("POST", GENDER_PATH, answer_by_name({
        "Anna": {"body": b'{"gender":"f\xc0","probability":0.5}'}}))
    write(tmp_path, "in.csv", names_csv(["Anna"]))
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert_clean_run(result, 1, 1)
    assert records(result.out)[1] == gender_row("Anna", "f\ufffd", "0.5")


FORMULA_INPUT = (b'=id,first_name,note,amount\n'
                 b'"=1+1",Anna,"@SUM(A1:A2)",-12.50\n'
                 b'+2,Bob,"\tx",-1-1\n'
                 b'3,Cy,"\rx",7\n')


def formula_answers(standin):
    standin.route("POST", GENDER_PATH, answer_by_name({
        "Anna": {"body": b'{"gender":"=HYPERLINK(\\"x\\")","probability":0.5}'},
        "Bob": {"body": b'{"gender":"-male","probability":-0.0}'},
    }))


def test_formula_cells_carried_through_unchanged_by_default(nomira_batch, standin, tmp_path):
    formula_answers(standin)
    write(tmp_path, "in.csv", FORMULA_INPUT)
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert_clean_run(result, 3, 3)
    assert records(result.out) == [
        ["=id", "first_name", "note", "amount", *GENDER_COLUMNS],
        ["=1+1", "Anna", "@SUM(A1:A2)", "-12.50", '=HYPERLINK("x")', "0.5", ""],
        ["+2", "Bob", "\tx", "-1-1", "-male", "-0.0", ""],
        ["3", "Cy", "\rx", "7", "female", "0.975", ""],
    ]


def test_defused_formula_cells_get_a_quote(nomira_batch, standin, tmp_path):
    formula_answers(standin)
    write(tmp_path, "in.csv", FORMULA_INPUT)
    result = run(nomira_batch, standin, tmp_path, "-defuse-formulas", "-o", "out.csv", "in.csv")
    assert_clean_run(result, 3, 3)
    written = (tmp_path / "out.csv").read_bytes()
    assert written == (b"'=id,first_name,note,amount,gender,probability,error\n"
                       b"'=1+1,Anna,'@SUM(A1:A2),-12.50,\"'=HYPERLINK(\"\"x\"\")\",0.5,\n"
                       b"'+2,Bob,'\tx,'-1-1,'-male,-0.0,\n"
                       b"3,Cy,\"'\rx\",7,female,0.975,\n")
    # The same option resumes the file; without it the header differs.
    before = len(standin.requests)
    again = run(nomira_batch, standin, tmp_path, "-defuse-formulas", "-resume", "-o", "out.csv",
                "in.csv")
    assert again.status == 0, again
    refused = run(nomira_batch, standin, tmp_path, "-resume", "-o", "out.csv", "in.csv")
    assert refused.status == 1
    assert refused.err.startswith(b"Error: cannot resume: ")
    assert (tmp_path / "out.csv").read_bytes() == written
    assert queries(standin)[before:] == []


def test_defused_formulas_leave_json_lines_alone(nomira_batch, standin, tmp_path):
    formula_answers(standin)
    write(tmp_path, "in.csv", FORMULA_INPUT)
    plain = run(nomira_batch, standin, tmp_path, "-format", "jsonl", "in.csv")
    defused = run(nomira_batch, standin, tmp_path, "-format", "jsonl", "-defuse-formulas",
                  "in.csv")
    assert_clean_run(defused, 3, 3)
    assert defused.out == plain.out
    assert json.loads(defused.out.splitlines()[0])["=id"] == "=1+1"


@pytest.mark.parametrize("source", ["file", "stdin"])
@pytest.mark.parametrize(
    "data, message, written",
    [
        (b"first_name,note\nAnna,x\nBob," + b"y" * (1 << 20) + b"\nCarl,z\n",
         b"Error: malformed CSV at line 3: record longer than 1048576 bytes", ["Anna"]),
        (b"first_name\nAnna\nBob" + b"," * 16384 + b"\nCarl\n",
         b"Error: malformed CSV at line 3: record of more than 16384 fields", ["Anna"]),
        (b"first_name" + b",c" * 16384 + b"\nAnna\n",
         b"Error: malformed CSV at line 1: record of more than 16384 fields", None),
    ],
    ids=["record-over-1-mib", "row-over-16384-fields", "header-over-16384-fields"],
)
def test_records_beyond_the_readers_limits(nomira_batch, standin, tmp_path, source, data, message,
                                           written):
    write(tmp_path, "in.csv", data)
    args, stdin = (["in.csv"], None) if source == "file" else ([], data)
    result = run(nomira_batch, standin, tmp_path, *args, input=stdin)
    assert result.status == 1
    if written is None:
        # Before any request: the header is read first.
        assert (result.out, result.err) == (b"", message + b"\n")
        assert standin.requests == []
        return
    assert [row[0] for row in records(result.out)[1:]] == written
    assert result.err.splitlines()[-2] == message
    assert asked(standin) == written


# --- Resuming only this run's file ------------------------------------------------------

OTHER_RUNS = {
    "jsonl-gender-as-origin": (
        ["-format", "jsonl"], ["-format", "jsonl", "-origin"], resume_input(6),
        "row 1 of the output file holds gender answers, this run asks for origin"),
    "jsonl-origin-as-gender": (
        ["-format", "jsonl", "-origin"], ["-format", "jsonl"], resume_input(6),
        "row 1 of the output file holds origin answers, this run asks for gender"),
    "jsonl-other-columns": (
        ["-format", "jsonl"], ["-format", "jsonl"],
        resume_input(6).replace(b"first_name,note", b"first_name,remark"),
        "row 1 of the output file holds other columns than the input's"),
    "csv-other-rows": (
        [], [], resume_input(6).replace(b"R2,", b"Q2,"),
        "row 2 of the output file is not row 2 of the input"),
    "jsonl-other-rows": (
        ["-format", "jsonl"], ["-format", "jsonl"], resume_input(6).replace(b"R3,", b"Q3,"),
        "row 3 of the output file is not row 3 of the input"),
}


@pytest.mark.parametrize("first_args, args, other_input, message", list(OTHER_RUNS.values()),
                         ids=list(OTHER_RUNS))
def test_resume_refuses_the_rows_of_another_run(nomira_batch, standin, tmp_path, first_args,
                                                args, other_input, message):
    write(tmp_path, "part.csv", resume_input(3))
    write(tmp_path, "in.csv", other_input)
    assert run(nomira_batch, standin, tmp_path, *first_args, "-o", "out", "part.csv").status == 0
    written = (tmp_path / "out").read_bytes()
    before = len(standin.requests)
    result = run(nomira_batch, standin, tmp_path, *args, "-resume", "-o", "out", "in.csv")
    assert (result.status, result.out) == (1, b"")
    assert result.err == b"Error: cannot resume: " + message.encode() + b"\n"
    assert (tmp_path / "out").read_bytes() == written
    assert len(standin.requests) == before


# --- Outputs that are not regular files -------------------------------------------------


@pytest.mark.parametrize("fmt", ["csv", "jsonl"])
def test_output_to_a_device(nomira_batch, standin, tmp_path, fmt):
    skip_under_wine("the devices are the POSIX system's")
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob"]))
    result = run(nomira_batch, standin, tmp_path, "-format", fmt, "-o", "/dev/null", "in.csv")
    assert_clean_run(result, 2, 2)
    assert result.out == b""
    result = run(nomira_batch, standin, tmp_path, "-format", fmt, "-o", "/dev/stdout", "in.csv")
    assert_clean_run(result, 2, 2)
    if fmt == "csv":
        assert records(result.out)[0] == ["first_name", *GENDER_COLUMNS]
        assert [row[0] for row in records(result.out)[1:]] == ["Anna", "Bob"]
    else:
        assert [json.loads(line)["first_name"] for line in result.out.splitlines()] == [
            "Anna", "Bob"]


@pytest.fixture
def fifo(tmp_path_factory):
    """A named pipe outside the run's directory, whose files run() reads."""
    path = tmp_path_factory.mktemp("fifo") / "fifo"
    os.mkfifo(path)
    return path


def test_output_to_a_named_pipe(nomira_batch, standin, tmp_path, fifo):
    skip_under_wine("a named pipe is the POSIX system's")
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob"]))
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()), daemon=True)
    reader.start()
    result = run(nomira_batch, standin, tmp_path, "-o", str(fifo), "in.csv")
    reader.join(30)
    assert_clean_run(result, 2, 2)
    assert [row[0] for row in records(got[0])] == ["first_name", "Anna", "Bob"]


def test_a_full_device_fails_before_any_request(nomira_batch, standin, tmp_path):
    skip_under_wine("/dev/full is the POSIX system's")
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob"]))
    result = run(nomira_batch, standin, tmp_path, "-o", "/dev/full", "in.csv")
    assert (result.status, result.out) == (1, b"")
    assert result.err == b'Error: cannot write "/dev/full": No space left on device\n'
    assert standin.requests == []


@pytest.mark.parametrize("device", [True, False], ids=["dev-null", "named-pipe"])
def test_resume_refuses_an_output_that_keeps_nothing(nomira_batch, standin, tmp_path, fifo,
                                                     device):
    skip_under_wine("the devices are the POSIX system's")
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob"]))
    path = "/dev/null" if device else str(fifo)
    result = run(nomira_batch, standin, tmp_path, "-resume", "-o", path, "in.csv")
    assert (result.status, result.out) == (1, b"")
    assert result.err == (b'Error: cannot resume: "%s" is not a regular file, so it holds no '
                          b'rows to keep\n' % path.encode())
    assert standin.requests == []


@pytest.mark.parametrize("args", [["-o", "-"], ["-o", "-", "-format", "jsonl"], ["-o=-"]])
def test_dash_output_is_standard_output(nomira_batch, standin, tmp_path, args):
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob"]))
    expected = run(nomira_batch, standin, tmp_path, *args[2:], "in.csv")
    result = run(nomira_batch, standin, tmp_path, *args, "in.csv")
    assert_clean_run(result, 2, 2)
    assert result.out == expected.out and b"Bob" in result.out
    assert not (tmp_path / "-").exists()


def test_resume_refuses_standard_output(nomira_batch, standin, tmp_path):
    write(tmp_path, "in.csv", names_csv(["Anna", "Bob"]))
    result = run(nomira_batch, standin, tmp_path, "-resume", "-o", "-", "in.csv")
    assert (result.status, result.out) == (1, b"")
    assert result.err == b'Error: cannot resume: "-" is standard output, so it holds no rows to keep\n'
    assert standin.requests == []
    assert not (tmp_path / "-").exists()


# --- Standard input counted ahead -------------------------------------------------------


def test_a_small_piped_input_is_counted_and_refused_up_front(nomira_batch, standin, tmp_path):
    statistic(standin, 2)
    result = run(nomira_batch, standin, tmp_path, "-o", "out.csv",
                 input=names_csv(DUPLICATED + ["Dave"]))
    assert (result.status, result.out) == (1, b"")
    assert result.err == (b"Error: not enough credits: the run needs 4, the account has 2 "
                          b"remaining (use -force to send anyway)\n")
    assert [(r.method, r.url_path) for r in standin.requests] == [("GET", STATS_PATH)]
    assert not (tmp_path / "out.csv").exists()


def test_a_piped_input_resumes_past_its_kept_rows(nomira_batch, standin, tmp_path):
    write(tmp_path, "part.csv", resume_input(3))
    assert run(nomira_batch, standin, tmp_path, "-o", "out.csv", "part.csv").status == 0
    before = len(queries(standin))
    result = run(nomira_batch, standin, tmp_path, "-resume", "-o", "out.csv",
                 input=resume_input(6))
    assert_clean_run(result, 3, 3)
    assert_all_rows_once((tmp_path / "out.csv").read_bytes(), "csv")
    assert asked(standin, requests=queries(standin)[before:]) == ["R4", "R5", "R6"]


def test_a_pause_in_piped_input_leaves_the_rows_in_flight_answered(nomira_batch, standin,
                                                                   tmp_path):
    # The producer sends a first part that fills more than one read, then
    # falls silent while the last requests of the part are still out (every
    # answer takes 0.3 s). Those answers are taken in, and their rows written,
    # while the input is silent: nothing waits on the input meanwhile.
    def reply(request):
        return {"body": b'{"gender":"male","probability":0.5}', "delay_headers": 0.3}

    standin.route("POST", GENDER_PATH, reply)
    distinct = ["P%02d" % i for i in range(16)]
    first = ["Anna"] * 12000 + distinct + ["Anna"] * 1500
    rest = ["Q%02d" % i for i in range(10)]
    process = nomira_batch.start("-jobs", "8", "-o", "out.csv", env=standin.env(NOMIRA_KEY=KEY),
                                 cwd=tmp_path, stdin=subprocess.PIPE)
    out = tmp_path / "out.csv"
    try:
        # Well past the first 64 KiB, which hold every distinct name.
        data = names_csv(first)
        assert len(data) > 65536 > data.index(b"P15\n")
        process.stdin.write(data)
        process.stdin.flush()
        last = b"\nP15,male,0.5,\n"
        deadline = time.monotonic() + 30
        while not (out.exists() and last in out.read_bytes()):
            assert process.poll() is None, "the run ended while its input was open"
            assert time.monotonic() < deadline, "the rows in flight were not written"
            time.sleep(0.05)
        process.stdin.write("".join(name + "\n" for name in rest).encode())
        process.stdin.close()
        process.stdin = None  # closed: the runner's clean-up has nothing to send
        status = process.wait(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
    err = process.stderr.read()
    assert status == 0, err
    rows = records(out.read_bytes())
    assert rows[0] == ["first_name"] + GENDER_COLUMNS
    assert rows[1:] == [gender_row(name, "male", "0.5") for name in first + rest]
    assert asked(standin) == sorted(["Anna"] + distinct + rest)
