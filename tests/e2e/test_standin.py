"""Self-tests of the stand-in service and proxy, with the standard library
(and h2 for HTTP/2) as the client."""

import gzip
import http.client
import json
import os
import signal
import socket
import ssl
import subprocess
import sys
import time

import pytest

import standin as standin_lib

HERE = os.path.dirname(os.path.abspath(__file__))
AUTH = {"Authorization": "Bearer test-key"}


def context(ca_file, alpn=None):
    ctx = ssl.create_default_context(cafile=str(ca_file))
    if alpn:
        ctx.set_alpn_protocols(alpn)
    return ctx


class LoopbackHTTPS(http.client.HTTPSConnection):
    """Connects to 127.0.0.1 whatever the host name, which still goes into
    SNI, certificate checking and the Host header."""

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port), self.timeout)
        self.sock = self._context.wrap_socket(sock, server_hostname=self.host)


def connect(server, host="localhost", timeout=5):
    return LoopbackHTTPS(host, server.port, timeout=timeout, context=context(server.ca_file))


def fetch(server, method, path, body=None, headers=None, host="localhost", timeout=5):
    connection = connect(server, host, timeout)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.getheaders(), response.read()
    finally:
        connection.close()


def tls_socket(server, host="localhost", timeout=5, alpn=None):
    sock = socket.create_connection(("127.0.0.1", server.port), timeout)
    return context(server.ca_file, alpn).wrap_socket(sock, server_hostname=host)


def read_until_close(sock):
    data = b""
    while True:
        try:
            piece = sock.recv(65536)
        except (ssl.SSLError, ConnectionError):
            break
        if not piece:
            break
        data += piece
    return data


# --- TLS ---------------------------------------------------------------------


@pytest.mark.parametrize("name", [
    "localhost", "a.localhost", "deep.sub.localhost", "other.localhost",
    "api.nomira.test", "sub.api.nomira.test", "127.0.0.1",
])
def test_good_certificate_verifies_for_each_name(standin, name):
    status, _, _ = fetch(standin, "GET", "/v2/statistic", headers=AUTH, host=name)
    assert status == 200
    request = standin.last_request
    assert request.sni == (None if name == "127.0.0.1" else name)
    assert request.host == "%s:%d" % (name, standin.port)


@pytest.mark.parametrize("variant, host, message, trusted_by", [
    ("untrusted", "localhost", "unable to get local issuer certificate", "other_ca_file"),
    ("wrong_host", "localhost", "Hostname mismatch", "ca_file"),
    ("expired", "localhost", "certificate has expired", None),
])
def test_bad_certificate_variants_fail_verification(
        tls_variant, standin_pki, variant, host, message, trusted_by):
    server = tls_variant(variant)
    with pytest.raises(ssl.SSLCertVerificationError) as failure:
        tls_socket(server, host).close()
    assert message in failure.value.verify_message
    assert server.requests == []
    if variant == "wrong_host":  # the same certificate is fine for its own name
        tls_socket(server, standin_lib.WRONG_HOST_NAME).close()
    if variant == "untrusted":  # ... and fine with the CA that signed it
        sock = socket.create_connection(("127.0.0.1", server.port), 5)
        context(standin_pki.other_ca_file).wrap_socket(sock, server_hostname=host).close()


def test_stall_variant_never_answers_the_handshake(tls_variant):
    server = tls_variant("stall")
    with pytest.raises((socket.timeout, TimeoutError)):
        tls_socket(server, timeout=0.5)


# --- default answers ---------------------------------------------------------


@pytest.mark.parametrize("method, path, body, headers, status, expected", [
    ("POST", "/v2/gender", {"first_name": "Theresa"}, AUTH, 200,
     {"first_name": "Theresa", "gender": "female", "probability": 0.975,
      "details": {"duration": "18ms"}}),
    ("POST", "/v2/gender", {"first_name": "Peter"}, AUTH, 200,
     {"first_name": "Peter", "gender": "male"}),
    ("POST", "/v2/gender", {"full_name": "Theresa Lindqvist"}, AUTH, 200,
     {"first_name": "Theresa", "last_name": "Lindqvist", "full_name": "Theresa Lindqvist"}),
    ("POST", "/v2/gender", {"email": "theresa.lindqvist@example.com"}, AUTH, 200,
     {"first_name": "Theresa", "last_name": "Lindqvist", "email": "theresa.lindqvist@example.com"}),
    ("POST", "/v2/gender", [{"first_name": "Anna"}, {"first_name": "Paul"}], AUTH, 200,
     [{"first_name": "Anna", "gender": "female"}, {"first_name": "Paul", "gender": "male"}]),
    ("POST", "/v2/country-of-origin", {"first_name": "Anna"}, AUTH, 200,
     {"first_name": "Anna", "gender": "female", "probability": 0.98,
      "country_of_origin": [
          {"country_name": "Sweden", "country": "SE", "probability": 0.31},
          {"country_name": "Norway", "country": "NO", "probability": 0.12},
          {"country_name": "Finland", "country": "FI", "probability": 0.07}],
      "details": {"duration": "21ms"}}),
    ("GET", "/v2/statistic", None, AUTH, 200, standin_lib.STATISTIC_ANSWER),
    ("GET", "/v2/statistic", None, {}, 401, {"error": "missing or invalid API key"}),
    ("GET", "/v2/statistic", None, {"Authorization": "Bearer "}, 401, None),
    ("GET", "/v2/statistic", None, {"Authorization": "Basic eDp5"}, 401, None),
    ("POST", "/v2/gender", {"first_name": "Anna"}, {}, 401, None),
    ("POST", "/v2/gender", b"{not json", AUTH, 400, None),
    ("GET", "/v2/gender", None, AUTH, 405, None),
    ("GET", "/elsewhere", None, AUTH, 404, None),
])
def test_default_answers(standin, method, path, body, headers, status, expected):
    if body is not None and not isinstance(body, bytes):
        body = json.dumps(body).encode()
    got_status, got_headers, got_body = fetch(standin, method, path, body, headers)
    assert got_status == status
    if expected is None:
        return
    assert dict(got_headers)["Content-Type"] == "application/json"
    answer = json.loads(got_body)
    if isinstance(expected, list):
        assert [{k: a[k] for k in e} for a, e in zip(answer, expected)] == expected
    else:
        assert {k: answer.get(k) for k in expected} == expected


# --- programmed answers ------------------------------------------------------


def test_gzip_route(standin):
    payload = json.dumps(standin_lib.STATISTIC_ANSWER).encode() * 50
    standin.route("GET", "/v2/statistic", standin_lib.Response(
        headers=[("Content-Type", "application/json")], body=payload, gzip=True))
    status, headers, body = fetch(standin, "GET", "/v2/statistic")
    headers = dict(headers)
    assert status == 200
    assert headers["Content-Encoding"] == "gzip"
    assert int(headers["Content-Length"]) == len(body) < len(payload)
    assert gzip.decompress(body) == payload


def test_routes_serve_their_answers_in_order_and_repeat_the_last(standin):
    route = standin.route("GET", "/r", 503, {"status": 200, "body": b"second"},
                          standin_lib.Response(status=201, body="third"))
    answers = [fetch(standin, "GET", "/r?x=%d" % i)[::2] for i in range(4)]
    assert answers[0][0] == 503
    assert answers[1:] == [(200, b"second"), (201, b"third"), (201, b"third")]
    assert [r.path for r in route.requests] == ["/r?x=%d" % i for i in range(4)]


@pytest.mark.parametrize("host, status, body", [
    ("a.localhost", 302, b"hop"),
    ("b.localhost", 200, b"landed"),
    ("localhost", 200, b"anywhere"),
])
def test_routes_by_host(standin, host, status, body):
    standin.route(None, "/go", b"anywhere")  # host routes win even when older
    standin.route("GET", "/go", standin_lib.redirect(standin.url("/go", "b.localhost"),
                                                     body=b"hop"), host="a.localhost")
    standin.route("GET", "/go", b"landed", host="b.localhost")
    got_status, headers, got_body = fetch(standin, "GET", "/go", host=host)
    assert (got_status, got_body) == (status, body)
    if status == 302:
        assert dict(headers)["Location"] == "https://b.localhost:%d/go" % standin.port


def test_unrouted_requests_get_404_without_defaults(standin):
    standin.defaults = False
    status, _, body = fetch(standin, "GET", "/v2/statistic", headers=AUTH)
    assert (status, body) == (404, b"not found\n")


def test_callable_answer_sees_the_request(standin):
    standin.route("POST", "/echo", lambda request: {"body": request.body[::-1]})
    assert fetch(standin, "POST", "/echo", b"abc")[2] == b"cba"


# --- recording ---------------------------------------------------------------


@pytest.mark.parametrize("chunked", [False, True])
def test_recording(standin, chunked):
    body = b'{"first_name":"Anna"}'
    connection = connect(standin, "sub.localhost")
    connection.putrequest("POST", "/v2/gender?x=1", skip_host=True,
                          skip_accept_encoding=True)
    sent = [("Host", "sub.localhost"), ("X-Mixed-Case", "One"),
            ("authorization", "Bearer k"), ("X-Twice", "1"), ("X-Twice", "2")]
    sent.append(("Transfer-Encoding", "chunked") if chunked
                else ("Content-Length", str(len(body))))
    for name, value in sent:
        connection.putheader(name, value)
    connection.endheaders(message_body=body, encode_chunked=chunked)
    assert connection.getresponse().status == 200
    connection.close()
    request = standin.last_request
    assert (request.method, request.path, request.version) == (
        "POST", "/v2/gender?x=1", "HTTP/1.1")
    assert (request.host, request.hostname, request.sni) == (
        "sub.localhost", "sub.localhost", "sub.localhost")
    assert request.headers == sent
    assert request.body == body
    assert request.chunked is chunked
    assert request.port == standin.port
    assert request.header("AUTHORIZATION") == "Bearer k"
    assert request.header("x-missing") is None
    assert request.headers_named("x-twice") == ["1", "2"]
    assert standin.header("x-mixed-case") == "One"


def test_keep_alive_serves_two_requests_on_one_connection(standin):
    connection = connect(standin)
    for path in ("/v2/statistic", "/v2/statistic?again"):
        connection.request("GET", path, headers=AUTH)
        response = connection.getresponse()
        assert response.status == 200
        response.read()
    connection.close()
    assert [r.connection for r in standin.requests] == [1, 1]
    assert standin.connections == 1


def test_reset_forgets_routes_and_recordings(standin):
    standin.route("GET", "/v2/statistic", 500)
    standin.defaults = False
    fetch(standin, "GET", "/v2/statistic", headers=AUTH)
    standin.reset()
    assert standin.requests == [] and standin.last_request is None
    assert fetch(standin, "GET", "/v2/statistic", headers=AUTH)[0] == 200


# --- informational answers and faults ------------------------------------------


@pytest.mark.parametrize("informational, expected", [
    ([100], [b"HTTP/1.1 100 Continue"]),
    ([103], [b"HTTP/1.1 103 Early Hints", b"Link: </styles.css>"]),
    ([100, (103, [("Link", "</a.js>; rel=preload")])],
     [b"HTTP/1.1 100 Continue", b"HTTP/1.1 103 Early Hints", b"Link: </a.js>"]),
])
def test_informational_answers_come_before_the_final_one(standin, informational, expected):
    standin.route("GET", "/", {"informational": informational, "body": b"done",
                               "keep_alive": False})
    sock = tls_socket(standin)
    sock.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
    data = read_until_close(sock)
    sock.close()
    positions = [data.index(marker) for marker in expected + [b"HTTP/1.1 200 OK"]]
    assert positions == sorted(positions)
    assert data.endswith(b"\r\n\r\ndone")


@pytest.mark.parametrize("reply, error", [
    ({"raw": b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"}, None),
    ({"raw": b"garbage\r\n\r\n"}, http.client.BadStatusLine),
    ({"body": b"short", "content_length": 100}, http.client.IncompleteRead),
    ({"body": b"short", "content_length": 100, "then": "eof"}, http.client.IncompleteRead),
    ({"raw": b"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab", "then": "reset"},
     ConnectionResetError),
    ({"raw": b"", "then": "reset"}, ConnectionResetError),
    ({"raw": b"", "then": "hang"}, TimeoutError),
    ({"silent": True}, TimeoutError),
    ({"delay_headers": 5}, TimeoutError),
    ({"body": b"x" * 10, "trickle": (1, 3)}, TimeoutError),
])
def test_fault_modes(standin, reply, error):
    standin.route("GET", "/", reply)
    connection = connect(standin, timeout=1)
    connection.request("GET", "/")
    try:
        if error is None:
            assert connection.getresponse().read() == b"abc"
        else:
            with pytest.raises(error):
                connection.getresponse().read()
    finally:
        connection.close()


@pytest.mark.parametrize("reply, pieces", [
    ({"body": b"0123456789", "trickle": (3, 0.1)}, [b"012", b"345", b"678", b"9"]),
    ({"body": b"0123456789", "trickle": (4, 0.1), "chunked": True}, [b"0123", b"4567", b"89"]),
])
def test_trickle_sends_the_body_in_slow_pieces(standin, reply, pieces):
    standin.route("GET", "/", reply)
    sock = tls_socket(standin)
    sock.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        head += sock.recv(1)
    arrivals = []
    started = time.monotonic()
    while len(arrivals) < len(pieces):
        arrivals.append((sock.recv(100), time.monotonic() - started))
    sock.close()
    received = [data for data, _ in arrivals]
    if reply.get("chunked"):
        assert b"Transfer-Encoding: chunked" in head
        pieces = [b"%x\r\n%s\r\n" % (len(p), p) for p in pieces]
    assert received == pieces
    assert arrivals[-1][1] >= 0.1 * (len(pieces) - 1)


def test_delay_headers_waits_before_the_status_line(standin):
    standin.route("GET", "/", {"delay_headers": 0.5, "body": b"late"})
    started = time.monotonic()
    status, _, body = fetch(standin, "GET", "/")
    assert (status, body) == (200, b"late")
    assert time.monotonic() - started >= 0.5


# --- large bodies --------------------------------------------------------------


@pytest.mark.parametrize("size", [200, 1000, 65 * 1024 + 17, 3 * 1024 * 1024 + 1])
def test_country_of_origin_stream_is_valid_json_of_the_exact_size(size):
    stream = standin_lib.country_of_origin_stream(size, first_name="Åsa")
    data = stream.read_all()
    assert len(data) == stream.size == size
    answer = json.loads(data)
    assert answer["first_name"] == "Åsa"
    assert answer["country_of_origin"][0] == {
        "country_name": "Sweden", "country": "SE", "probability": 0.9}
    assert answer["details"] == {"duration": "21ms"}


def test_country_of_origin_stream_rejects_too_small_sizes():
    with pytest.raises(ValueError):
        standin_lib.country_of_origin_stream(50)


@pytest.mark.parametrize("reply, size, starts, encoding", [
    ({"body": standin_lib.country_of_origin_stream(5_000_000)}, 5_000_000, b'{"first', None),
    ({"body": b"[1]", "body_size": 1_000_001}, 1_000_001, b"[1][1]", None),
    ({"body": lambda: iter([b"ab", b"cd"])}, 4, b"abcd", "chunked"),
    ({"body": standin_lib.country_of_origin_stream(300_000), "gzip": True}, 300_000,
     b'{"first', "chunked"),
])
def test_streamed_bodies(standin, reply, size, starts, encoding):
    standin.route("GET", "/big", reply)
    connection = connect(standin)
    connection.request("GET", "/big")
    response = connection.getresponse()
    data = response.read()
    connection.close()
    if reply.get("gzip"):
        data = gzip.decompress(data)
    assert len(data) == size and data.startswith(starts)
    assert response.getheader("Transfer-Encoding") == encoding
    if encoding is None:
        assert response.getheader("Content-Length") == str(size)


# --- HTTP/2 -------------------------------------------------------------------


def test_http1_server_does_not_offer_h2(standin):
    sock = tls_socket(standin, alpn=["h2", "http/1.1"])
    assert sock.selected_alpn_protocol() == "http/1.1"
    sock.close()


def h2_exchange(server, headers, body=b""):
    h2_connection = pytest.importorskip("h2.connection")
    h2_config = pytest.importorskip("h2.config")
    h2_events = pytest.importorskip("h2.events")
    sock = tls_socket(server, alpn=["h2", "http/1.1"])
    assert sock.selected_alpn_protocol() == "h2"
    client = h2_connection.H2Connection(h2_config.H2Configuration(
        client_side=True, header_encoding="utf-8"))
    client.initiate_connection()
    client.send_headers(1, headers, end_stream=not body)
    if body:
        client.send_data(1, body, end_stream=True)
    sock.sendall(client.data_to_send())
    answers, data, ended = [], b"", False
    while not ended:
        incoming = sock.recv(65536)
        assert incoming, "connection closed early"
        for event in client.receive_data(incoming):
            if isinstance(event, (h2_events.ResponseReceived, h2_events.InformationalResponseReceived)):
                answers.append(dict(event.headers))
            elif isinstance(event, h2_events.DataReceived):
                data += event.data
                client.acknowledge_received_data(event.flow_controlled_length, 1)
            elif isinstance(event, h2_events.StreamEnded):
                ended = True
        sock.sendall(client.data_to_send())
    sock.close()
    return answers, data


@pytest.mark.standin(http2=True)
@pytest.mark.parametrize("reply, size", [
    (None, None),
    ({"body": b"ab", "body_size": 300_001, "informational": [103]}, 300_001),
])
def test_http2(standin, reply, size):
    if reply is not None:
        standin.route("POST", "/v2/gender", reply)
    answers, data = h2_exchange(standin, [
        (":method", "POST"), (":path", "/v2/gender"), (":scheme", "https"),
        (":authority", "a.localhost:%d" % standin.port),
        ("authorization", "Bearer k"), ("content-type", "application/json")],
        b'{"first_name":"Anna"}')
    request = standin.last_request
    assert (request.version, request.method, request.path, request.host, request.alpn) == (
        "HTTP/2", "POST", "/v2/gender", "a.localhost:%d" % standin.port, "h2")
    assert request.headers == [("authorization", "Bearer k"),
                               ("content-type", "application/json")]
    assert request.body == b'{"first_name":"Anna"}' and not request.chunked
    if reply is None:
        assert answers[-1][":status"] == "200"
        assert json.loads(data)["first_name"] == "Anna"
    else:
        assert [a[":status"] for a in answers] == ["103", "200"]
        assert answers[-1]["content-length"] == str(size)
        assert len(data) == size and data.startswith(b"abab")


# --- CONNECT proxy --------------------------------------------------------------


def proxy_connect(proxy, target, extra=b""):
    sock = socket.create_connection(("127.0.0.1", proxy.port), 5)
    sock.sendall(b"CONNECT %s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (
        target.encode(), target.encode(), extra))
    head = b""
    while b"\r\n\r\n" not in head:
        piece = sock.recv(1)
        assert piece, "proxy closed the connection"
        head += piece
    return sock, head


@pytest.mark.parametrize("host", ["api.nomira.test", "localhost", "elsewhere.example"])
def test_proxy_tunnels_to_the_standin(standin, proxy, host):
    target = "%s:%d" % (host, standin.port if host != "elsewhere.example" else 443)
    sock, head = proxy_connect(proxy, target, b"Proxy-Authorization: Basic dTpw\r\n")
    assert head.startswith(b"HTTP/1.1 200 ")
    tls_host = host if host != "elsewhere.example" else "localhost"
    tls = context(standin.ca_file).wrap_socket(sock, server_hostname=tls_host)
    tls.sendall(b"GET /v2/statistic HTTP/1.1\r\nHost: %s\r\nAuthorization: Bearer k\r\n"
                b"Connection: close\r\n\r\n" % target.encode())
    answer = read_until_close(tls)
    tls.close()
    assert answer.startswith(b"HTTP/1.1 200 OK") and b'"remaining_credits":850' in answer
    record = proxy.last_request
    assert (record.method, record.target, record.answer) == ("CONNECT", target, 200)
    assert record.header("proxy-authorization") == "Basic dTpw"
    assert standin.last_request.sni == tls_host


@pytest.mark.parametrize("mode, authorization, status, header", [
    ("407", b"", 407, b"Proxy-Authenticate: Basic"),
    ("502", b"", 502, None),
    ("auth", b"", 407, b"Proxy-Authenticate: Basic"),
    ("auth", b"Proxy-Authorization: Basic d3Jvbmc=\r\n", 407, None),
    ("auth", b"Proxy-Authorization: Basic dTpw\r\n", 200, None),
    ("windows-auth", b"", 407, b"Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n"),
    ("windows-auth", b"Proxy-Authorization: Basic dTpw\r\n", 407, b"Proxy-Authenticate: Basic"),
])
def test_proxy_modes(standin, proxy, mode, authorization, status, header):
    proxy.mode = mode
    proxy.credentials = "Basic dTpw"
    sock, head = proxy_connect(proxy, "api.nomira.test:%d" % standin.port, authorization)
    sock.close()
    assert head.startswith(b"HTTP/1.1 %d " % status)
    if header:
        assert header in head
    assert proxy.last_request.answer == status
    assert proxy.tunnels == (1 if status == 200 else 0)


def test_proxy_keeps_the_connection_after_407(standin, proxy):
    proxy.mode = "auth"
    proxy.credentials = "Basic dTpw"
    sock = socket.create_connection(("127.0.0.1", proxy.port), 5)
    target = b"localhost:%d" % standin.port
    sock.sendall(b"CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (target, target))
    first = b""
    while not first.endswith(b"proxy authentication required\n"):
        first += sock.recv(4096)
    sock.sendall(b"CONNECT %s HTTP/1.1\r\nProxy-Authorization: Basic dTpw\r\n\r\n" % target)
    assert sock.recv(4096).startswith(b"HTTP/1.1 200 ")
    sock.close()
    assert [r.answer for r in proxy.requests] == [407, 200]


# --- command line --------------------------------------------------------------


def test_serve_command_writes_state_and_stops_on_sigterm(tmp_path):
    state = tmp_path / "state"
    process = subprocess.Popen(
        [sys.executable, os.path.join(HERE, "standin"), "serve", "--state-dir", str(state)],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 20
        while not (state / "port").exists():
            assert process.poll() is None, process.stderr.read()
            assert time.monotonic() < deadline
            time.sleep(0.05)
        port = int((state / "port").read_text())
        sock = socket.create_connection(("127.0.0.1", port), 5)
        tls = context(state / "ca.pem").wrap_socket(sock, server_hostname="localhost")
        tls.sendall(b"GET /v2/statistic HTTP/1.1\r\nHost: localhost\r\n"
                    b"Authorization: Bearer k\r\nConnection: close\r\n\r\n")
        assert read_until_close(tls).startswith(b"HTTP/1.1 200 OK")
        tls.close()
        process.send_signal(signal.SIGTERM)
        assert process.wait(10) == 0
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stderr.close()
    assert sorted(p.name for p in state.iterdir()) == ["ca.pem", "port"]
