"""The programmable service: requests as recorded, programmed and default
answers, large bodies and routes, and the one answer model through which both
front ends (HTTP/1.1 and HTTP/2) send a body."""

from __future__ import annotations

import dataclasses
import gzip as _gzip
import http
import itertools
import json as _json
import zlib
from typing import Any, Callable, Iterable, Iterator

from .example_names import GUESSES as _EXAMPLE_GUESSES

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
    trickle             (piece_size, seconds): wait before every piece
    content_length      the Content-Length to declare, whatever the body
    raw                 send exactly these bytes instead of an answer
    then                after answering: None (keep the connection),
                        "close" (TLS close_notify, then close), "eof" (close
                        without close_notify), "reset" (TCP RST) or "hang"
                        (stay silent until the server stops)
    silent              answer nothing and hold the connection
    keep_alive          False adds Connection: close and closes afterwards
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
    trickle: tuple | None = None
    content_length: int | None = None
    raw: bytes | None = None
    then: str | None = None
    silent: bool = False
    keep_alive: bool = True

    def __post_init__(self):
        if isinstance(self.headers, dict):
            self.headers = list(self.headers.items())
        self.headers = [(str(k), str(v)) for k, v in self.headers]
        if self.then not in _THEN:
            raise ValueError("then must be one of %r" % (_THEN,))
        if self.json is not None:
            self.body = _json.dumps(self.json, separators=(",", ":")).encode()
            if not self.has_header("content-type"):
                self.headers.append(("Content-Type", "application/json"))
        if isinstance(self.body, str):
            self.body = self.body.encode()
        if isinstance(self.raw, str):
            self.raw = self.raw.encode()

    def has_header(self, name: str) -> bool:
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
    """(gender, probability): the example list's own figure for its names,
    else by the name's last letter."""
    if first in _EXAMPLE_GUESSES:
        gender, probability, _ = _EXAMPLE_GUESSES[first]
        return gender, probability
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
# Sending an answer


def reason_phrase(status: int, given: str | None) -> str:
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


def body_pieces(reply: Response, request: Request) -> tuple:
    """The answer's body as (pieces, length or None, headers to add), alike
    for both front ends."""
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

def paced(reply: Response, pieces: Iterator[bytes],
          wait: Callable[[float], None]) -> Iterator[bytes]:
    """The pieces as trickle sends them; `wait(seconds)` sleeps unless the
    listener stops."""
    if not reply.trickle:
        yield from pieces
        return
    size, interval = reply.trickle
    for piece in pieces:
        for start in range(0, len(piece), size):
            wait(interval)
            yield piece[start:start + size]
