"""A plain-HTTP proxy on loopback that knows only CONNECT, tunnelling to the
stand-in's listeners."""

from __future__ import annotations

import dataclasses
import select
import socket

from .http1 import header_value, read_head
from .listener import Closed, Listener, Wire, live_ports
from .service import reason_phrase


@dataclasses.dataclass
class ProxyRequest:
    method: str
    target: str  # e.g. "api.nomira.test:4433"
    version: str
    headers: list
    answer: int = 0  # status the proxy gave

    def header(self, name: str) -> str | None:
        return header_value(self.headers, name)

    def headers_named(self, name: str) -> list:
        return [v for k, v in self.headers if k.lower() == name.lower()]


PROXY_MODES = ("ok", "407", "502", "auth", "windows-auth")

# What a company proxy in a Windows domain offers: Kerberos or NTLM first.
WINDOWS_CHALLENGES = [("Proxy-Authenticate", "Negotiate"), ("Proxy-Authenticate", "NTLM"),
                      ("Proxy-Authenticate", 'Basic realm="stand-in proxy"')]


class Proxy(Listener):
    """A plain-HTTP proxy on 127.0.0.1 that only knows CONNECT.

    mode "ok": tunnel to 127.0.0.1 whatever the host: to the target's port
    when a listener of this process runs on it, else to `default_port`.
    mode "407": answer 407 with Proxy-Authenticate. mode "502": answer 502 and
    close. mode "auth": like "ok" when Proxy-Authorization equals
    `credentials`, else like "407". mode "windows-auth": answer 407 offering
    Negotiate, NTLM and Basic, whatever the request carries (it never
    completes a handshake: the requests show what the client offered).
    Other methods get 405."""

    backlog = 64
    announced = False  # never a tunnel's end

    def __init__(self, default_port: int, mode: str = "ok", credentials: str | None = None):
        super().__init__()
        self.default_port = default_port
        self.mode = mode
        self.credentials = credentials
        self._requests: list = []
        self.tunnels = 0  # tunnels opened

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

    def accepted(self, sock):
        self.track(sock)
        return lambda: self._serve(sock)

    def _serve(self, sock) -> None:
        upstream = None
        try:
            wire = Wire(sock)
            while not self._stop.is_set():
                head = read_head(wire)
                if head is None:
                    wire.send(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n"
                              b"Connection: close\r\n\r\n")
                    return
                method, target, version, headers = head
                record = ProxyRequest(method, target, version, headers)
                with self._lock:
                    self._requests.append(record)
                length = header_value(headers, "Content-Length")
                if length and length.strip().isdigit():
                    wire.read(int(length))
                mode = self.mode
                if mode == "auth":
                    given = header_value(headers, "Proxy-Authorization")
                    mode = "ok" if given is not None and given == self.credentials else "407"
                if method.upper() != "CONNECT":
                    record.answer = 405
                    self._say(wire, 405, [("Allow", "CONNECT")], b"only CONNECT\n")
                    continue
                if mode == "windows-auth":
                    record.answer = 407
                    self._say(wire, 407, WINDOWS_CHALLENGES, b"proxy authentication required\n")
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
                self.track(upstream)
                with self._lock:
                    self.tunnels += 1
                record.answer = 200
                wire.send(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if wire.buf:
                    upstream.sendall(bytes(wire.buf))
                    wire.buf.clear()
                self._pump(sock, upstream)
                return
        except (Closed, OSError, ValueError):
            pass
        finally:
            for end in (sock, upstream):
                if end is not None:
                    self.untrack(end)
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
    def _say(wire: Wire, status: int, headers: list, body: bytes) -> None:
        lines = ["HTTP/1.1 %d %s" % (status, reason_phrase(status, None))]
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
