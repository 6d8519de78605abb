"""Fixtures giving each test a running stand-in service (and, on request, a
CONNECT proxy or a listener with a bad certificate). Loaded as a plugin by
conftest.py. Certificates are made once per session; each test gets fresh
servers on ephemeral ports, stopped (threads joined, sockets closed) at its
end.

    def test_x(standin, nomira):
        standin.route("POST", "/v2/gender", {"status": 500})
        result = nomira(*arguments, env=standin.env())
        assert standin.last_request.header("Authorization") == "Bearer ..."

Options for the `standin` fixture (e.g. HTTP/2) come from a marker,
`@pytest.mark.standin(http2=True)`, or indirect parametrization with a dict.
"""

import pytest

import standin as standin_lib


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "standin(**options): options for the standin fixture, e.g. http2=True")


@pytest.fixture(scope="session")
def standin_pki(tmp_path_factory):
    """The throwaway CA and server certificates (standin.Pki)."""
    return standin_lib.make_pki(tmp_path_factory.mktemp("standin-pki"))


@pytest.fixture
def standin_factory(standin_pki):
    """start(cert="good", http2=False) -> a running standin.Server; every
    server started is stopped at the end of the test."""
    servers = []

    def start(**options):
        server = standin_lib.Server(standin_pki, **options).start()
        servers.append(server)
        return server

    yield start
    for server in reversed(servers):
        server.stop()


@pytest.fixture
def standin(request, standin_factory):
    """A running stand-in with the good certificate (standin.Server)."""
    options = {}
    marker = request.node.get_closest_marker("standin")
    if marker is not None:
        options.update(marker.kwargs)
    options.update(getattr(request, "param", None) or {})
    return standin_factory(**options)


@pytest.fixture
def tls_variant(standin_factory):
    """variant(name, http2=False) -> a running server presenting the named
    certificate: "untrusted", "wrong_host", "expired", or "stall" (accepts TCP
    and never answers the TLS handshake). Its env() trusts the good CA."""

    def variant(name, **options):
        if name not in standin_lib.LISTENER_VARIANTS or name == "good":
            raise ValueError("unknown variant %r" % name)
        return standin_factory(cert=name, **options)

    return variant


@pytest.fixture
def proxy(standin):
    """A running CONNECT proxy (standin.Proxy) tunnelling to the stand-in."""
    server = standin_lib.Proxy(standin.port).start()
    yield server
    server.stop()
