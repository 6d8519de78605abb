"""The stand-in's command line, for the demonstration and scripts:

    python3 tests/e2e/standin serve --state-dir DIR [--port PORT] [--http2]

writes DIR/ca.pem and, once listening, DIR/port; serves the default answers
until SIGTERM or SIGINT."""

from __future__ import annotations

import argparse
import os
import shutil
import signal
import tempfile
import threading
from pathlib import Path

from .certificates import make_pki
from .server import Server


def serve(state_dir, configure=None, on_ready=None, **server_options) -> None:
    """Serves until SIGTERM or SIGINT: writes STATE_DIR/ca.pem, starts a
    Server(pki, **server_options), lets configure(server) program it, then
    publishes STATE_DIR/port (atomically) and calls on_ready(server)."""
    state = Path(state_dir)
    state.mkdir(parents=True, exist_ok=True)
    stop = threading.Event()

    def on_signal(_number, _frame):
        stop.set()

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    with tempfile.TemporaryDirectory(prefix="standin-pki-") as scratch:
        pki = make_pki(scratch)
        shutil.copyfile(pki.ca_file, state / "ca.pem")
        server = Server(pki, **server_options).start()
        try:
            if configure:
                configure(server)
            temporary = state / "port.tmp"
            temporary.write_text("%d\n" % server.port)
            os.replace(temporary, state / "port")
            if on_ready:
                on_ready(server)
            while not stop.wait(0.2):
                pass
        finally:
            server.stop()


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description="Stand-in HTTPS service for tests.")
    commands = parser.add_subparsers(dest="command", required=True)
    command = commands.add_parser("serve", help="serve the default answers until stopped")
    command.add_argument("--state-dir", required=True,
                       help="directory for ca.pem and port (written once listening)")
    command.add_argument("--port", type=int, default=0, help="port (default: any free one)")
    command.add_argument("--http2", action="store_true", help="offer HTTP/2 by ALPN")
    arguments = parser.parse_args(argv)
    serve(arguments.state_dir, http2=arguments.http2, port=arguments.port,
          on_ready=lambda server: print("serving on %s" % server.base_url, flush=True))
    return 0
