"""HTTP/1.1: reading a request head and body off the wire, and the front end
that serves a connection request by request."""

from __future__ import annotations

from .listener import Closed, Wire
from .service import Request, Response, body_pieces, paced, reason_phrase


def read_head(wire: Wire):
    """Reads a request line and headers. Returns (method, target, version,
    headers) or None when the head is malformed. Closed at end of stream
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


def header_value(headers: list, name: str) -> str | None:
    name = name.lower()
    for key, value in headers:
        if key.lower() == name:
            return value
    return None


def read_chunked(wire: Wire) -> tuple:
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


class Http1Session:
    """One HTTP/1.1 connection of a server, kept alive while its answers allow."""

    def __init__(self, server, conn):
        self.server = server
        self.conn = conn
        self.wire = Wire(conn.sock)

    def run(self) -> None:
        conn, server, wire = self.conn, self.server, self.wire
        while not server.stopping:
            try:
                head = read_head(wire)
            except Closed:
                return
            if head is None:
                wire.send(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 12\r\n"
                          b"Connection: close\r\n\r\nbad request\n")
                return
            method, target, version, headers = head
            request = Request(
                port=server.port, sni=conn.sni, host=header_value(headers, "Host"),
                method=method, path=target, version=version, headers=headers,
                body=b"", chunked=False, connection=conn.number, alpn=conn.alpn)
            route, item = server.select(request)
            encoding = (header_value(headers, "Transfer-Encoding") or "").lower()
            if encoding.split(",")[-1].strip() == "chunked":
                request.body, request.trailers = read_chunked(wire)
                request.chunked = True
            else:
                length = header_value(headers, "Content-Length")
                if length is not None and length.strip().isdigit():
                    request.body = wire.read(int(length))
            server.record(request)
            reply = server.resolve(route, item, request)
            keep = self.answer(request, reply)
            connection = (header_value(headers, "Connection") or "").lower()
            if not keep or "close" in connection or version == "HTTP/1.0":
                server.close(conn, "close")
                return

    def answer(self, request: Request, reply: Response) -> bool:
        """Sends the answer; True to keep the connection for another request."""
        conn, server, wire = self.conn, self.server, self.wire
        if reply.silent:
            server.finish(conn, "hang")
        if reply.raw is not None:
            server.wait(reply.delay_headers)
            wire.send(reply.raw)
            server.finish(conn, reply.then or "close")
            return False
        for item in reply.informational:
            code, extra = (item, []) if isinstance(item, int) else item
            if code == 103 and not extra:
                extra = [("Link", "</styles.css>; rel=preload; as=style")]
            lines = ["HTTP/1.1 %d %s" % (code, reason_phrase(code, None))]
            lines += ["%s: %s" % pair for pair in extra]
            wire.send(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        server.wait(reply.delay_headers)
        pieces, length, added = body_pieces(reply, request)
        headers = list(reply.headers) + added
        framed = reply.has_header("content-length") or reply.has_header("transfer-encoding")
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
        lines = ["HTTP/1.1 %d %s" % (reply.status, reason_phrase(reply.status, reply.reason))]
        lines += ["%s: %s" % pair for pair in headers]
        wire.send(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        sent = 0
        for piece in paced(reply, pieces, server.wait):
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
            server.finish(conn, then)
            return False
        return reply.keep_alive
