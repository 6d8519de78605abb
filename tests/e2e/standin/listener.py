"""What the server and the proxy share: a loopback listener with one thread
per connection, stopped as a whole, and buffered reading on a socket."""

from __future__ import annotations

import select
import socket
import ssl
import threading
from typing import Callable

LIVE_PORTS: set = set()
LIVE_LOCK = threading.Lock()


def live_ports() -> set:
    """Ports of every listener of this process that is running now."""
    with LIVE_LOCK:
        return set(LIVE_PORTS)


class Stopped(Exception):
    pass


class Closed(Exception):
    pass


def shutdown_raw(sock) -> None:
    """Wakes any thread blocked on `sock` (also a TLS socket), whatever its
    state, by shutting the TCP socket down underneath."""
    try:
        socket.socket.shutdown(sock, socket.SHUT_RDWR)
    except (OSError, ValueError):
        pass


class Wire:
    """Buffered reading and plain writing on a (TLS) socket."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = bytearray()

    def fill(self) -> None:
        try:
            data = self.sock.recv(256 * 1024)
        except (OSError, ssl.SSLError) as error:
            raise Closed(str(error))
        if not data:
            raise Closed("end of stream")
        self.buf += data

    def readline(self, limit: int = 64 * 1024) -> bytes:
        while True:
            index = self.buf.find(b"\n")
            if index >= 0:
                line = bytes(self.buf[: index + 1])
                del self.buf[: index + 1]
                return line
            if len(self.buf) > limit:
                raise Closed("line too long")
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
            raise Closed(str(error))


class Listener:
    """Listens on 127.0.0.1 and serves each accepted connection on a thread
    of its own; stop() ends every connection and joins every thread.

    Subclasses say what to do with a connection in accepted(sock), which
    returns the callable its thread runs."""

    backlog = 128
    # Whether its port counts among live_ports(), where the proxy tunnels.
    announced = True

    def __init__(self, port: int = 0):
        self.port = 0
        self._requested_port = port
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._threads: list = []
        self._open: set = set()
        self._listener = None
        self._wake = None

    @property
    def stopping(self) -> bool:
        return self._stop.is_set()

    def wait(self, seconds: float) -> None:
        """Sleeps, unless the listener stops first: then Stopped."""
        if seconds and self._stop.wait(seconds):
            raise Stopped()

    def start(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self._requested_port))
        listener.listen(self.backlog)
        self._listener = listener
        self.port = listener.getsockname()[1]
        self._wake = socket.socketpair()
        self._accept_thread = threading.Thread(
            target=self._accept_loop, name="standin-accept", daemon=True)
        self._accept_thread.start()
        if self.announced:
            with LIVE_LOCK:
                LIVE_PORTS.add(self.port)
        return self

    def stop(self) -> None:
        """Stops listening, ends every connection and joins every thread."""
        if self._stop.is_set():
            return
        self._stop.set()
        with LIVE_LOCK:
            LIVE_PORTS.discard(self.port)
        if self._wake:
            self._wake[1].send(b"x")
            self._accept_thread.join(10)
        with self._lock:
            sockets = list(self._open)
            threads = list(self._threads)
        for sock in sockets:
            shutdown_raw(sock)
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

    def track(self, sock) -> None:
        """Counts a socket among those stop() ends."""
        with self._lock:
            self._open.add(sock)

    def untrack(self, sock) -> None:
        with self._lock:
            self._open.discard(sock)

    def accepted(self, sock) -> Callable[[], None]:
        raise NotImplementedError

    def _accept_loop(self) -> None:
        while not self._stop.is_set():
            readable, _, _ = select.select([self._listener, self._wake[0]], [], [])
            if self._stop.is_set() or self._wake[0] in readable:
                return
            try:
                sock, _ = self._listener.accept()
            except OSError:
                continue
            serve = self.accepted(sock)
            thread = threading.Thread(target=serve, name="standin-conn", daemon=True)
            with self._lock:
                self._threads = [t for t in self._threads if t.is_alive()]
                self._threads.append(thread)
            thread.start()
