"""The stand-in HTTPS server: TLS with the chosen certificate, routes and
recordings, and the connection handed to the HTTP/1.1 or HTTP/2 front end."""

from __future__ import annotations

import socket
import ssl
import struct

from .certificates import LISTENER_VARIANTS, Pki
from .http1 import Http1Session
from .http2 import HAVE_H2, Http2Session
from .listener import Closed, Listener, Stopped
from .service import Request, Response, Route, as_response, default_answer, not_found


class _Connection:
    def __init__(self, number: int, sock, port: int):
        self.number = number
        self.sock = sock
        self.port = port
        self.sni = None
        self.alpn = None
        self.closed = False


class Server(Listener):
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
        super().__init__(port)
        self.pki = pki
        self.cert = cert
        self.http2 = http2
        self.no_delay = no_delay
        self.ca_file = str(pki.ca_file)
        self.defaults = True  # unrouted requests get default_answer()
        self._routes: list = []
        self._requests: list = []
        self.connections = 0  # TCP connections accepted so far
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

    # -- serving ------------------------------------------------------------
    # close, finish, record, select and resolve are what the HTTP/1.1 and
    # HTTP/2 front ends call.

    def accepted(self, sock):
        if self.no_delay:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with self._lock:
            self.connections += 1
            number = self.connections
            if self._context is not None:
                sock = self._context.wrap_socket(
                    sock, server_side=True, do_handshake_on_connect=False)
            self._open.add(sock)
        conn = _Connection(number, sock, self.port)
        return lambda: self._serve_connection(conn)

    def _serve_connection(self, conn: _Connection) -> None:
        try:
            if self._context is None:  # "stall": never start TLS
                self._stop.wait()
                return
            conn.sock.settimeout(10)
            try:
                conn.sock.do_handshake()
            except (OSError, ssl.SSLError):
                conn.closed = True
                conn.sock.close()
                return
            conn.sock.settimeout(None)
            conn.sni = getattr(conn.sock, "standin_sni", None)
            conn.alpn = conn.sock.selected_alpn_protocol()
            if conn.alpn == "h2":
                Http2Session(self, conn).run()
            else:
                Http1Session(self, conn).run()
        except (Closed, Stopped):
            pass
        finally:
            self.close(conn, "close")
            self.untrack(conn.sock)

    def close(self, conn: _Connection, how: str) -> None:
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

    def finish(self, conn: _Connection, then: str) -> None:
        if then == "hang":
            self._stop.wait()
            raise Stopped()
        self.close(conn, then)

    def record(self, request: Request) -> None:
        with self._lock:
            self._requests.append(request)

    def select(self, request: Request):
        """Picks the answer for a request whose head is known: a Response, or
        a callable to call with the complete request. Returns (route, item)."""
        with self._lock:
            candidates = [r for r in self._routes if r.matches(request)]
            if candidates:
                candidates.sort(key=lambda r: (r.host is None, r.method == "*"))
                chosen = candidates[0]
                return chosen, chosen.take()
            return None, (default_answer if self.defaults else (lambda _r: not_found()))

    def resolve(self, route, item, request: Request) -> Response:
        if route is not None:
            with self._lock:
                route.requests.append(request)
        while callable(item) and not isinstance(item, Response):
            item = as_response(item(request))
        return item
