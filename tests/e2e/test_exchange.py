"""The exchange with the service, seen from the wire: what the binary sends,
how it follows redirects, which proxy it uses, how it fails. Every case runs
the real binary against the stand-in HTTPS service on loopback."""

import base64
import gzip
import shutil
import time

import pytest

import standin as standin_lib
from conftest import PROJECT_VERSION, UNDER_WINE, skip_under_wine

KEY = "key-5ecret-marker"


def is_utf8(value):
    try:
        value.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def env_for(server, host="localhost", **extra):
    return server.env(host=host, NOMIRA_KEY=KEY, **extra)


def assert_failed(result, err=None):
    """A failure: status 1, one message on standard error, nothing on standard
    output, and the key nowhere."""
    assert result.status == 1, result
    assert result.out == b""
    assert result.err.endswith(b"\n")
    assert KEY.encode() not in result.err
    if err is not None:
        assert result.err == err.encode() + b"\n"


def stats_json(nomira, server, host="localhost", **extra):
    return nomira("-stats", "-out", "json", env=env_for(server, host, **extra))


# --- The request as sent -------------------------------------------------


def test_gender_request_on_the_wire(nomira, standin):
    result = nomira("-first_name", "Anna", "-country", "DE", env=env_for(standin))
    assert result.status == 0, result
    (request,) = standin.requests
    assert (request.method, request.path, request.version) == ("POST", "/v2/gender", "HTTP/1.1")
    assert request.body == b'{"country":"DE","first_name":"Anna"}'
    assert request.header("Content-Length") == "36"
    assert not request.chunked
    assert request.header("Authorization") == "Bearer " + KEY
    assert request.header("Content-Type") == "application/json"
    assert request.header("Accept-Encoding") == "gzip"
    assert request.header("User-Agent") == "nomira/" + PROJECT_VERSION
    assert request.header("Accept") is None
    assert request.header("Expect") is None
    assert request.hostname == "localhost"


def test_tls_key_log_variable_writes_no_file(nomira, standin, home, tmp_path):
    # The session secrets would decrypt a capture, the key included.
    skip_under_wine("its Schannel runs on the host's GnuTLS, which reads SSLKEYLOGFILE "
                    "from the environment wine keeps outside the Windows process")
    work = tmp_path / "work"
    work.mkdir()
    before = sorted(p.name for p in home.iterdir())
    for target in (str(home / "keys.log"), "keys.log"):
        result = nomira("-first_name", "Anna", cwd=work,
                        env=env_for(standin, SSLKEYLOGFILE=target))
        assert result.status == 0, result
        assert sorted(p.name for p in home.iterdir()) == before
        assert sorted(p.name for p in work.iterdir()) == []


def test_statistics_request_has_no_body_but_both_headers(nomira, standin):
    result = nomira("-stats", "-first_name", "Anna", "-origin", env=env_for(standin))
    assert result.status == 0, result
    (request,) = standin.requests
    assert (request.method, request.path, request.body) == ("GET", "/v2/statistic", b"")
    assert request.header("Content-Length") is None
    assert request.header("Transfer-Encoding") is None
    assert request.header("Authorization") == "Bearer " + KEY
    assert request.header("Content-Type") == "application/json"


@pytest.mark.parametrize(
    "value, encoded",
    [
        (b"Tom & Jerry <Sr.>", b'"Tom \\u0026 Jerry \\u003cSr.\\u003e"'),
        ("Zo\u00e9".encode(), "\"Zo\u00e9\"".encode()),
        (b"a\xe2\x80\xa8b", b'"a\\u2028b"'),
        ("\u674e\u5c0f\u9f99".encode(), "\"\u674e\u5c0f\u9f99\"".encode()),
        (b"a\xffb", b'"a\\ufffdb"'),
        (b'q"b\\s/', b'"q\\"b\\\\s/"'),
        (b"tab\there\x01", b'"tab\\there\\u0001"'),
        (b"   ", b'"   "'),
    ],
)
def test_values_are_escaped_on_the_wire(nomira, standin, value, encoded):
    if not is_utf8(value):
        skip_under_wine("it hands the program U+FFFD for bytes that are not UTF-8")
    result = nomira(b"-full_name", value, env=env_for(standin))
    assert result.status == 0, result
    body = standin.last_request.body
    assert body == b'{"full_name":' + encoded + b"}"
    assert standin.last_request.header("Content-Length") == str(len(body))


def test_key_is_sent_unchanged(nomira, standin):
    result = nomira("-stats", "-key", "a b\tc\u00e9", env=standin.env())
    assert result.status == 0, result
    assert standin.last_request.header("Authorization") == "Bearer a b\tc\u00e9".encode().decode(
        "latin-1")


@pytest.mark.parametrize("key", [KEY + "\n", KEY + "\r\nX-Injected: 1", "a\x7fb" + KEY])
def test_key_with_control_bytes_is_refused_before_sending(nomira, standin, key):
    result = nomira("-first_name", "Anna", "-key", key, env=standin.env())
    assert_failed(result, f'Post "{standin.base_url}/v2/gender": '
                          'invalid value for header "Authorization"')
    assert standin.requests == []
    assert standin.connections == 0


def test_key_from_the_key_file_is_trimmed(nomira, standin, home):
    (home / ".nomira-key").write_bytes(b"\xc2\xa0 filekey\nline2 \r\n")
    result = nomira("-stats", env=standin.env())
    assert_failed(result)  # the inner line break cannot go into a header
    (home / ".nomira-key").write_bytes(b"\n\t filekey \r\n")
    result = nomira("-stats", env=standin.env())
    assert result.status == 0, result
    assert standin.last_request.header("Authorization") == "Bearer filekey"


# --- Answers ---------------------------------------------------------------


@pytest.mark.parametrize("status", [200, 201, 204, 299])
def test_success_statuses_return_the_body(nomira, standin, status):
    body = b"" if status == 204 else b'{"any":"thing"}'
    standin.route("GET", "/v2/statistic", {"status": status, "body": body})
    result = stats_json(nomira, standin)
    assert (result.status, result.out, result.err) == (0, body + b"\n", b"")


@pytest.mark.parametrize(
    "status, body",
    [
        (300, b"multiple"),
        (400, b'{"error":"bad request"}'),
        (401, b"no key\n"),
        (404, b"\xff\x00raw bytes"),
        (500, b""),
        (503, b"line one\nline two"),
    ],
)
def test_failure_statuses_give_api_errors(nomira, standin, status, body):
    standin.route("GET", "/v2/statistic", {"status": status, "body": body})
    result = stats_json(nomira, standin)
    assert result.status == 1
    assert result.out == b""
    assert result.err == b"API Error (%d): " % status + body + b"\n"


def test_gzip_answer_is_decompressed(nomira, standin):
    standin.route("GET", "/v2/statistic", {"json": standin_lib.STATISTIC_ANSWER, "gzip": True})
    result = stats_json(nomira, standin)
    assert result.status == 0, result
    assert result.out.startswith(b'{"is_limit_reached":false')


@pytest.mark.parametrize(
    "body, decoded",
    [
        (gzip.compress(b'{"a":') + gzip.compress(b"1}"), b'{"a":1}'),
        (b"", b""),
    ],
    ids=["two-members", "empty"],
)
def test_gzip_members_and_empty_gzip_body(nomira, standin, body, decoded):
    standin.route("GET", "/v2/statistic",
                  {"body": body, "headers": [("Content-Encoding", "gzip")]})
    result = stats_json(nomira, standin)
    assert (result.status, result.out, result.err) == (0, decoded + b"\n", b"")


def test_gzip_cut_short_is_a_read_failure(nomira, standin):
    whole = gzip.compress(b'{"gender":"female"}' * 50)
    standin.route("GET", "/v2/statistic", {"body": whole[:-12],
                                           "headers": [("Content-Encoding", "gzip")]})
    result = stats_json(nomira, standin)
    assert_failed(result, "gzip-compressed body ended before its end of stream")


@pytest.mark.parametrize("informational", [[100], [103], [100, 103]])
def test_informational_answers_are_passed_over(nomira, standin, informational):
    standin.route("GET", "/v2/statistic",
                  {"json": {"remaining_credits": 7}, "informational": informational})
    result = stats_json(nomira, standin)
    assert (result.status, result.out) == (0, b'{"remaining_credits":7}\n')


@pytest.mark.standin(http2=True)
def test_http2_when_the_server_offers_it(nomira, standin):
    result = nomira("-first_name", "Anna", "-country", "DE", env=env_for(standin))
    assert result.status == 0, result
    request = standin.last_request
    # The Windows build's libcurl has no HTTP/2: Debian ships no nghttp2 for
    # MinGW. It declines the offer and speaks HTTP/1.1.
    assert request.version == ("HTTP/1.1" if UNDER_WINE else "HTTP/2")
    assert request.body == b'{"country":"DE","first_name":"Anna"}'
    assert request.header("content-length") == "36"


# --- Redirects -------------------------------------------------------------


@pytest.mark.parametrize(
    "status, method, body_kept",
    [(301, "GET", False), (302, "GET", False), (303, "GET", False),
     (307, "POST", True), (308, "POST", True)],
)
def test_redirect_method_and_body(nomira, standin, status, method, body_kept):
    standin.route("POST", "/v2/gender", standin_lib.redirect("/moved", status))
    standin.route(None, "/moved", {"json": {"gender": "female"}})
    result = nomira("-first_name", "Anna", env=env_for(standin))
    assert result.status == 0, result
    first, second = standin.requests
    assert (second.method, second.path) == (method, "/moved")
    assert second.header("Authorization") == "Bearer " + KEY
    assert second.header("Referer") == standin.base_url + "/v2/gender"
    if body_kept:
        assert second.body == first.body == b'{"first_name":"Anna"}'
        assert second.header("Content-Type") == "application/json"
        assert second.header("Content-Length") == "21"
    else:
        assert second.body == b""
        assert second.header("Content-Type") is None
        assert second.header("Content-Length") is None


def test_content_type_stays_off_after_a_body_is_dropped(nomira, standin):
    standin.route("GET", "/v2/statistic", standin_lib.redirect("/a", 302))
    standin.route(None, "/a", standin_lib.redirect("/b", 307))
    standin.route(None, "/b", {"json": {}})
    result = stats_json(nomira, standin)
    assert result.status == 0, result
    assert [r.header("Content-Type") for r in standin.requests] == ["application/json", None, None]


def test_authorization_dropped_for_another_host_and_never_restored(nomira, standin):
    standin.route(None, "/v2/statistic",
                  standin_lib.redirect(standin.url("/hop", "b.localhost"), 302), host="a.localhost")
    standin.route(None, "/hop",
                  standin_lib.redirect(standin.url("/final", "a.localhost"), 302), host="b.localhost")
    standin.route(None, "/final", {"json": {}}, host="a.localhost")
    result = stats_json(nomira, standin, host="a.localhost")
    assert result.status == 0, result
    hosts = [(r.hostname, r.header("Authorization")) for r in standin.requests]
    assert hosts == [("a.localhost", "Bearer " + KEY), ("b.localhost", None), ("a.localhost", None)]


@pytest.mark.parametrize(
    "first, second, kept",
    [
        ("localhost", "sub.localhost", True),
        ("sub.localhost", "deep.sub.localhost", True),
        ("localhost", "localhost", True),
        ("sub.localhost", "localhost", False),
        ("a.localhost", "b.localhost", False),
    ],
)
def test_authorization_kept_for_the_same_host_and_subdomains(nomira, standin, first, second, kept):
    standin.route(None, "/v2/statistic",
                  standin_lib.redirect(standin.url("/next", second), 307), host=first)
    standin.route(None, "/next", {"json": {}})
    result = stats_json(nomira, standin, host=first)
    assert result.status == 0, result
    follow_up = standin.requests[1]
    assert follow_up.hostname == second
    assert (follow_up.header("Authorization") is not None) == kept


def test_referer_has_no_user_information(nomira, standin):
    with_user = standin.url("/hop").replace("https://", "https://someone:pw@")
    standin.route(None, "/v2/statistic", standin_lib.redirect(with_user, 302))
    standin.route(None, "/hop", standin_lib.redirect("/final#frag", 302))
    standin.route(None, "/final", {"json": {}})
    result = stats_json(nomira, standin)
    assert result.status == 0, result
    assert standin.requests[2].header("Referer") == standin.url("/hop")


def test_cookies_are_never_sent_back(nomira, standin):
    standin.route(None, "/v2/statistic", standin_lib.redirect(
        "/next", 302, headers=[("Set-Cookie", "session=abc; Path=/")]))
    standin.route(None, "/next", {"json": {}})
    result = stats_json(nomira, standin)
    assert result.status == 0, result
    assert standin.requests[1].header("Cookie") is None


def chain(standin, length, final):
    """Redirects /r1 -> /r2 -> ... each a relative Location, then `final`."""
    standin.route(None, "/v2/statistic", standin_lib.redirect("r1", 302))
    for i in range(1, length):
        standin.route(None, f"/v2/r{i}", standin_lib.redirect(f"r{i + 1}", 302))
    standin.route(None, f"/v2/r{length}", final)


def test_nine_redirects_are_served(nomira, standin):
    chain(standin, 9, {"json": {"remaining_credits": 9}})
    result = stats_json(nomira, standin)
    assert (result.status, result.out) == (0, b'{"remaining_credits":9}\n')
    assert len(standin.requests) == 10


def test_the_tenth_redirect_is_refused(nomira, standin):
    chain(standin, 10, standin_lib.redirect("r-eleven", 308))
    result = stats_json(nomira, standin)
    assert_failed(result, 'Get "r10": stopped after 10 redirects')
    assert len(standin.requests) == 10


def test_redirect_without_location_is_the_answer(nomira, standin):
    standin.route("POST", "/v2/gender", {"status": 302, "body": b"nowhere"})
    result = nomira("-first_name", "Anna", env=env_for(standin))
    assert_failed(result, "API Error (302): nowhere")


def route_two_targets(standin):
    standin.route("GET", "/v2/a", {"json": {"remaining_credits": 1}})
    standin.route("GET", "/v2/b", {"json": {"remaining_credits": 2}})


@pytest.mark.parametrize("first, second, credits", [("/v2/a", "/v2/b", 1), ("/v2/b", "/v2/a", 2)])
def test_first_of_duplicate_locations_is_followed(nomira, standin, first, second, credits):
    route_two_targets(standin)
    standin.route("GET", "/v2/statistic",
                  {"status": 302, "headers": [("Location", first), ("Location", second)]})
    result = stats_json(nomira, standin)
    assert (result.status, result.out) == (0, b'{"remaining_credits":%d}\n' % credits), result
    assert [r.path for r in standin.requests] == ["/v2/statistic", first]


def raw_answer(head, body=b""):
    return {"raw": head.encode() + b"Content-Length: %d\r\n\r\n" % len(body) + body}


# Only the first line of a header block is a status line: a later line that
# begins with HTTP/ (the HTTP stack passes it on as a header when it has a
# colon) is just a header line and wipes nothing of the answer.
@pytest.mark.parametrize(
    "answer, status, out, err",
    [
        (raw_answer("HTTP/1.1 500 Internal Server Error\r\nHTTP/1.1: 200 OK\r\n", b"{}"),
         1, b"", b"API Error (500): {}\n"),
        (raw_answer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nHTTP/1.1: 200 OK\r\n",
                    gzip.compress(b'{"remaining_credits":3}')),
         0, b'{"remaining_credits":3}\n', b""),
        (raw_answer("HTTP/1.1 302 Found\r\nLocation: /v2/a\r\nHTTP/1.1: 302 Found\r\n"),
         0, b'{"remaining_credits":1}\n', b""),
    ],
    ids=["status", "gzip", "location"],
)
def test_status_line_mid_block_restarts_nothing(nomira, standin, answer, status, out, err):
    route_two_targets(standin)
    standin.route("GET", "/v2/statistic", answer)
    result = stats_json(nomira, standin)
    assert (result.status, result.out, result.err) == (status, out, err)


def test_unparsable_location(nomira, standin):
    standin.route(None, "/v2/statistic", standin_lib.redirect("https://[::1", 302))
    result = stats_json(nomira, standin)
    assert_failed(result)
    assert result.err.startswith(
        f'Get "{standin.base_url}/v2/statistic": failed to parse Location header "https://[::1": '
        .encode())


@pytest.mark.parametrize("location", ["http://localhost/v2/gender", "ftp://localhost/x"])
def test_redirect_to_a_plain_address_is_refused(nomira, standin, location):
    standin.route("POST", "/v2/gender", standin_lib.redirect(location, 307))
    result = nomira("-first_name", "Anna", env=env_for(standin))
    assert_failed(result, f'Post "{location}": refused to follow a redirect to a non-HTTPS address')
    assert len(standin.requests) == 1


def test_large_redirect_body_is_not_read(nomira, standin):
    standin.route(None, "/v2/statistic",
                  standin_lib.redirect("/next", 302, body=b"x" * 100_000))
    standin.route(None, "/next", {"json": {}})
    result = stats_json(nomira, standin)
    assert (result.status, result.out) == (0, b"{}\n")


def test_same_host_hops_reuse_the_connection(nomira, standin):
    standin.route(None, "/v2/statistic", standin_lib.redirect("/next", 302))
    standin.route(None, "/next", {"json": {}})
    assert stats_json(nomira, standin).status == 0
    first, second = standin.requests
    assert first.connection == second.connection


# --- Proxy -------------------------------------------------------------------

REMOTE = "api.nomira.test"


def test_proxy_carries_the_request(nomira, standin, proxy):
    result = stats_json(nomira, standin, host=REMOTE, HTTPS_PROXY=proxy.url)
    assert result.status == 0, result
    assert proxy.last_request.target == f"{REMOTE}:{standin.port}"
    assert standin.last_request.hostname == REMOTE


def test_lower_case_proxy_variable(nomira, standin, proxy):
    result = stats_json(nomira, standin, host=REMOTE, https_proxy=proxy.url)
    assert result.status == 0, result
    assert len(proxy.requests) == 1


def test_capital_proxy_variable_wins(nomira, standin, proxy):
    if UNDER_WINE:
        pytest.skip("on Windows HTTPS_PROXY and https_proxy are one variable: "
                    "neither form can win over the other")
    result = stats_json(nomira, standin, host=REMOTE, HTTPS_PROXY=proxy.url,
                        https_proxy="http://127.0.0.1:1")
    assert result.status == 0, result


def test_proxy_variable_in_any_letter_case_counts_on_windows_only(nomira, standin, proxy):
    # Windows has no letter case in environment names: HTTPS_PROXY and
    # https_proxy are one variable there, and so is any other spelling.
    result = stats_json(nomira, standin, host=REMOTE, Https_Proxy=proxy.url)
    if UNDER_WINE:
        assert result.status == 0, result
        assert len(proxy.requests) == 1
    else:
        assert_failed(result)  # reached directly, the made-up name is not found
        assert proxy.requests == []


@pytest.mark.parametrize("variable", ["NO_PROXY", "no_proxy"])
def test_no_proxy_bypasses_the_proxy(nomira, standin, proxy, variable):
    # Without the proxy the made-up name cannot be resolved: the failure shows
    # the proxy was not used.
    result = stats_json(nomira, standin, host=REMOTE, HTTPS_PROXY=proxy.url,
                        **{variable: "example.org," + REMOTE})
    assert_failed(result)
    assert proxy.requests == []


@pytest.mark.parametrize("host", ["localhost", "sub.localhost"])
def test_loopback_is_never_proxied(nomira, standin, host):
    result = stats_json(nomira, standin, host=host, HTTPS_PROXY="http://127.0.0.1:1")
    assert result.status == 0, result


@pytest.mark.parametrize("variable", ["ALL_PROXY", "all_proxy", "http_proxy", "HTTP_PROXY"])
def test_other_proxy_variables_play_no_part(nomira, standin, variable):
    result = stats_json(nomira, standin, **{variable: "http://127.0.0.1:1"})
    assert result.status == 0, result


@pytest.mark.parametrize("mode, code", [("407", b"407"), ("502", b"502")])
def test_proxy_refusals(nomira, standin, proxy, mode, code):
    proxy.mode = mode
    result = stats_json(nomira, standin, host=REMOTE, HTTPS_PROXY=proxy.url)
    assert_failed(result)
    assert result.err.startswith(f'Get "https://{REMOTE}:{standin.port}/v2/statistic": '.encode())
    assert code in result.err
    assert standin.requests == []


def test_proxy_credentials_are_never_shown(nomira, standin, proxy):
    proxy.mode = "auth"
    proxy.credentials = "Basic dXNlcjpwcm94eS1zZWNyZXQ="  # user:proxy-secret
    url = proxy.url.replace("http://", "http://user:proxy-secret@")
    result = stats_json(nomira, standin, host=REMOTE, HTTPS_PROXY=url)
    assert result.status == 0, result
    result = stats_json(nomira, standin, host=REMOTE,
                        HTTPS_PROXY="http://user:proxy-secret@proxy.invalid:3128")
    assert_failed(result)
    assert b"proxy-secret" not in result.err


# People type a proxy password as it is, with any of @ # / ? : in it; a : in
# a user name can only be percent-encoded. Each is given to the proxy whole,
# and the password shows nowhere, whether the proxy takes it or not.
PROXY_USER = "jdupont"
PROXY_PASSWORD = "Printemps2026"
SPECIAL_CREDENTIALS = [
    pytest.param(user, password, variable, id="%s-in-%s-%s" % (char, where, variable))
    for char in "@#/?:"
    for where, user, password in [
        ("user", "jd" + char + "upont", "Printemps" + char + "2026"),
        ("password", PROXY_USER, "Printemps" + char + "2026")]
    for variable in ("HTTPS_PROXY", "https_proxy")]


def typed_user(user):
    return user.replace(":", "%3A")


def proxy_with_credentials(proxy, user, password):
    return proxy.url.replace("http://", "http://%s:%s@" % (typed_user(user), password))


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


def assert_password_never_shown(result, password):
    for marker in (password, "Printemps"):
        assert marker.encode() not in result.out, result
        assert marker.encode() not in result.err, result


@pytest.mark.parametrize("user, password, variable", SPECIAL_CREDENTIALS)
def test_proxy_credentials_typed_as_they_are(nomira, standin, proxy, user, password, variable):
    proxy.mode = "auth"
    proxy.credentials = basic(user, password)
    url = proxy_with_credentials(proxy, user, password)
    result = stats_json(nomira, standin, host=REMOTE, **{variable: url})
    assert result.status == 0, result
    assert_password_never_shown(result, password)
    assert proxy.last_request.header("Proxy-Authorization") == proxy.credentials
    # Refused by the proxy, the run names neither.
    proxy.credentials = basic(user, "another")
    result = stats_json(nomira, standin, host=REMOTE, **{variable: url})
    assert_failed(result)
    assert b"407" in result.err
    assert_password_never_shown(result, password)
    assert user.encode() not in result.err


@pytest.mark.parametrize("variable", ["HTTPS_PROXY", "https_proxy"])
@pytest.mark.parametrize("address, shown, problem", [
    ("http://jdupont:Printemps@2026@127.0.0.1:99999", "http://***@127.0.0.1:99999",
     "its port is not from 1 to 65535"),
    ("http://jdupont:Printemps/2026@127.0.0.1:1x", "http://***@127.0.0.1:1x",
     "its port is not a number"),
    ("http://jdupont:Printemps#2026@", "http://***@", "it names no host"),
    ("ftp://jdupont:Printemps?2026@127.0.0.1:21", "ftp://***@127.0.0.1:21",
     "its scheme ftp is not one of http, https, socks4, socks4a, socks5 and socks5h"),
])
def test_unusable_proxy_address_is_refused_before_any_request(nomira, standin, variable, address,
                                                             shown, problem):
    result = stats_json(nomira, standin, host=REMOTE, **{variable: address})
    # Windows has no letter case in environment names: either is HTTPS_PROXY there.
    named = "HTTPS_PROXY" if UNDER_WINE else variable
    assert_failed(result, "Error: cannot use %s (%s): %s; percent-encode an @ # / or ? in the "
                          "password (%%40 %%23 %%2F %%3F) and a : in the user (%%3A)"
                  % (named, shown, problem))
    assert_password_never_shown(result, "Printemps")
    assert standin.requests == []


def proxy_authorizations(proxy):
    return [r.header("Proxy-Authorization") for r in proxy.requests]


# A company proxy that asks for Negotiate or NTLM is answered with one of
# them, not refused for want of Basic: the credentials in the address are
# offered by the strongest method the proxy names. The stand-in never
# completes the handshake, so the run ends with its 407 after the offer.
def test_proxy_that_asks_for_ntlm_or_negotiate_is_offered_them(nomira, standin, proxy):
    if UNDER_WINE and not shutil.which("ntlm_auth"):
        pytest.skip("wine's NTLM and Negotiate need Samba's ntlm_auth (package winbind)")
    proxy.mode = "windows-auth"
    url = proxy.url.replace("http://", "http://user:proxy-secret@")
    result = stats_json(nomira, standin, host=REMOTE, HTTPS_PROXY=url)
    assert_failed(result)
    assert b"407" in result.err and b"proxy-secret" not in result.err
    offered = [value for value in proxy_authorizations(proxy) if value is not None]
    assert offered, proxy_authorizations(proxy)
    assert all(value.split()[0] in ("NTLM", "Negotiate") for value in offered), offered
    # An NTLM offer opens with the negotiate message (type 1), never a password.
    ntlm = [value.split()[1] for value in offered if value.startswith("NTLM ")]
    assert all(base64.b64decode(token)[:9] == b"NTLMSSP\0\1" for token in ntlm), offered


# With no credentials in the address, the Windows build asks Windows for
# the logged-on user's (SSPI): a domain user's are offered to the proxy;
# wine's user has none to give, which SSPI says. Elsewhere there is nothing
# to offer, and the proxy's 407 ends the run.
def test_proxy_without_credentials_in_the_address(nomira, standin, proxy):
    proxy.mode = "windows-auth"
    result = stats_json(nomira, standin, host=REMOTE, HTTPS_PROXY=proxy.url)
    assert_failed(result)
    offered = [value for value in proxy_authorizations(proxy) if value is not None]
    if UNDER_WINE:
        assert all(value.split()[0] in ("NTLM", "Negotiate") for value in offered), offered
        assert offered or b"InitializeSecurityContext failed: SEC_E_NO_CREDENTIALS" in result.err, \
            result
    else:
        assert b"407" in result.err
        assert offered == []


# --- Failures before an answer -----------------------------------------------


@pytest.mark.parametrize("variant", ["untrusted", "wrong_host", "expired"])
def test_bad_certificates_are_refused(nomira, tls_variant, variant):
    server = tls_variant(variant)
    result = nomira("-first_name", "Anna", env=env_for(server))
    assert_failed(result)
    assert result.err.startswith(f'Post "{server.base_url}/v2/gender": '.encode())
    assert server.requests == []


def test_system_store_is_replaced_not_extended(nomira, standin):
    result = nomira("-stats", env=env_for(standin, SSL_CERT_FILE="/nonexistent/ca.pem"))
    assert_failed(result)
    assert standin.requests == []


def test_connection_refused(nomira):
    result = nomira("-stats", env={"NOMIRA_KEY": KEY, "NOMIRA_BASE_URL": "https://127.0.0.1:1"})
    assert_failed(result)
    assert result.err.startswith(b'Get "https://127.0.0.1:1/v2/statistic": ')


def test_slow_headers_end_at_the_time_limit(nomira, standin):
    standin.route("GET", "/v2/statistic", {"json": {}, "delay_headers": 30})
    started = time.monotonic()
    result = stats_json(nomira, standin)
    elapsed = time.monotonic() - started
    assert_failed(result, f'Get "{standin.base_url}/v2/statistic": request deadline exceeded '
                          "(client time limit exceeded while awaiting headers)")
    assert 9 < elapsed < 30


def test_slow_body_ends_at_the_time_limit_unwrapped(nomira, standin):
    # Redirect first: the limit spans every hop, not each one.
    standin.route("GET", "/v2/statistic", standin_lib.redirect("/slow", 302, delay_headers=2))
    standin.route("GET", "/slow", {"body": b"x" * 100, "trickle": (1, 0.5)})
    started = time.monotonic()
    result = stats_json(nomira, standin)
    elapsed = time.monotonic() - started
    assert_failed(result, "request deadline exceeded "
                          "(time limit or cancellation interrupted reading the body)")
    assert 9 < elapsed < 30


@pytest.mark.parametrize("then", ["close", "eof"])
@pytest.mark.parametrize(
    "raw", [b"HTTP/1.1 200 OK\r\n", b"HTTP/1.1 200 OK\r\nContent-", b"HTTP/1.1 200 OK\r\nA: b\r\n"])
def test_headers_cut_off_are_a_failure_not_an_empty_answer(nomira, standin, raw, then):
    standin.route("GET", "/v2/statistic", {"raw": raw, "then": then})
    result = stats_json(nomira, standin)
    cause = "connection closed before the answer's headers ended"
    if UNDER_WINE:
        # Wine's Schannel hands a close_notify on as an empty record, never
        # as the end of the session: every close is a receive failure there.
        cause = "Failure when receiving data from the peer"
    assert_failed(result, f'Get "{standin.base_url}/v2/statistic": {cause}')


CLOSE_DELIMITED = b'HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{"remaining_credits":7}'


def test_answer_ended_by_close_notify_succeeds(nomira, standin):
    # Neither Content-Length nor chunks: the TLS close_notify ends the body.
    skip_under_wine("its Schannel reports a close_notify as an empty record, "
                    "so libcurl takes the end for a cut connection")
    standin.route("GET", "/v2/statistic", {"raw": CLOSE_DELIMITED, "then": "close"})
    result = stats_json(nomira, standin)
    assert (result.status, result.out, result.err) == (0, b'{"remaining_credits":7}\n', b"")


def test_answer_ended_by_a_bare_close(nomira, standin):
    # Without close_notify the end may be a cut: Schannel refuses the answer.
    # libcurl 7.88 over OpenSSL takes a bare close as the end: the transport
    # it puts under OpenSSL reports no end-of-file state, so OpenSSL cannot
    # tell the two closes apart.
    standin.route("GET", "/v2/statistic", {"raw": CLOSE_DELIMITED, "then": "eof"})
    result = stats_json(nomira, standin)
    if UNDER_WINE:
        assert_failed(result, "Failure when receiving data from the peer")
    else:
        assert (result.status, result.out, result.err) == (0, b'{"remaining_credits":7}\n', b"")


@pytest.mark.parametrize(
    "answer",
    [
        {"body": b'{"is_', "content_length": 500},
        {"body": b"not gzip at all", "headers": [("Content-Encoding", "gzip")]},
    ],
    ids=["short-body", "corrupt-gzip"],
)
def test_body_read_failures_are_unwrapped(nomira, standin, answer):
    standin.route("GET", "/v2/statistic", answer)
    result = stats_json(nomira, standin)
    assert_failed(result)
    assert not result.err.startswith(b"Get ")
