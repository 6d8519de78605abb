"""Hostile and broken peers: every way the network can go wrong ends in status
1, one message on standard error, nothing on standard output and the key
nowhere; a huge answer sent quickly is still handled whole."""

import os
import zlib

import pytest

import standin as standin_lib

KEY = "key-5ecret-marker"


def assert_clean_failure(result):
    assert result.status == 1, result
    assert result.out == b""
    assert result.err.endswith(b"\n") and len(result.err) > 1
    assert KEY.encode() not in result.out + result.err


def run_all_queries(nomira, env):
    """The same fault seen by each query, with and without pass-through."""
    for args in (["-first_name", "Anna"], ["-origin", "-email", "a@b.c", "-out", "json"],
                 ["-stats"]):
        yield nomira(*args, env=env)


ANY = None  # route for every method of the endpoint path

FAULTS = {
    "reset-in-headers": {"raw": b"HTTP/1.1 200 OK\r\nContent-Ty", "then": "reset"},
    "reset-in-body": {"body": b'{"gender":"female","probability":0.5}' * 1000,
                      "trickle": (4096, 0.01), "content_length": 10_000_000, "then": "reset"},
    "eof-in-body": {"body": b'{"gender":"fe', "content_length": 400, "then": "eof"},
    "close-in-body": {"body": b'{"gender":"fe', "content_length": 400, "then": "close"},
    "garbage-status-line": {"raw": b"SSH-2.0-OpenSSH\r\n\r\n", "then": "close"},
    "corrupt-gzip": {"body": b"\x1f\x8b\x08\x00garbage-not-deflate",
                     "headers": [("Content-Encoding", "gzip")]},
    "truncated-gzip": {"body": b'{"gender":"female"}' * 50, "gzip": True,
                       "content_length": 30, "then": "close"},
}


@pytest.mark.parametrize("fault", list(FAULTS))
def test_broken_answers(nomira, standin, fault):
    for path in ("/v2/gender", "/v2/country-of-origin", "/v2/statistic"):
        standin.route(ANY, path, FAULTS[fault])
    for result in run_all_queries(nomira, standin.env(NOMIRA_KEY=KEY)):
        assert_clean_failure(result)


# The decoded body may not pass 256 MiB, however it arrives.
TOO_LARGE = b"answer body larger than the limit of 256 MiB\n"
LIMIT = 256 << 20


def gzip_bomb(decoded_size):
    """A gzip stream of `decoded_size` blanks: about a thousandth of that."""
    packer = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
    piece = b" " * (1 << 20)
    parts = [packer.compress(piece) for _ in range(decoded_size // len(piece))]
    return b"".join(parts) + packer.flush()


@pytest.mark.parametrize(
    "answer",
    [
        pytest.param(lambda: {"body": gzip_bomb(LIMIT + (8 << 20)),
                              "headers": [("Content-Encoding", "gzip")]}, id="gzip-bomb"),
        pytest.param(lambda: {"body": b"{}", "content_length": LIMIT + 1, "then": "close"},
                     id="declared-length"),
    ],
)
def test_oversized_answer_fails_cleanly(nomira, standin, answer):
    standin.route(ANY, "/v2/statistic", answer())
    result = nomira("-stats", "-out", "json", env=standin.env(NOMIRA_KEY=KEY), timeout=60)
    assert_clean_failure(result)
    assert result.err == TOO_LARGE


def test_unresolvable_host(nomira):
    env = {"NOMIRA_KEY": KEY, "NOMIRA_BASE_URL": "https://no-such-host.invalid"}
    for result in run_all_queries(nomira, env):
        assert_clean_failure(result)
        assert b"no-such-host.invalid" in result.err


def test_redirect_loop(nomira, standin):
    standin.route(ANY, "/v2/statistic", standin_lib.redirect("/v2/statistic", 302))
    result = nomira("-stats", env=standin.env(NOMIRA_KEY=KEY))
    assert_clean_failure(result)
    assert result.err == b'Get "/v2/statistic": stopped after 10 redirects\n'
    assert len(standin.requests) == 10


def test_tls_then_silence_ends_at_the_time_limit(nomira, standin):
    standin.route(ANY, "/v2/gender", {"silent": True})
    result = nomira("-first_name", "Anna", env=standin.env(NOMIRA_KEY=KEY))
    assert_clean_failure(result)
    assert result.err == (f'Post "{standin.base_url}/v2/gender": request deadline exceeded '
                          "(client time limit exceeded while awaiting headers)\n").encode()


def test_stalled_handshake_ends_at_the_time_limit(nomira, tls_variant):
    server = tls_variant("stall")
    result = nomira("-stats", env=server.env(NOMIRA_KEY=KEY))
    assert_clean_failure(result)
    assert result.err.endswith(b"(client time limit exceeded while awaiting headers)\n")


# Sanitizer builds are many times slower: a smaller answer shows the same.
BIG = 20_000_000 if "ASAN_OPTIONS" in os.environ else 200_000_000


def test_huge_answer_is_decoded_and_reported(nomira, standin):
    standin.route("POST", "/v2/country-of-origin",
                  {"body": standin_lib.country_of_origin_stream(BIG)})
    result = nomira("-origin", "-first_name", "Anna", env=standin.env(NOMIRA_KEY=KEY),
                    timeout=120)
    assert (result.status, result.err) == (0, b""), result.err
    lines = result.out.split(b"\n")
    assert lines[0] == b"--- Result ---"
    assert lines[3] == b"Countries of Origin:"
    assert len(lines) > BIG // 200  # one line per country entry
    assert lines[-2].startswith(b"Duration: ")


def test_huge_answer_is_passed_through_whole(nomira, standin):
    standin.route("POST", "/v2/country-of-origin",
                  {"body": standin_lib.country_of_origin_stream(BIG), "gzip": True})
    result = nomira("-origin", "-first_name", "Anna", "-out", "json",
                    env=standin.env(NOMIRA_KEY=KEY), timeout=120)
    assert (result.status, result.err) == (0, b"")
    assert len(result.out) == BIG + 1
    assert result.out.endswith(b"}\n")
