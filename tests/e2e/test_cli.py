"""The command line, as a user meets it: version, help, parser messages, key
lookup and the choice of query, checked byte for byte. None of these cases
needs the service: where a query starts, the base address points at a closed
port, and the failure names which request was about to be sent."""

import os
import subprocess

import pytest

from conftest import BINARY, PROJECT_VERSION, UNDER_WINE, program_name

USAGE_BODY = (
    b"  -country string\n"
    b"    \tISO 3166 ALPHA-2 Country Code\n"
    b"  -email string\n"
    b"    \tEmail address to query\n"
    b"  -first_name string\n"
    b"    \tFirst name to query\n"
    b"  -full_name string\n"
    b"    \tFull name to query\n"
    b"  -ip string\n"
    b"    \tIP address for localization\n"
    b"  -key string\n"
    b"    \tNomira authorization token\n"
    b"  -locale string\n"
    b"    \tBrowser Locale\n"
    b"  -origin\n"
    b"    \tQuery country of origin endpoint instead of standard gender endpoint\n"
    b"  -out string\n"
    b'    \tOutput format: text or json (default "text")\n'
    b"  -stats\n"
    b"    \tQuery account statistics\n"
    b"  -version\n"
    b"    \tPrint the version of the CLI tool\n"
)


def usage(argv0=BINARY):
    return b"Usage of " + program_name(argv0).encode() + b":\n" + USAGE_BODY


VERSION_LINE = b"Nomira CLI Client v%s\n" % PROJECT_VERSION.encode()
MISSING_KEY = (
    b"Error: Could not find Nomira key.\n"
    b"Please provide it via -key flag, NOMIRA_KEY environment variable, or ~/.nomira-key file.\n"
)
NO_IDENTIFIER = b"Error: You must provide either -first_name, -full_name, or -email.\n"
NO_ORIGIN_IDENTIFIER = (
    b"Error: You must provide -first_name, -full_name, or -email for origin queries.\n"
)

# Nothing listens on port 1: a query that starts fails at once, and its error
# names the method and the endpoint it was sending to.
CLOSED = "https://127.0.0.1:1"
CLOSED_ENV = {"NOMIRA_BASE_URL": CLOSED, "NOMIRA_KEY": "k"}


def assert_query_started(result, method, path):
    assert result.status == 1
    assert result.out == b""
    prefix = f'{method} "{CLOSED}{path}": '.encode()
    assert result.err.startswith(prefix), result.err
    assert result.err.endswith(b"\n") and result.err.count(b"\n") == 1


@pytest.mark.parametrize(
    "args",
    [
        ["-version"],
        ["--version"],
        ["-version=true"],
        ["-version", "-first_name", "Anna", "-stats", "-origin"],
        ["-key", "k", "-version", "-out", "json"],
        ["-version", "leftover", "-bogus"],
    ],
)
def test_version_needs_no_key(nomira, args):
    result = nomira(*args)
    assert (result.status, result.out, result.err) == (0, VERSION_LINE, b"")


def test_version_false_prints_no_version(nomira):
    result = nomira("-version=false")
    assert (result.status, result.out, result.err) == (1, b"", MISSING_KEY)


def test_version_with_malformed_word_is_a_parse_failure(nomira):
    result = nomira("-version", "-Stats")
    assert result.status == 2
    assert result.out == b""
    assert result.err == b"flag provided but not defined: -Stats\n" + usage()


@pytest.mark.parametrize(
    "args",
    [["-h"], ["--h"], ["-help"], ["--help"], ["-help=1"], ["-h="], ["-version", "-h"],
     ["-first_name", "x", "--help", "-bogus"]],
)
def test_help_prints_usage_alone(nomira, args):
    result = nomira(*args)
    assert (result.status, result.out, result.err) == (0, b"", usage())


def test_usage_header_repeats_the_first_word_unchanged(nomira):
    result = nomira("-help", argv0="./some dir/nomira")
    assert result.err == usage("./some dir/nomira")


@pytest.mark.parametrize(
    "args, message",
    [
        (["-Stats"], "flag provided but not defined: -Stats"),
        (["--bogus=1"], "flag provided but not defined: -bogus"),
        (["-key=x", "-nope"], "flag provided but not defined: -nope"),
        (["---stats"], "bad flag syntax: ---stats"),
        (["-=x"], "bad flag syntax: -=x"),
        (["--=x"], "bad flag syntax: --=x"),
        (["-key"], "flag needs an argument: -key"),
        (["--first_name"], "flag needs an argument: -first_name"),
        (["-stats=no"], 'invalid boolean value "no" for -stats: parse error'),
        (["--origin="], 'invalid boolean value "" for -origin: parse error'),
        (["-version=yes"], 'invalid boolean value "yes" for -version: parse error'),
        (["-stats=a\tb\"\\"], 'invalid boolean value "a\\tb\\"\\\\" for -stats: parse error'),
        # Stops at the first failure: the second word is never examined.
        (["-bad1", "-bad2"], "flag provided but not defined: -bad1"),
    ],
)
def test_parse_failures(nomira, args, message):
    result = nomira(*args, env={"NOMIRA_KEY": "k"})
    assert result.status == 2
    assert result.out == b""
    assert result.err == message.encode() + b"\n" + usage()


def test_no_options_and_no_key(nomira):
    result = nomira()
    assert (result.status, result.out, result.err) == (1, b"", MISSING_KEY)


@pytest.mark.parametrize(
    "args, env",
    [
        ([], {"NOMIRA_KEY": "k"}),
        (["-key", "k"], {}),
        (["-key=k", "-first_name="], {}),
        (["-key", "k", "-first_name", "", "-full_name", "", "-email", ""], {}),
        (["-key", "k", "-country", "DE", "-locale", "de", "-ip", "1.2.3.4"], {}),
        # Option processing ends at the first plain word.
        (["-key", "k", "Anna", "-stats"], {}),
        (["-key", "k", "-", "-stats"], {}),
        (["-key", "k", "", "-stats"], {}),
        (["-key", "k", "--", "-stats"], {}),
    ],
)
def test_gender_query_needs_an_identifier(nomira, args, env):
    result = nomira(*args, env=env)
    assert (result.status, result.out, result.err) == (1, b"", NO_IDENTIFIER)


def test_missing_key_comes_before_the_identifier_test(nomira):
    result = nomira("-key=", "-first_name", "Anna")
    assert (result.status, result.out, result.err) == (1, b"", MISSING_KEY)


@pytest.mark.parametrize(
    "args",
    [
        ["-origin"],
        ["-origin", "-first_name", "", "-full_name=", "-email", ""],
        ["-origin", "-country", "SE", "-locale", "sv", "-ip", "1.2.3.4"],
    ],
)
def test_origin_query_needs_an_identifier(nomira, args):
    result = nomira(*args, env=CLOSED_ENV)
    assert (result.status, result.out, result.err) == (1, b"", NO_ORIGIN_IDENTIFIER)


@pytest.mark.parametrize(
    "args, method, path",
    [
        (["-stats"], "Get", "/v2/statistic"),
        (["-stats", "-origin", "-first_name", "Anna"], "Get", "/v2/statistic"),
        (["--stats=TRUE", "-origin"], "Get", "/v2/statistic"),
        # "false" after a truth option is a plain word: it ends option processing.
        (["-stats", "false"], "Get", "/v2/statistic"),
        (["-origin", "-first_name", "Anna", "-country", "SE"], "Post", "/v2/country-of-origin"),
        (["-stats=false", "-origin=1", "-email", "a@b.c"], "Post", "/v2/country-of-origin"),
        (["-first_name", "Anna"], "Post", "/v2/gender"),
        (["-stats=0", "-origin=F", "-full_name", "Anna Example"], "Post", "/v2/gender"),
        # A text option takes the next word whatever it is.
        (["-first_name", "-stats"], "Post", "/v2/gender"),
        (["-first_name", "--"], "Post", "/v2/gender"),
        (["-origin", "-full_name", "-origin"], "Post", "/v2/country-of-origin"),
    ],
)
def test_query_choice(nomira, args, method, path):
    assert_query_started(nomira(*args, env=CLOSED_ENV), method, path)


@pytest.mark.parametrize(
    "base",
    ["http://127.0.0.1:1", "ftp://example.test", "localhost:443", "https://"],
)
def test_base_address_must_be_https(nomira, base):
    result = nomira("-stats", env={"NOMIRA_KEY": "k", "NOMIRA_BASE_URL": base})
    assert (result.status, result.out) == (1, b"")
    assert result.err == b"Error: NOMIRA_BASE_URL must be an https:// address.\n"


def write_key_file(home, content):
    (home / ".nomira-key").write_bytes(content)


@pytest.mark.parametrize(
    "content",
    [b"", b"  \n\t\r\n ", "\u00a0\u3000\u2028\n".encode()],
)
def test_white_space_key_file_is_no_key(nomira, home, content):
    write_key_file(home, content)
    result = nomira("-first_name", "Anna")
    assert (result.status, result.out, result.err) == (1, b"", MISSING_KEY)


def test_key_file_that_is_a_directory_is_no_key(nomira, home):
    (home / ".nomira-key").mkdir()
    result = nomira("-stats")
    assert (result.status, result.out, result.err) == (1, b"", MISSING_KEY)


@pytest.mark.parametrize("kind", ["fifo", "zero"])
def test_key_file_that_is_no_regular_file_is_no_key(nomira, home, kind):
    # A pipe with no writer would block the open for ever, /dev/zero the read.
    if kind == "fifo":
        os.mkfifo(home / ".nomira-key")
    else:
        os.symlink("/dev/zero", home / ".nomira-key")
    result = nomira("-stats", timeout=10)
    assert (result.status, result.out, result.err) == (1, b"", MISSING_KEY)


@pytest.mark.parametrize("home_value", [None, ""])
def test_no_home_directory_is_no_key(nomira, home, home_value):
    write_key_file(home, b"filekey")
    result = nomira("-stats", env={"HOME": home_value, "NOMIRA_BASE_URL": CLOSED})
    if UNDER_WINE:
        # HOME plays no part on Windows: the key file is in USERPROFILE.
        assert_query_started(result, "Get", "/v2/statistic")
    else:
        assert (result.status, result.out, result.err) == (1, b"", MISSING_KEY)


def test_key_variable_name_has_letter_case_except_on_windows(nomira):
    result = nomira("-stats", env={"NOMIRA_BASE_URL": CLOSED, "nomira_key": "k"})
    if UNDER_WINE:
        assert_query_started(result, "Get", "/v2/statistic")
    else:
        assert (result.status, result.out, result.err) == (1, b"", MISSING_KEY)


def test_key_file_supplies_a_key(nomira, home):
    write_key_file(home, b"\n  filekey \r\n")
    assert_query_started(nomira("-stats", env={"NOMIRA_BASE_URL": CLOSED}), "Get", "/v2/statistic")


def test_empty_key_option_falls_back_to_the_environment(nomira):
    result = nomira("-key=", "-stats", env={"NOMIRA_BASE_URL": CLOSED, "NOMIRA_KEY": "envkey"})
    assert_query_started(result, "Get", "/v2/statistic")


def test_empty_environment_key_falls_back_to_the_file(nomira, home):
    write_key_file(home, b"filekey")
    result = nomira("-stats", env={"NOMIRA_BASE_URL": CLOSED, "NOMIRA_KEY": ""})
    assert_query_started(result, "Get", "/v2/statistic")


def run_with_stdout(fd, *args):
    return subprocess.run(
        [BINARY, *args], stdout=fd, stderr=subprocess.PIPE, env={}, timeout=30
    )


def test_closed_standard_output_changes_nothing():
    completed = subprocess.run(
        ["/bin/sh", "-c", 'exec "$0" -version >&-', BINARY],
        stderr=subprocess.PIPE, env={}, timeout=30,
    )
    assert (completed.returncode, completed.stderr) == (0, b"")


def test_broken_pipe_does_not_kill_the_process():
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        completed = run_with_stdout(write_end, "-version")
    finally:
        os.close(write_end)
    assert (completed.returncode, completed.stderr) == (0, b"")


def test_broken_pipe_on_standard_error_keeps_the_status():
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        completed = subprocess.run(
            [BINARY, "-nope"], stdout=subprocess.PIPE, stderr=write_end, env={}, timeout=30
        )
    finally:
        os.close(write_end)
    assert (completed.returncode, completed.stdout) == (2, b"")
