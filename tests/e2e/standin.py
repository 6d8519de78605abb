"""A programmable stand-in for the web service, for the black-box suite.

It serves HTTPS on 127.0.0.1 with certificates from a throwaway CA made at
start, answers HTTP/1.1 (and HTTP/2 when asked) with either programmed or
default answers, records every request exactly, and can misbehave on purpose
(delays, slow bodies, truncation, resets, raw bytes, silence). A small CONNECT
proxy tunnels to it.

Library use (the fixtures in standin_fixtures.py do this):

    pki = make_pki(directory)             # CA and certificates, once
    server = Server(pki).start()          # ephemeral port
    server.route("POST", "/v2/gender", Response(status=500))
    ...
    server.stop()

Command line (for a demonstration):

    python3 standin.py serve --state-dir DIR [--http2]

writes DIR/ca.pem and, once listening, DIR/port; serves the default answers
until SIGTERM or SIGINT.
"""

from __future__ import annotations

import argparse
import dataclasses
import gzip as _gzip
import http
import itertools
import json as _json
import os
import select
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib
from pathlib import Path
from typing import Any, Callable, Iterable, Iterator

try:  # HTTP/2 is optional: only servers started with http2=True need it.
    import h2.config
    import h2.connection
    import h2.events
    import h2.exceptions

    HAVE_H2 = True
except ImportError:  # pragma: no cover - depends on the machine
    HAVE_H2 = False


# ---------------------------------------------------------------------------
# Certificates

# Names the good server certificate is valid for (besides IP 127.0.0.1).
SERVER_NAMES = (
    "localhost",
    "a.localhost",
    "b.localhost",
    "sub.localhost",
    "deep.sub.localhost",
    "other.localhost",
    "api.nomira.test",
    "sub.api.nomira.test",
)
WRONG_HOST_NAME = "not-this-host.example"

# Certificate variants a listener can present. "good" is the normal one; the
# others make the client's verification fail in one specific way.
CERT_VARIANTS = ("good", "untrusted", "wrong_host", "expired")
# Listener variants: the certificate variants plus "stall", which accepts TCP
# connections and never starts TLS.
LISTENER_VARIANTS = CERT_VARIANTS + ("stall",)


@dataclasses.dataclass
class Pki:
    directory: Path
    ca_file: Path  # the CA clients trust
    other_ca_file: Path  # the CA of the "untrusted" certificate
    key_file: Path  # private key of every server certificate
    certs: dict  # variant name -> certificate PEM path


_OPENSSL_CONFIG = """\
[ req ]
distinguished_name = dn
prompt = no

[ dn ]
CN = placeholder

[ ca_ext ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash

[ leaf_localhost ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = @localhost_names

[ localhost_names ]
{names}

[ leaf_wrong_host ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:{wrong}

[ ca ]
default_ca = test_ca

[ test_ca ]
database = index.txt
new_certs_dir = issued
serial = serial
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no

[ any_name ]
commonName = supplied
"""


def _openssl(directory: Path, *args: str) -> None:
    completed = subprocess.run(
        ["openssl", *args],
        cwd=directory,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    if completed.returncode != 0:
        raise RuntimeError(
            "openssl %s failed: %s" % (args[0], completed.stderr.decode(errors="replace"))
        )


def make_pki(directory) -> Pki:
    """Creates a throwaway CA, a second unrelated CA and the server
    certificates (one per variant, all with the same key) in `directory`."""
    d = Path(directory)
    d.mkdir(parents=True, exist_ok=True)
    names = "\n".join(
        ["DNS.%d = %s" % (i + 1, name) for i, name in enumerate(SERVER_NAMES)]
        + ["IP.1 = 127.0.0.1"]
    )
    (d / "openssl.cnf").write_text(_OPENSSL_CONFIG.format(names=names, wrong=WRONG_HOST_NAME))
    (d / "index.txt").write_text("")
    (d / "serial").write_text("1000\n")
    (d / "issued").mkdir(exist_ok=True)
    curve = ("-pkeyopt", "ec_paramgen_curve:P-256")
    for ca, subject in (("ca", "nomira stand-in test CA"), ("other-ca", "unrelated test CA")):
        _openssl(d, "req", "-x509", "-config", "openssl.cnf", "-extensions", "ca_ext",
                 "-newkey", "ec", *curve, "-nodes", "-keyout", ca + ".key",
                 "-out", ca + ".pem", "-days", "30", "-subj", "/CN=" + subject)
    _openssl(d, "genpkey", "-algorithm", "EC", *curve, "-out", "server.key")
    _openssl(d, "req", "-new", "-config", "openssl.cnf", "-key", "server.key",
             "-subj", "/CN=localhost", "-out", "localhost.csr")
    _openssl(d, "req", "-new", "-config", "openssl.cnf", "-key", "server.key",
             "-subj", "/CN=" + WRONG_HOST_NAME, "-out", "wrong_host.csr")

    def sign(csr, ca, extensions, out, serial):
        _openssl(d, "x509", "-req", "-in", csr, "-CA", ca + ".pem", "-CAkey", ca + ".key",
                 "-set_serial", str(serial), "-days", "30", "-sha256",
                 "-extfile", "openssl.cnf", "-extensions", extensions, "-out", out)

    sign("localhost.csr", "ca", "leaf_localhost", "good.pem", 1)
    sign("localhost.csr", "other-ca", "leaf_localhost", "untrusted.pem", 2)
    sign("wrong_host.csr", "ca", "leaf_wrong_host", "wrong_host.pem", 3)
    # `x509 -days` cannot go into the past; `ca` takes explicit dates.
    _openssl(d, "ca", "-batch", "-config", "openssl.cnf", "-cert", "ca.pem",
             "-keyfile", "ca.key", "-in", "localhost.csr", "-out", "expired.pem",
             "-startdate", "20200101000000Z", "-enddate", "20200102000000Z",
             "-extensions", "leaf_localhost", "-notext")
    return Pki(
        directory=d,
        ca_file=d / "ca.pem",
        other_ca_file=d / "other-ca.pem",
        key_file=d / "server.key",
        certs={name: d / (name + ".pem") for name in CERT_VARIANTS},
    )


# ---------------------------------------------------------------------------
# Requests as recorded


@dataclasses.dataclass
class Request:
    port: int  # the listener's port
    sni: str | None  # TLS server name the client sent, if any
    host: str | None  # Host header (HTTP/1.1) or :authority (HTTP/2), as sent
    method: str
    path: str  # the request target, with any query
    version: str  # "HTTP/1.1", "HTTP/1.0" or "HTTP/2"
    headers: list  # [(name, value)] in order, names as received
    body: bytes
    chunked: bool  # the body came with chunked transfer encoding
    trailers: list = dataclasses.field(default_factory=list)
    connection: int = 0  # serial number of the TCP connection on this server
    alpn: str | None = None  # protocol chosen by ALPN

    def header(self, name: str) -> str | None:
        """The first value of header `name` (any case), or None."""
        values = self.headers_named(name)
        return values[0] if values else None

    def headers_named(self, name: str) -> list:
        name = name.lower()
        return [value for key, value in self.headers if key.lower() == name]

    @property
    def hostname(self) -> str | None:
        """The Host value without port, lower case."""
        return _strip_port(self.host)

    @property
    def url_path(self) -> str:
        return self.path.split("?", 1)[0]

    @property
    def query(self) -> dict:
        return urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)

    def json(self) -> Any:
        return _json.loads(self.body)


def _strip_port(host: str | None) -> str | None:
    if host is None:
        return None
    host = host.strip().lower()
    if host.startswith("["):
        return host[: host.find("]") + 1]
    return host.rsplit(":", 1)[0] if ":" in host else host


# ---------------------------------------------------------------------------
# Programmed answers


class Stream:
    """A body produced in pieces: `factory()` returns a fresh iterable of
    bytes on every use; `size` is the total length when known (it becomes the
    Content-Length), else None (chunked)."""

    def __init__(self, factory: Callable[[], Iterable[bytes]], size: int | None = None):
        self.factory = factory
        self.size = size

    def __iter__(self) -> Iterator[bytes]:
        return iter(self.factory())

    def read_all(self) -> bytes:
        return b"".join(self)


_THEN = (None, "close", "eof", "reset", "hang")


@dataclasses.dataclass
class Response:
    """One programmed answer.

    status, reason      final status line (reason defaults to the usual phrase)
    headers             [(name, value)] sent in this order; Content-Length or
                        Transfer-Encoding are added unless given here
    body                bytes, str, a Stream, an iterable of bytes, or a
                        callable returning one
    json                an object to send as the body (adds Content-Type)
    body_size           total length: bytes bodies are repeated up to it,
                        streamed bodies declare it as Content-Length
    gzip                compress the body, add Content-Encoding: gzip
    chunked             send the body with chunked transfer encoding
    informational       1xx answers first: codes or (code, [(name, value)])
    delay_headers       seconds to wait before the final status line
    delay_body          seconds to wait between the headers and the body
    trickle             (piece_size, seconds): wait before every piece
    content_length      the Content-Length to declare, whatever the body
    raw                 send exactly these bytes instead of an answer
    then                after answering: None (keep the connection),
                        "close" (TLS close_notify, then close), "eof" (close
                        without close_notify), "reset" (TCP RST) or "hang"
                        (stay silent until the server stops)
    silent              answer nothing and hold the connection
    keep_alive          False adds Connection: close and closes afterwards
    expect_continue     answer "Expect: 100-continue" with 100 Continue
    """

    status: int = 200
    headers: Any = ()
    body: Any = b""
    json: Any = dataclasses.field(default=None)
    reason: str | None = None
    body_size: int | None = None
    gzip: bool = False
    chunked: bool = False
    informational: Any = ()
    delay_headers: float = 0.0
    delay_body: float = 0.0
    trickle: tuple | None = None
    content_length: int | None = None
    raw: bytes | None = None
    then: str | None = None
    silent: bool = False
    keep_alive: bool = True
    expect_continue: bool = True

    def __post_init__(self):
        if isinstance(self.headers, dict):
            self.headers = list(self.headers.items())
        self.headers = [(str(k), str(v)) for k, v in self.headers]
        if self.then not in _THEN:
            raise ValueError("then must be one of %r" % (_THEN,))
        if self.json is not None:
            self.body = _json.dumps(self.json, separators=(",", ":")).encode()
            if not self._has_header("content-type"):
                self.headers.append(("Content-Type", "application/json"))
        if isinstance(self.body, str):
            self.body = self.body.encode()
        if isinstance(self.raw, str):
            self.raw = self.raw.encode()

    def _has_header(self, name: str) -> bool:
        return any(k.lower() == name for k, _ in self.headers)


def as_response(reply: Any) -> Any:
    """Accepts a Response, a dict of Response fields, a status code, bytes or
    a callable(request) returning one of those."""
    if isinstance(reply, Response) or callable(reply):
        return reply
    if isinstance(reply, dict):
        return Response(**reply)
    if isinstance(reply, int):
        return Response(status=reply)
    if isinstance(reply, (bytes, str)):
        return Response(body=reply)
    raise TypeError("cannot make an answer from %r" % (reply,))


def json_response(obj: Any, status: int = 200, **fields) -> Response:
    return Response(status=status, json=obj, **fields)


def redirect(location: str, status: int = 302, **fields) -> Response:
    headers = [("Location", location)] + list(fields.pop("headers", []))
    body = fields.pop("body", b"redirecting\n")
    return Response(status=status, headers=headers, body=body, **fields)


# ---------------------------------------------------------------------------
# Default answers

_FEMALE_ENDINGS = ("a", "e", "y", "i")


def _guess(first: str) -> tuple:
    if first.lower().endswith(_FEMALE_ENDINGS):
        return "female", 0.975
    return "male", 0.962


def _gender_answer(query: Any) -> dict:
    if not isinstance(query, dict):
        query = {}
    answer = {}
    first = query.get("first_name")
    full = query.get("full_name")
    email = query.get("email")
    if isinstance(full, str) and full.split():
        parts = full.split()
        answer["first_name"] = first if isinstance(first, str) else parts[0]
        if len(parts) > 1:
            answer["last_name"] = parts[-1]
        answer["full_name"] = full
    elif isinstance(email, str) and "@" in email:
        local = email.split("@", 1)[0]
        parts = [p for p in local.replace("_", ".").replace("-", ".").split(".") if p]
        if parts:
            answer["first_name"] = parts[0].capitalize()
            if len(parts) > 1:
                answer["last_name"] = parts[-1].capitalize()
    elif isinstance(first, str):
        answer["first_name"] = first
    if isinstance(email, str):
        answer["email"] = email
    answer.setdefault("first_name", "Theresa")
    gender, probability = _guess(answer["first_name"])
    answer["gender"] = gender
    answer["probability"] = probability
    answer["details"] = {"duration": "18ms"}
    return answer


def _country_answer(query: Any) -> dict:
    first = query.get("first_name") if isinstance(query, dict) else None
    first = first if isinstance(first, str) and first else "Anna"
    gender, _ = _guess(first)
    return {
        "first_name": first,
        "gender": gender,
        "probability": 0.98,
        "country_of_origin": [
            {"country_name": "Sweden", "country": "SE", "probability": 0.31},
            {"country_name": "Norway", "country": "NO", "probability": 0.12},
            {"country_name": "Finland", "country": "FI", "probability": 0.07},
        ],
        "details": {"duration": "21ms"},
    }


STATISTIC_ANSWER = {
    "is_limit_reached": False,
    "remaining_credits": 850,
    "usage_last_month": {"date": "2024-05", "credits_used": 150},
}


def _error(status: int, message: str, **fields) -> Response:
    return json_response({"error": message}, status=status, **fields)


def default_answer(request: Request) -> Response:
    """What the service would say: the three endpoints, 401 without a bearer
    token, 400 for a body that is not JSON, 404/405 otherwise."""
    endpoints = {
        "/v2/gender": "POST",
        "/v2/country-of-origin": "POST",
        "/v2/statistic": "GET",
    }
    path = request.url_path
    if path not in endpoints:
        return not_found()
    if request.method != endpoints[path]:
        return _error(405, "method not allowed", headers=[("Allow", endpoints[path])])
    authorization = request.header("Authorization") or ""
    scheme, _, token = authorization.partition(" ")
    if scheme.lower() != "bearer" or not token.strip():
        return _error(401, "missing or invalid API key",
                      headers=[("WWW-Authenticate", "Bearer")])
    if path == "/v2/statistic":
        return json_response(STATISTIC_ANSWER)
    try:
        query = _json.loads(request.body or b"{}")
    except ValueError:
        return _error(400, "request body is not valid JSON")
    answer = _gender_answer if path == "/v2/gender" else _country_answer
    if isinstance(query, list):
        return json_response([answer(item) for item in query])
    return json_response(answer(query))


def not_found() -> Response:
    return Response(status=404, headers=[("Content-Type", "text/plain")], body=b"not found\n")


# ---------------------------------------------------------------------------
# Large bodies

_COUNTRIES = (
    ("Sweden", "SE"), ("Norway", "NO"), ("Finland", "FI"), ("Denmark", "DK"),
    ("Iceland", "IS"), ("Estonia", "EE"), ("Latvia", "LV"), ("Lithuania", "LT"),
    ("Poland", "PL"), ("Germany", "DE"), ("Netherlands", "NL"), ("Belgium", "BE"),
    ("France", "FR"), ("Spain", "ES"), ("Portugal", "PT"), ("Italy", "IT"),
    ("Austria", "AT"), ("Switzerland", "CH"), ("Ireland", "IE"), ("Czechia", "CZ"),
)


def country_of_origin_stream(size: int, first_name: str = "Anna",
                             piece_size: int = 64 * 1024) -> Stream:
    """A valid country-of-origin JSON answer of exactly `size` bytes, produced
    in pieces of about `piece_size` bytes (never held whole in memory): the
    country list is repeated as often as fits, then padded with spaces."""
    prefix = ('{"first_name":%s,"gender":"female","probability":0.98,"country_of_origin":['
              % _json.dumps(first_name)).encode()
    suffix = b'],"details":{"duration":"21ms"}}'
    entries = [
        ('{"country_name":"%s","country":"%s","probability":0.%04d}'
         % (name, code, 9000 - 400 * i)).encode()
        for i, (name, code) in enumerate(_COUNTRIES)
    ]
    first = entries[0]
    minimum = len(prefix) + len(first) + len(suffix)
    if size < minimum:
        raise ValueError("size must be at least %d" % minimum)
    cycle = b"".join(b"," + e for e in entries[1:] + entries[:1])  # a whole cycle
    block = cycle * max(1, piece_size // len(cycle))

    def pieces():
        remaining = size - minimum
        yield prefix + first
        while remaining >= len(block):
            yield block
            remaining -= len(block)
        tail = bytearray()
        for entry in itertools.cycle(entries[1:] + entries[:1]):
            if len(entry) + 1 > remaining:
                break
            tail += b"," + entry
            remaining -= len(entry) + 1
        yield bytes(tail) + b" " * remaining + suffix

    return Stream(pieces, size)


def repeat_stream(content: bytes, size: int, piece_size: int = 64 * 1024) -> Stream:
    """`content` repeated and cut to exactly `size` bytes."""
    if not content:
        raise ValueError("content must not be empty")
    block = content * max(1, piece_size // len(content))

    def pieces():
        remaining = size
        while remaining > 0:
            piece = block[:remaining]
            remaining -= len(piece)
            yield piece

    return Stream(pieces, size)


# ---------------------------------------------------------------------------
# Routes


class Route:
    """Answers for one (method, path, host): served in order, the last one
    repeats. `requests` are the requests it answered."""

    def __init__(self, method: str, path: str, host: str | None, responses: list):
        self.method = method
        self.path = path
        self.host = host
        self.responses = responses or [Response()]
        self.requests: list = []
        self.served = 0

    def matches(self, request: Request) -> bool:
        if self.method != "*" and self.method != request.method:
            return False
        if self.host is not None and self.host != request.hostname:
            return False
        target = request.path if "?" in self.path else request.url_path
        return target == self.path

    def take(self):
        index = min(self.served, len(self.responses) - 1)
        self.served += 1
        return self.responses[index]


# ---------------------------------------------------------------------------
# Socket helpers

_LIVE_PORTS: set = set()
_LIVE_LOCK = threading.Lock()


def live_ports() -> set:
    """Ports of every listener of this process that is running now."""
    with _LIVE_LOCK:
        return set(_LIVE_PORTS)


class _Stopped(Exception):
    pass


class _Closed(Exception):
    pass


def _shutdown_raw(sock) -> None:
    """Wakes any thread blocked on `sock` (also a TLS socket), whatever its
    state, by shutting the TCP socket down underneath."""
    try:
        socket.socket.shutdown(sock, socket.SHUT_RDWR)
    except (OSError, ValueError):
        pass


class _Wire:
    """Buffered reading and plain writing on a (TLS) socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = bytearray()

    def fill(self) -> None:
        try:
            data = self.sock.recv(256 * 1024)
        except (OSError, ssl.SSLError) as error:
            raise _Closed(str(error))
        if not data:
            raise _Closed("end of stream")
        self.buf += data

    def readline(self, limit: int = 64 * 1024) -> bytes:
        while True:
            index = self.buf.find(b"\n")
            if index >= 0:
                line = bytes(self.buf[: index + 1])
                del self.buf[: index + 1]
                return line
            if len(self.buf) > limit:
                raise _Closed("line too long")
            self.fill()

    def read(self, count: int) -> bytes:
        while len(self.buf) < count:
            self.fill()
        data = bytes(self.buf[:count])
        del self.buf[:count]
        return data

    def send(self, data: bytes) -> None:
        try:
            self.sock.sendall(data)
        except (OSError, ssl.SSLError) as error:
            raise _Closed(str(error))


def _read_head(wire: _Wire):
    """Reads a request line and headers. Returns (method, target, version,
    headers) or None when the head is malformed. _Closed at end of stream
    before any byte."""
    line = wire.readline()
    while line in (b"\r\n", b"\n"):  # tolerate stray empty lines between requests
        line = wire.readline()
    parts = line.decode("latin-1").rstrip("\r\n").split(" ")
    headers = []
    while True:
        field = wire.readline()
        if field in (b"\r\n", b"\n"):
            break
        name, colon, value = field.decode("latin-1").rstrip("\r\n").partition(":")
        if not colon:
            return None
        headers.append((name, value.strip(" \t")))
    if len(parts) != 3 or not parts[2].startswith("HTTP/"):
        return None
    return parts[0], parts[1], parts[2], headers


def _header(headers: list, name: str) -> str | None:
    name = name.lower()
    for key, value in headers:
        if key.lower() == name:
            return value
    return None


def _read_chunked(wire: _Wire) -> tuple:
    body = bytearray()
    while True:
        size_line = wire.readline().decode("latin-1").split(";", 1)[0].strip()
        size = int(size_line, 16)
        if size == 0:
            break
        body += wire.read(size)
        wire.readline()
    trailers = []
    while True:
        field = wire.readline()
        if field in (b"\r\n", b"\n"):
            break
        name, _, value = field.decode("latin-1").rstrip("\r\n").partition(":")
        trailers.append((name, value.strip(" \t")))
    return bytes(body), trailers


def _reason(status: int, given: str | None) -> str:
    if given is not None:
        return given
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Status"


def _gzip_pieces(pieces: Iterable[bytes]) -> Iterator[bytes]:
    compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
    for piece in pieces:
        out = compressor.compress(piece)
        if out:
            yield out
    yield compressor.flush()


# ---------------------------------------------------------------------------
# The server


class _Connection:
    def __init__(self, number: int, sock, port: int):
        self.number = number
        self.sock = sock
        self.port = port
        self.sni = None
        self.alpn = None
        self.closed = False


class Server:
    """An HTTPS stand-in on 127.0.0.1 (ephemeral port unless `port` given).

    cert: one of CERT_VARIANTS, or "stall" for a listener that accepts TCP
    connections and never answers the TLS handshake. http2: offer h2 by ALPN
    (besides http/1.1). no_delay: send small writes at once (TCP_NODELAY), so
    that an answer never waits for the client's delayed acknowledgement (some
    40 ms, which would dwarf a client's own time when measuring it)."""

    def __init__(self, pki: Pki, cert: str = "good", http2: bool = False, port: int = 0,
                 no_delay: bool = False):
        if cert not in LISTENER_VARIANTS:
            raise ValueError("unknown variant %r" % cert)
        if http2 and not HAVE_H2:
            raise RuntimeError("HTTP/2 needs the h2 package")
        self.pki = pki
        self.cert = cert
        self.http2 = http2
        self.no_delay = no_delay
        self.ca_file = str(pki.ca_file)
        self.defaults = True  # unrouted requests get default_answer()
        self._requested_port = port
        self.port = 0
        self._routes: list = []
        self._requests: list = []
        self.tls_errors: list = []  # failed handshakes: (connection, message)
        self.connections = 0  # TCP connections accepted so far
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._stop = threading.Event()
        self._threads: list = []
        self._open: set = set()
        self._listener = None
        self._wake = None
        self._context = None if cert == "stall" else self._make_context()

    # -- life cycle ---------------------------------------------------------

    def _make_context(self) -> ssl.SSLContext:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(self.pki.certs[self.cert]), str(self.pki.key_file))
        context.set_alpn_protocols(["h2", "http/1.1"] if self.http2 else ["http/1.1"])

        def remember_name(sslsock, name, _context):
            sslsock.standin_sni = name

        context.sni_callback = remember_name
        return context

    def start(self) -> "Server":
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self._requested_port))
        listener.listen(128)
        self._listener = listener
        self.port = listener.getsockname()[1]
        self._wake = socket.socketpair()
        self._accept_thread = threading.Thread(
            target=self._accept_loop, name="standin-accept", daemon=True)
        self._accept_thread.start()
        with _LIVE_LOCK:
            _LIVE_PORTS.add(self.port)
        return self

    def stop(self) -> None:
        """Stops listening, ends every connection and joins every thread."""
        if self._stop.is_set():
            return
        self._stop.set()
        with _LIVE_LOCK:
            _LIVE_PORTS.discard(self.port)
        if self._wake:
            self._wake[1].send(b"x")
            self._accept_thread.join(10)
        with self._lock:
            sockets = list(self._open)
            threads = list(self._threads)
        for sock in sockets:
            _shutdown_raw(sock)
        for thread in threads:
            thread.join(10)
        for sock in sockets:
            try:
                sock.close()
            except OSError:
                pass
        if self._listener:
            self._listener.close()
        if self._wake:
            for end in self._wake:
                end.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # -- programming --------------------------------------------------------

    @property
    def base_url(self) -> str:
        return "https://localhost:%d" % self.port

    def url(self, path: str = "/", host: str = "localhost") -> str:
        """https://HOST:PORT/PATH on this server (e.g. host="a.localhost")."""
        return "https://%s:%d%s" % (host, self.port, path)

    def env(self, host: str = "localhost", **extra) -> dict:
        """Environment for the client: base address and trusted CA."""
        environment = {
            "NOMIRA_BASE_URL": "https://%s:%d" % (host, self.port),
            "SSL_CERT_FILE": self.ca_file,
        }
        environment.update(extra)
        return environment

    def route(self, method: str | None, path: str, *responses, host: str | None = None) -> Route:
        """Programs the answers to METHOD PATH (method None or "*" for any; the
        path matches without the query unless it has one itself). `host`
        restricts the route to requests whose Host, without port, is this
        name. A later route for the same key replaces the earlier one; routes
        for a host win over routes without one."""
        method = "*" if method in (None, "*") else method.upper()
        host = host.lower() if host else None
        new = Route(method, path, host, [as_response(r) for r in responses])
        with self._lock:
            self._routes = [
                r for r in self._routes
                if (r.method, r.path, r.host) != (method, path, host)
            ] + [new]
        return new

    def reset(self) -> None:
        """Forgets routes and recordings; default answers on again."""
        with self._lock:
            self._routes = []
            self._requests = []
            self.tls_errors = []
        self.defaults = True

    @property
    def requests(self) -> list:
        with self._lock:
            return list(self._requests)

    @property
    def last_request(self) -> Request | None:
        with self._lock:
            return self._requests[-1] if self._requests else None

    def header(self, name: str) -> str | None:
        """header(name) of the last request."""
        last = self.last_request
        return last.header(name) if last else None

    def headers_named(self, name: str) -> list:
        last = self.last_request
        return last.headers_named(name) if last else []

    def wait_for_requests(self, count: int, timeout: float = 5.0) -> list:
        """Waits until at least `count` requests are recorded."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while len(self._requests) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._changed.wait(left)
            return list(self._requests)

    # -- serving ------------------------------------------------------------

    def _accept_loop(self) -> None:
        while not self._stop.is_set():
            readable, _, _ = select.select([self._listener, self._wake[0]], [], [])
            if self._stop.is_set() or self._wake[0] in readable:
                return
            try:
                sock, _ = self._listener.accept()
                if self.no_delay:
                    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            except OSError:
                continue
            with self._lock:
                self.connections += 1
                number = self.connections
                self._threads = [t for t in self._threads if t.is_alive()]
                if self._context is not None:
                    sock = self._context.wrap_socket(
                        sock, server_side=True, do_handshake_on_connect=False)
                self._open.add(sock)
            conn = _Connection(number, sock, self.port)
            thread = threading.Thread(target=self._serve_connection, args=(conn,),
                                      name="standin-conn", daemon=True)
            with self._lock:
                self._threads.append(thread)
            thread.start()

    def _serve_connection(self, conn: _Connection) -> None:
        try:
            if self._context is None:  # "stall": never start TLS
                self._stop.wait()
                return
            conn.sock.settimeout(10)
            try:
                conn.sock.do_handshake()
            except (OSError, ssl.SSLError) as error:
                with self._lock:
                    self.tls_errors.append((conn.number, str(error)))
                conn.closed = True
                conn.sock.close()
                return
            conn.sock.settimeout(None)
            conn.sni = getattr(conn.sock, "standin_sni", None)
            conn.alpn = conn.sock.selected_alpn_protocol()
            if conn.alpn == "h2":
                _H2Session(self, conn).run()
            else:
                self._serve_h1(conn)
        except (_Closed, _Stopped):
            pass
        finally:
            self._close(conn, "close")
            with self._lock:
                self._open.discard(conn.sock)

    def _close(self, conn: _Connection, how: str) -> None:
        if conn.closed:
            return
        conn.closed = True
        sock = conn.sock
        try:
            if how == "reset":
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            elif how == "close" and isinstance(sock, ssl.SSLSocket) and not self._stop.is_set():
                sock.settimeout(0.5)
                try:
                    sock.unwrap().close()
                except (OSError, ssl.SSLError, ValueError):
                    pass
        except OSError:
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def _finish(self, conn: _Connection, then: str) -> None:
        if then == "hang":
            self._stop.wait()
            raise _Stopped()
        self._close(conn, then)

    def _wait(self, seconds: float) -> None:
        if seconds and self._stop.wait(seconds):
            raise _Stopped()

    def _record(self, request: Request) -> None:
        with self._changed:
            self._requests.append(request)
            self._changed.notify_all()

    def _select(self, request: Request):
        """Picks the answer for a request whose head is known: a Response, or
        a callable to call with the complete request. Returns (route, item)."""
        with self._lock:
            candidates = [r for r in self._routes if r.matches(request)]
            if candidates:
                candidates.sort(key=lambda r: (r.host is None, r.method == "*"))
                chosen = candidates[0]
                return chosen, chosen.take()
            return None, (default_answer if self.defaults else (lambda _r: not_found()))

    def _resolve(self, route, item, request: Request) -> Response:
        if route is not None:
            with self._lock:
                route.requests.append(request)
        while callable(item) and not isinstance(item, Response):
            item = as_response(item(request))
        return item

    # -- HTTP/1.1 -----------------------------------------------------------

    def _serve_h1(self, conn: _Connection) -> None:
        wire = _Wire(conn.sock)
        while not self._stop.is_set():
            try:
                head = _read_head(wire)
            except _Closed:
                return
            if head is None:
                wire.send(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 12\r\n"
                          b"Connection: close\r\n\r\nbad request\n")
                return
            method, target, version, headers = head
            request = Request(
                port=self.port, sni=conn.sni, host=_header(headers, "Host"),
                method=method, path=target, version=version, headers=headers,
                body=b"", chunked=False, connection=conn.number, alpn=conn.alpn)
            route, item = self._select(request)
            expect = (_header(headers, "Expect") or "").lower() == "100-continue"
            if expect and version == "HTTP/1.1" and (
                    not isinstance(item, Response) or item.expect_continue):
                wire.send(b"HTTP/1.1 100 Continue\r\n\r\n")
            encoding = (_header(headers, "Transfer-Encoding") or "").lower()
            if encoding.split(",")[-1].strip() == "chunked":
                request.body, request.trailers = _read_chunked(wire)
                request.chunked = True
            else:
                length = _header(headers, "Content-Length")
                if length is not None and length.strip().isdigit():
                    request.body = wire.read(int(length))
            self._record(request)
            reply = self._resolve(route, item, request)
            keep = self._answer_h1(conn, wire, request, reply)
            connection = (_header(headers, "Connection") or "").lower()
            if not keep or "close" in connection or version == "HTTP/1.0":
                self._close(conn, "close")
                return

    def _body(self, reply: Response, request: Request) -> tuple:
        """(pieces, length or None, headers to add)."""
        added = []
        body = reply.body
        no_body = request.method == "HEAD" or reply.status in (204, 304) or reply.status < 200
        if isinstance(body, (bytes, bytearray)):
            if reply.body_size is not None and reply.body_size != len(body):
                stream = repeat_stream(bytes(body), reply.body_size) if body else Stream(list, 0)
                pieces, length = iter(stream), reply.body_size
            else:
                pieces, length = iter([bytes(body)]), len(body)
        elif isinstance(body, Stream):
            pieces, length = iter(body), body.size if reply.body_size is None else reply.body_size
        elif callable(body):
            pieces, length = iter(body()), reply.body_size
        else:
            pieces, length = iter(body), reply.body_size
        if reply.gzip:
            added.append(("Content-Encoding", "gzip"))
            if isinstance(body, (bytes, bytearray)) and reply.body_size is None:
                compressed = _gzip.compress(bytes(body), mtime=0)
                pieces, length = iter([compressed]), len(compressed)
            else:
                pieces, length = _gzip_pieces(pieces), None
        if no_body:
            pieces = iter(())
        return pieces, length, added

    def _pieces(self, reply: Response, pieces: Iterator[bytes]) -> Iterator[bytes]:
        """Applies delay_body and trickle."""
        self._wait(reply.delay_body)
        if not reply.trickle:
            yield from pieces
            return
        size, interval = reply.trickle
        for piece in pieces:
            for start in range(0, len(piece), size):
                self._wait(interval)
                yield piece[start:start + size]

    def _answer_h1(self, conn, wire: _Wire, request: Request, reply: Response) -> bool:
        """Sends the answer; True to keep the connection for another request."""
        if reply.silent:
            self._finish(conn, "hang")
        if reply.raw is not None:
            self._wait(reply.delay_headers)
            wire.send(reply.raw)
            self._finish(conn, reply.then or "close")
            return False
        for item in reply.informational:
            code, extra = (item, []) if isinstance(item, int) else item
            if code == 103 and not extra:
                extra = [("Link", "</styles.css>; rel=preload; as=style")]
            lines = ["HTTP/1.1 %d %s" % (code, _reason(code, None))]
            lines += ["%s: %s" % pair for pair in extra]
            wire.send(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        self._wait(reply.delay_headers)
        pieces, length, added = self._body(reply, request)
        headers = list(reply.headers) + added
        framed = reply._has_header("content-length") or reply._has_header("transfer-encoding")
        chunked = False
        if reply.content_length is not None:
            headers.append(("Content-Length", str(reply.content_length)))
        elif not framed and reply.status >= 200 and reply.status not in (204, 304):
            if length is None or reply.chunked:
                headers.append(("Transfer-Encoding", "chunked"))
                chunked = True
            else:
                headers.append(("Content-Length", str(length)))
        elif framed and reply.chunked:
            chunked = True
        if not reply.keep_alive:
            headers.append(("Connection", "close"))
        lines = ["HTTP/1.1 %d %s" % (reply.status, _reason(reply.status, reply.reason))]
        lines += ["%s: %s" % pair for pair in headers]
        wire.send(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        sent = 0
        for piece in self._pieces(reply, pieces):
            if not piece:
                continue
            sent += len(piece)
            wire.send(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece)
        if chunked and request.method != "HEAD":
            wire.send(b"0\r\n\r\n")
        then = reply.then
        if then is None and reply.content_length is not None and reply.content_length != sent \
                and request.method != "HEAD":
            then = "close"  # the declared length is a lie: end the connection
        if then is not None:
            self._finish(conn, then)
            return False
        return reply.keep_alive


# ---------------------------------------------------------------------------
# HTTP/2

_HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"}


class _H2Session:
    """One HTTP/2 connection; streams are answered one after another."""

    def __init__(self, server: Server, conn: _Connection):
        self.server = server
        self.conn = conn
        self.wire = _Wire(conn.sock)
        self.h2 = h2.connection.H2Connection(config=h2.config.H2Configuration(
            client_side=False, header_encoding=None, validate_outbound_headers=False,
            normalize_inbound_headers=False))
        self.streams: dict = {}  # stream id -> {"headers": [...], "body": bytearray}
        self.ready: list = []  # ids of complete requests, in order
        self.reset_streams: set = set()
        self.terminated = False

    def flush(self) -> None:
        data = self.h2.data_to_send()
        if data:
            self.wire.send(data)

    def pump(self) -> None:
        """Reads once from the socket and handles what arrived."""
        self.wire.fill()
        data = bytes(self.wire.buf)
        self.wire.buf.clear()
        try:
            events = self.h2.receive_data(data)
        except h2.exceptions.ProtocolError as error:
            self.flush()
            raise _Closed(str(error))
        for event in events:
            if isinstance(event, h2.events.RequestReceived):
                self.streams[event.stream_id] = {"headers": event.headers, "body": bytearray()}
            elif isinstance(event, h2.events.DataReceived):
                stream = self.streams.get(event.stream_id)
                if stream is not None:
                    stream["body"] += event.data
                self.h2.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            elif isinstance(event, h2.events.StreamEnded):
                if event.stream_id in self.streams:
                    self.ready.append(event.stream_id)
            elif isinstance(event, h2.events.StreamReset):
                self.reset_streams.add(event.stream_id)
            elif isinstance(event, h2.events.ConnectionTerminated):
                self.terminated = True
        self.flush()

    def run(self) -> None:
        self.h2.initiate_connection()
        self.flush()
        while not self.server._stop.is_set():
            if self.ready:
                stream_id = self.ready.pop(0)
                try:
                    self.answer(stream_id, self.streams.pop(stream_id))
                except h2.exceptions.StreamClosedError:
                    pass  # the client gave up on this stream
                except h2.exceptions.ProtocolError as error:
                    raise _Closed(str(error))
                continue
            if self.terminated:
                return
            self.pump()

    def answer(self, stream_id: int, stream: dict) -> None:
        server = self.server
        pseudo = {}
        headers = []
        for name, value in stream["headers"]:
            name, value = name.decode("latin-1"), value.decode("latin-1")
            if name.startswith(":"):
                pseudo[name] = value
            else:
                headers.append((name, value))
        request = Request(
            port=server.port, sni=self.conn.sni,
            host=pseudo.get(":authority", _header(headers, "host")),
            method=pseudo.get(":method", ""), path=pseudo.get(":path", ""),
            version="HTTP/2", headers=headers, body=bytes(stream["body"]),
            chunked=False, connection=self.conn.number, alpn="h2")
        route, item = server._select(request)
        server._record(request)
        reply = server._resolve(route, item, request)
        if reply.silent:
            server._finish(self.conn, "hang")
        if reply.raw is not None:
            server._wait(reply.delay_headers)
            self.wire.send(reply.raw)
            server._finish(self.conn, reply.then or "close")
            raise _Closed("raw answer sent")
        for item in reply.informational:
            code, extra = (item, []) if isinstance(item, int) else item
            if code == 103 and not extra:
                extra = [("link", "</styles.css>; rel=preload; as=style")]
            self.h2.send_headers(stream_id, [(":status", str(code))] + [
                (k.lower(), v) for k, v in extra])
            self.flush()
        server._wait(reply.delay_headers)
        pieces, length, added = server._body(reply, request)
        out = [(":status", str(reply.status))]
        out += [(k.lower(), v) for k, v in list(reply.headers) + added
                if k.lower() not in _HOP_BY_HOP]
        if reply.content_length is not None:
            out.append(("content-length", str(reply.content_length)))
        elif (length is not None and not reply._has_header("content-length")
              and reply.status >= 200 and reply.status not in (204, 304)):
            out.append(("content-length", str(length)))
        bodyless = request.method == "HEAD" or reply.status in (204, 304)
        self.h2.send_headers(stream_id, out, end_stream=bodyless)
        self.flush()
        sent = 0
        if not bodyless:
            for piece in server._pieces(reply, pieces):
                self.send_data(stream_id, piece)
                sent += len(piece)
        then = reply.then
        if then is None and reply.content_length is not None and reply.content_length != sent \
                and not bodyless:
            then = "close"
        if then is not None:
            server._finish(self.conn, then)
            raise _Closed("connection ended after the answer")
        if not bodyless and stream_id not in self.reset_streams:
            self.h2.end_stream(stream_id)
            self.flush()
        if not reply.keep_alive:
            self.h2.close_connection()
            self.flush()
            raise _Closed("connection ended after the answer")

    def send_data(self, stream_id: int, data: bytes) -> None:
        view = memoryview(data)
        while view:
            if stream_id in self.reset_streams:
                return
            try:
                window = self.h2.local_flow_control_window(stream_id)
            except h2.exceptions.StreamClosedError:
                return
            if window <= 0:
                self.pump()
                continue
            size = min(window, len(view), self.h2.max_outbound_frame_size)
            self.h2.send_data(stream_id, bytes(view[:size]))
            view = view[size:]
            self.flush()


# ---------------------------------------------------------------------------
# CONNECT proxy


@dataclasses.dataclass
class ProxyRequest:
    method: str
    target: str  # e.g. "api.nomira.test:4433"
    version: str
    headers: list
    answer: int = 0  # status the proxy gave

    def header(self, name: str) -> str | None:
        return _header(self.headers, name)

    def headers_named(self, name: str) -> list:
        return [v for k, v in self.headers if k.lower() == name.lower()]


PROXY_MODES = ("ok", "407", "502", "auth")


class Proxy:
    """A plain-HTTP proxy on 127.0.0.1 that only knows CONNECT.

    mode "ok": tunnel to 127.0.0.1 whatever the host: to the target's port
    when a listener of this process runs on it, else to `default_port`.
    mode "407": answer 407 with Proxy-Authenticate. mode "502": answer 502 and
    close. mode "auth": like "ok" when Proxy-Authorization equals
    `credentials`, else like "407". Other methods get 405."""

    def __init__(self, default_port: int, mode: str = "ok", credentials: str | None = None):
        self.default_port = default_port
        self.mode = mode
        self.credentials = credentials
        self.port = 0
        self._requests: list = []
        self.tunnels = 0  # tunnels opened
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._threads: list = []
        self._open: set = set()
        self._listener = None
        self._wake = None

    @property
    def url(self) -> str:
        return "http://127.0.0.1:%d" % self.port

    @property
    def requests(self) -> list:
        with self._lock:
            return list(self._requests)

    @property
    def last_request(self) -> ProxyRequest | None:
        with self._lock:
            return self._requests[-1] if self._requests else None

    def start(self) -> "Proxy":
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        self._listener = listener
        self.port = listener.getsockname()[1]
        self._wake = socket.socketpair()
        self._accept_thread = threading.Thread(
            target=self._accept_loop, name="standin-proxy", daemon=True)
        self._accept_thread.start()
        return self

    def stop(self) -> None:
        if self._stop.is_set():
            return
        self._stop.set()
        if self._wake:
            self._wake[1].send(b"x")
            self._accept_thread.join(10)
        with self._lock:
            sockets = list(self._open)
            threads = list(self._threads)
        for sock in sockets:
            _shutdown_raw(sock)
        for thread in threads:
            thread.join(10)
        for sock in sockets:
            try:
                sock.close()
            except OSError:
                pass
        if self._listener:
            self._listener.close()
        if self._wake:
            for end in self._wake:
                end.close()

    def _accept_loop(self) -> None:
        while not self._stop.is_set():
            readable, _, _ = select.select([self._listener, self._wake[0]], [], [])
            if self._stop.is_set() or self._wake[0] in readable:
                return
            try:
                sock, _ = self._listener.accept()
            except OSError:
                continue
            thread = threading.Thread(target=self._serve, args=(sock,), daemon=True)
            with self._lock:
                self._open.add(sock)
                self._threads = [t for t in self._threads if t.is_alive()]
                self._threads.append(thread)
            thread.start()

    def _serve(self, sock) -> None:
        upstream = None
        try:
            wire = _Wire(sock)
            while not self._stop.is_set():
                head = _read_head(wire)
                if head is None:
                    wire.send(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                              b"Connection: close\r\n\r\n")
                    return
                method, target, version, headers = head
                record = ProxyRequest(method, target, version, headers)
                with self._lock:
                    self._requests.append(record)
                length = _header(headers, "Content-Length")
                if length and length.strip().isdigit():
                    wire.read(int(length))
                mode = self.mode
                if mode == "auth":
                    given = _header(headers, "Proxy-Authorization")
                    mode = "ok" if given is not None and given == self.credentials else "407"
                if method.upper() != "CONNECT":
                    record.answer = 405
                    self._say(wire, 405, [("Allow", "CONNECT")], b"only CONNECT\n")
                    continue
                if mode == "407":
                    record.answer = 407
                    self._say(wire, 407, [
                        ("Proxy-Authenticate", 'Basic realm="stand-in proxy"')],
                        b"proxy authentication required\n")
                    continue
                port = self._upstream_port(target)
                if mode == "ok" and port is not None:
                    try:
                        upstream = socket.create_connection(("127.0.0.1", port), timeout=5)
                        upstream.settimeout(None)
                    except OSError:
                        upstream = None
                if upstream is None:
                    record.answer = 502
                    self._say(wire, 502, [("Connection", "close")], b"bad gateway\n")
                    return
                with self._lock:
                    self._open.add(upstream)
                    self.tunnels += 1
                record.answer = 200
                wire.send(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if wire.buf:
                    upstream.sendall(bytes(wire.buf))
                    wire.buf.clear()
                self._pump(sock, upstream)
                return
        except (_Closed, OSError, ValueError):
            pass
        finally:
            for end in (sock, upstream):
                if end is not None:
                    with self._lock:
                        self._open.discard(end)
                    try:
                        end.close()
                    except OSError:
                        pass

    def _upstream_port(self, target: str) -> int | None:
        _, _, port = target.rpartition(":")
        if not port.isdigit():
            return self.default_port
        return int(port) if int(port) in live_ports() else self.default_port

    @staticmethod
    def _say(wire: _Wire, status: int, headers: list, body: bytes) -> None:
        lines = ["HTTP/1.1 %d %s" % (status, _reason(status, None))]
        lines += ["%s: %s" % pair for pair in headers]
        lines += ["Content-Type: text/plain", "Content-Length: %d" % len(body)]
        wire.send(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)

    def _pump(self, a, b) -> None:
        peers = {a: b, b: a}
        open_ends = {a, b}
        while open_ends and not self._stop.is_set():
            readable, _, _ = select.select(list(open_ends), [], [])
            for end in readable:
                try:
                    data = end.recv(256 * 1024)
                except OSError:
                    data = b""
                if data:
                    try:
                        peers[end].sendall(data)
                    except OSError:
                        return
                else:
                    open_ends.discard(end)
                    try:
                        peers[end].shutdown(socket.SHUT_WR)
                    except OSError:
                        pass


# ---------------------------------------------------------------------------
# Command line


def _serve_command(arguments) -> int:
    state = Path(arguments.state_dir)
    state.mkdir(parents=True, exist_ok=True)
    stop = threading.Event()

    def on_signal(_number, _frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    with tempfile.TemporaryDirectory(prefix="standin-pki-") as scratch:
        pki = make_pki(scratch)
        shutil.copyfile(pki.ca_file, state / "ca.pem")
        server = Server(pki, http2=arguments.http2, port=arguments.port).start()
        try:
            temporary = state / "port.tmp"
            temporary.write_text("%d\n" % server.port)
            os.replace(temporary, state / "port")
            print("serving on %s" % server.base_url, flush=True)
            while not stop.wait(0.2):
                pass
        finally:
            server.stop()
    return 0


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Stand-in HTTPS service for tests.")
    commands = parser.add_subparsers(dest="command", required=True)
    serve = commands.add_parser("serve", help="serve the default answers until stopped")
    serve.add_argument("--state-dir", required=True,
                       help="directory for ca.pem and port (written once listening)")
    serve.add_argument("--port", type=int, default=0, help="port (default: any free one)")
    serve.add_argument("--http2", action="store_true", help="offer HTTP/2 by ALPN")
    arguments = parser.parse_args(argv)
    return _serve_command(arguments)


if __name__ == "__main__":
    sys.exit(main())
