"""HTTP/2: the front end that serves one connection's streams, one after
another, through the same answer model as HTTP/1.1."""

from __future__ import annotations

try:  # HTTP/2 is optional: only servers started with http2=True need it.
    import h2.config
    import h2.connection
    import h2.events
    import h2.exceptions

    HAVE_H2 = True
except ImportError:  # pragma: no cover - depends on the machine
    HAVE_H2 = False

from .http1 import header_value
from .listener import Closed, Wire
from .service import Request, body_pieces, paced

_HOP_BY_HOP = {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"}


class Http2Session:
    """One HTTP/2 connection; streams are answered one after another."""

    def __init__(self, server, conn):
        self.server = server
        self.conn = conn
        self.wire = Wire(conn.sock)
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
            raise Closed(str(error))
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
        while not self.server.stopping:
            if self.ready:
                stream_id = self.ready.pop(0)
                try:
                    self.answer(stream_id, self.streams.pop(stream_id))
                except h2.exceptions.StreamClosedError:
                    pass  # the client gave up on this stream
                except h2.exceptions.ProtocolError as error:
                    raise Closed(str(error))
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
            host=pseudo.get(":authority", header_value(headers, "host")),
            method=pseudo.get(":method", ""), path=pseudo.get(":path", ""),
            version="HTTP/2", headers=headers, body=bytes(stream["body"]),
            chunked=False, connection=self.conn.number, alpn="h2")
        route, item = server.select(request)
        server.record(request)
        reply = server.resolve(route, item, request)
        if reply.silent:
            server.finish(self.conn, "hang")
        if reply.raw is not None:
            server.wait(reply.delay_headers)
            self.wire.send(reply.raw)
            server.finish(self.conn, reply.then or "close")
            raise Closed("raw answer sent")
        for item in reply.informational:
            code, extra = (item, []) if isinstance(item, int) else item
            if code == 103 and not extra:
                extra = [("link", "</styles.css>; rel=preload; as=style")]
            self.h2.send_headers(stream_id, [(":status", str(code))] + [
                (k.lower(), v) for k, v in extra])
            self.flush()
        server.wait(reply.delay_headers)
        pieces, length, added = body_pieces(reply, request)
        out = [(":status", str(reply.status))]
        out += [(k.lower(), v) for k, v in list(reply.headers) + added
                if k.lower() not in _HOP_BY_HOP]
        if reply.content_length is not None:
            out.append(("content-length", str(reply.content_length)))
        elif (length is not None and not reply.has_header("content-length")
              and reply.status >= 200 and reply.status not in (204, 304)):
            out.append(("content-length", str(length)))
        bodyless = request.method == "HEAD" or reply.status in (204, 304)
        self.h2.send_headers(stream_id, out, end_stream=bodyless)
        self.flush()
        sent = 0
        if not bodyless:
            for piece in paced(reply, pieces, server.wait):
                self.send_data(stream_id, piece)
                sent += len(piece)
        then = reply.then
        if then is None and reply.content_length is not None and reply.content_length != sent \
                and not bodyless:
            then = "close"
        if then is not None:
            server.finish(self.conn, then)
            raise Closed("connection ended after the answer")
        if not bodyless and stream_id not in self.reset_streams:
            self.h2.end_stream(stream_id)
            self.flush()
        if not reply.keep_alive:
            self.h2.close_connection()
            self.flush()
            raise Closed("connection ended after the answer")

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
