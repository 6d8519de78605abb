"""Trust with no SSL_CERT_FILE or SSL_CERT_DIR: the system's roots, read on
demand from the hashed certificate directory. Each case runs the binary in a
private mount namespace where a copy of that directory, with the stand-in's
CA added or not, is mounted over the real one; the machine's own store is
never touched. Needs root and mount namespaces; skipped otherwise."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import BINARY, PASS_THROUGH, UNDER_WINE, Result

KEY = "key-5ecret-marker"
# libcurl's built-in certificate directory on Debian and Ubuntu, and the
# bundle made from the same roots.
SYSTEM_DIRECTORY = Path("/etc/ssl/certs")
BUNDLE_NAME = "ca-certificates.crt"


def _namespace_problem():
    if UNDER_WINE:
        return "the Windows build trusts the Windows store, not a certificate directory"
    if not sys.platform.startswith("linux"):
        return "private mount namespaces exist only on Linux"
    if os.geteuid() != 0:
        return "mounting over the certificate directory needs root"
    if not shutil.which("unshare") or not shutil.which("mount"):
        return "unshare or mount is not installed"
    if not SYSTEM_DIRECTORY.is_dir() or not any(
            is_hashed_name(name) for name in os.listdir(SYSTEM_DIRECTORY)):
        return "%s holds no hashed certificate names" % SYSTEM_DIRECTORY
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if probe.returncode != 0:
        return "no private mount namespace: %s" % probe.stderr.decode(errors="replace").strip()
    return None


def is_hashed_name(name: str) -> bool:
    """Eight hexadecimal digits of a subject hash, a dot, a sequence number."""
    return (len(name) >= 10 and name[8] == "." and name[9:].isdigit()
            and all(c in "0123456789abcdef" for c in name[:8]))


PROBLEM = _namespace_problem()
pytestmark = pytest.mark.skipif(PROBLEM is not None, reason=str(PROBLEM))


def subject_hash(certificate: Path) -> str:
    return subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", str(certificate)],
                          check=True, capture_output=True, text=True).stdout.strip()


def store_copy(destination: Path, ca: Path = None, bundle: str = "system",
               hashed: bool = True) -> Path:
    """A copy of the system directory. With `ca`, the certificate is added under
    its own name and (when `hashed`) its subject-hash link. `bundle`: "system"
    leaves the system's bundle as it is, without `ca`; "absent" removes it;
    "with_ca" appends `ca` to it. Without `hashed`, every hashed name goes."""
    shutil.copytree(SYSTEM_DIRECTORY, destination, symlinks=True)
    bundle_path = destination / BUNDLE_NAME
    if bundle == "absent":
        bundle_path.unlink(missing_ok=True)
    if not hashed:
        for name in os.listdir(destination):
            if is_hashed_name(name):
                (destination / name).unlink()
    if ca is not None:
        shutil.copyfile(ca, destination / "nomira-stand-in.pem")
        if hashed:
            digest = subject_hash(ca)
            sequence = 0
            while (destination / ("%s.%d" % (digest, sequence))).is_symlink():
                sequence += 1
            os.symlink("nomira-stand-in.pem", destination / ("%s.%d" % (digest, sequence)))
        if bundle == "with_ca":
            with open(bundle_path, "ab") as out:
                out.write(ca.read_bytes())
    return destination


@pytest.fixture
def nomira_with_store(home):
    """run(store, *args, env={}) -> Result: the binary with `store` mounted over
    the system directory, in a mount namespace of its own."""

    def run(store, *args, env=None):
        environment = {k: os.environ[k] for k in PASS_THROUGH if k in os.environ}
        environment.update({"HOME": str(home), "NOMIRA_KEY": KEY})
        environment.update(env or {})
        completed = subprocess.run(
            [shutil.which("unshare"), "-m", "/bin/sh", "-c",
             'mount --bind "$0" "$1" && shift && exec "$@"',
             str(store), str(SYSTEM_DIRECTORY), BINARY, *args],
            env={**environment, "PATH": os.path.dirname(shutil.which("mount"))},
            stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return Result(completed.returncode, completed.stdout, completed.stderr)

    return run


def base(server):
    return {"NOMIRA_BASE_URL": server.base_url}


@pytest.mark.parametrize("bundle", ["system", "absent"])
def test_root_found_on_demand_in_the_system_directory(nomira_with_store, standin, standin_pki,
                                                       tmp_path, bundle):
    # The stand-in's CA is in the directory alone: a bundle without it, or
    # none at all (loading a missing bundle would fail the handshake).
    store = store_copy(tmp_path / "certs", standin_pki.ca_file, bundle=bundle)
    result = nomira_with_store(store, "-first_name", "Anna", env=base(standin))
    assert result.status == 0, result
    assert result.out.startswith(b"--- Result ---\n")
    assert len(standin.requests) == 1


def test_bundle_serves_when_the_directory_has_no_hashed_names(nomira_with_store, standin,
                                                              standin_pki, tmp_path):
    store = store_copy(tmp_path / "certs", standin_pki.ca_file, bundle="with_ca", hashed=False)
    result = nomira_with_store(store, "-stats", "-out", "json", env=base(standin))
    assert result.status == 0, result
    assert len(standin.requests) == 1


@pytest.mark.parametrize("variant", ["untrusted", "wrong_host", "expired"])
def test_bad_certificates_are_refused_on_demand(nomira_with_store, tls_variant, standin_pki,
                                                tmp_path, variant):
    # The stand-in's CA is trusted; "untrusted" comes from another CA, found
    # neither in the directory nor in the bundle.
    server = tls_variant(variant)
    store = store_copy(tmp_path / "certs", standin_pki.ca_file, bundle="with_ca")
    result = nomira_with_store(store, "-first_name", "Anna", env=base(server))
    assert result.status == 1, result
    assert result.out == b""
    assert result.err.startswith(f'Post "{server.base_url}/v2/gender": '.encode())
    assert KEY.encode() not in result.err
    assert server.requests == []


def test_system_root_missing_is_refused(nomira_with_store, standin, tmp_path):
    store = store_copy(tmp_path / "certs")
    result = nomira_with_store(store, "-stats", env=base(standin))
    assert result.status == 1, result
    assert result.err.startswith(f'Get "{standin.base_url}/v2/statistic": '.encode())
    assert b"unable to get local issuer certificate" in result.err
    assert standin.requests == []


def test_variables_replace_the_system_directory(nomira_with_store, standin, standin_pki,
                                                tmp_path):
    # The directory would trust the stand-in; the variables name stores that do not.
    store = store_copy(tmp_path / "certs", standin_pki.ca_file)
    empty = tmp_path / "empty"
    empty.mkdir()
    for variables in ({"SSL_CERT_FILE": str(standin_pki.other_ca_file)},
                      {"SSL_CERT_DIR": str(empty)}):
        result = nomira_with_store(store, "-stats", env={**base(standin), **variables})
        assert result.status == 1, (variables, result)
    assert standin.requests == []
