"""The stand-in service for benchmarks: the default answers of the stand-in
package in tests/e2e/standin, sent without Nagle's delay, plus what measuring
needs and the tests do not.

    python3 bench/standin_bench.py --state-dir DIR [--origin-size BYTES] [--log FILE]

--origin-size   answer every country-of-origin query with a valid body of
                exactly BYTES bytes, streamed in pieces (never held whole)
--log           append each request received as one JSON line, so a run of
                the program and of curl can be compared byte for byte

Writes DIR/ca.pem and, once listening, DIR/port; serves until SIGTERM/SIGINT.
"""

import argparse
import json
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import standin  # noqa: E402
from standin.cli import serve  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state-dir", required=True)
    parser.add_argument("--origin-size", type=int, default=0)
    parser.add_argument("--log")
    arguments = parser.parse_args()

    log_lock = threading.Lock()

    def logged(answer):
        def handle(request):
            if arguments.log:
                line = json.dumps({
                    "method": request.method, "path": request.path,
                    "version": request.version, "alpn": request.alpn,
                    "headers": request.headers,
                    "body": request.body.decode("latin-1"),
                    "chunked": request.chunked,
                })
                with log_lock, open(arguments.log, "a") as out:
                    out.write(line + "\n")
            return answer(request)
        return handle

    def big_origin(request):
        if request.method != "POST":
            return standin.default_answer(request)
        return standin.Response(
            headers=[("Content-Type", "application/json")],
            body=standin.country_of_origin_stream(arguments.origin_size))

    def configure(server):
        for path in ("/v2/gender", "/v2/country-of-origin", "/v2/statistic"):
            answer = standin.default_answer
            if path == "/v2/country-of-origin" and arguments.origin_size:
                answer = big_origin
            server.route(None, path, logged(answer))

    serve(arguments.state_dir, configure=configure, no_delay=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
