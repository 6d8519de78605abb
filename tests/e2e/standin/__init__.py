"""A programmable stand-in for the web service, for the black-box suite.

It serves HTTPS on 127.0.0.1 with certificates from a throwaway CA made at
start, answers HTTP/1.1 (and HTTP/2 when asked) with either programmed or
default answers, records every request exactly, and can misbehave on purpose
(delays, slow bodies, truncation, resets, raw bytes, silence). A small CONNECT
proxy tunnels to it. One module per role:

    certificates  the throwaway CA and the certificate variants
    service       recorded requests, programmed and default answers, routes,
                  and the answer model both front ends send through
    listener      the loopback listener the server and the proxy share
    http1, http2  the two front ends
    server        TLS, routing and recording
    proxy         the CONNECT proxy
    cli           the command line (python3 tests/e2e/standin serve ...)

Library use (the fixtures in standin_fixtures.py do this):

    pki = make_pki(directory)             # CA and certificates, once
    server = Server(pki).start()          # ephemeral port
    server.route("POST", "/v2/gender", Response(status=500))
    ...
    server.stop()
"""

from .certificates import (
    CERT_VARIANTS, LISTENER_VARIANTS, SERVER_NAMES, WRONG_HOST_NAME, Pki, make_pki)
from .http2 import HAVE_H2
from .listener import live_ports
from .proxy import PROXY_MODES, Proxy, ProxyRequest
from .server import Server
from .service import (
    STATISTIC_ANSWER, Request, Response, Route, Stream, as_response, country_of_origin_stream,
    default_answer, json_response, not_found, redirect, repeat_stream)

__all__ = [
    "CERT_VARIANTS", "HAVE_H2", "LISTENER_VARIANTS", "PROXY_MODES", "Pki", "Proxy", "ProxyRequest",
    "Request", "Response", "Route", "SERVER_NAMES", "STATISTIC_ANSWER", "Server", "Stream",
    "WRONG_HOST_NAME", "as_response", "country_of_origin_stream", "default_answer",
    "json_response", "live_ports", "make_pki", "not_found", "redirect", "repeat_stream",
]
