"""A throwaway CA and the certificates a stand-in listener can present."""

from __future__ import annotations

import base64
import dataclasses
import subprocess
from pathlib import Path

# Names the good server certificate is valid for (besides IP 127.0.0.1).
SERVER_NAMES = (
    "localhost",
    "a.localhost",
    "b.localhost",
    "sub.localhost",
    "deep.sub.localhost",
    "other.localhost",
    "api.nomira.test",
    "sub.api.nomira.test",
)
WRONG_HOST_NAME = "not-this-host.example"

# Certificate variants a listener can present. "good" is the normal one; the
# others make the client's verification fail in one specific way.
CERT_VARIANTS = ("good", "untrusted", "wrong_host", "expired")
# Listener variants: the certificate variants plus "stall", which accepts TCP
# connections and never starts TLS.
LISTENER_VARIANTS = CERT_VARIANTS + ("stall",)


@dataclasses.dataclass
class Pki:
    directory: Path
    ca_file: Path  # the CA clients trust
    other_ca_file: Path  # the CA of the "untrusted" certificate
    key_file: Path  # private key of every server certificate
    certs: dict  # variant name -> certificate PEM path


_OPENSSL_CONFIG = """\
[ req ]
distinguished_name = dn
prompt = no

[ dn ]
CN = placeholder

[ ca_ext ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash

[ leaf_localhost ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = @localhost_names

[ localhost_names ]
{names}

[ leaf_wrong_host ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:{wrong}

[ ca ]
default_ca = test_ca

[ test_ca ]
database = index.txt
new_certs_dir = issued
serial = serial
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no

[ any_name ]
commonName = supplied
"""


def _openssl(directory: Path, *args: str) -> None:
    completed = subprocess.run(
        ["openssl", *args],
        cwd=directory,
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    if completed.returncode != 0:
        raise RuntimeError(
            "openssl %s failed: %s" % (args[0], completed.stderr.decode(errors="replace"))
        )


def _der_item(data: bytes, at: int) -> tuple[int, int, int]:
    """The tag, the start of the content and the end of the DER item at `at`."""
    tag, length, at = data[at], data[at + 1], at + 2
    if length & 0x80:
        count = length & 0x7F
        length, at = int.from_bytes(data[at:at + count], "big"), at + count
    return tag, at, at + length


def has_plain_signature(pem_file: Path) -> bool:
    """Whether the certificate's ECDSA signature has r and s of exactly 32
    bytes with the top bit clear, so that neither is padded nor short.

    Wine's certificate chain check rejects about one signature in a hundred
    otherwise, as if it did not verify (CertGetCertificateChain error mask
    0x8): a test run would then fail now and then for no fault of the
    program's."""
    text = pem_file.read_text()
    body = text.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
    der = base64.b64decode("".join(body.split()))
    _, at, end = _der_item(der, 0)
    for _ in range(2):  # the signed part, the algorithm
        _, _, at = _der_item(der, at)
    _, bits, _ = _der_item(der, at)
    _, at, end = _der_item(der, bits + 1)  # past the unused-bits byte
    for _ in range(2):
        tag, start, stop = _der_item(der, at)
        if tag != 0x02 or stop - start != 32 or der[start] >= 0x80 or der[start] == 0:
            return False
        at = stop
    return True


def _until_plain(directory: Path, out: str, *args: str) -> None:
    """Runs openssl until the certificate it writes to `out` has a plain
    signature: ECDSA signs with a fresh random number each time."""
    for _ in range(200):
        _openssl(directory, *args)
        if has_plain_signature(directory / out):
            return
    raise RuntimeError("no plain ECDSA signature for %s in 200 tries" % out)


def make_pki(directory) -> Pki:
    """Creates a throwaway CA, a second unrelated CA and the server
    certificates (one per variant, all with the same key) in `directory`."""
    d = Path(directory)
    d.mkdir(parents=True, exist_ok=True)
    names = "\n".join(
        ["DNS.%d = %s" % (i + 1, name) for i, name in enumerate(SERVER_NAMES)]
        + ["IP.1 = 127.0.0.1"]
    )
    (d / "openssl.cnf").write_text(_OPENSSL_CONFIG.format(names=names, wrong=WRONG_HOST_NAME))
    (d / "index.txt").write_text("")
    (d / "serial").write_text("1000\n")
    (d / "issued").mkdir(exist_ok=True)
    curve = ("-pkeyopt", "ec_paramgen_curve:P-256")
    for ca, subject in (("ca", "nomira stand-in test CA"), ("other-ca", "unrelated test CA")):
        _until_plain(d, ca + ".pem", "req", "-x509", "-config", "openssl.cnf",
                     "-extensions", "ca_ext", "-newkey", "ec", *curve, "-nodes",
                     "-keyout", ca + ".key", "-out", ca + ".pem", "-days", "30",
                     "-subj", "/CN=" + subject)
    _openssl(d, "genpkey", "-algorithm", "EC", *curve, "-out", "server.key")
    _openssl(d, "req", "-new", "-config", "openssl.cnf", "-key", "server.key",
             "-subj", "/CN=localhost", "-out", "localhost.csr")
    _openssl(d, "req", "-new", "-config", "openssl.cnf", "-key", "server.key",
             "-subj", "/CN=" + WRONG_HOST_NAME, "-out", "wrong_host.csr")

    def sign(csr, ca, extensions, out, serial):
        _until_plain(d, out, "x509", "-req", "-in", csr, "-CA", ca + ".pem",
                     "-CAkey", ca + ".key", "-set_serial", str(serial), "-days", "30",
                     "-sha256", "-extfile", "openssl.cnf", "-extensions", extensions,
                     "-out", out)

    sign("localhost.csr", "ca", "leaf_localhost", "good.pem", 1)
    sign("localhost.csr", "other-ca", "leaf_localhost", "untrusted.pem", 2)
    sign("wrong_host.csr", "ca", "leaf_wrong_host", "wrong_host.pem", 3)
    # `x509 -days` cannot go into the past; `ca` takes explicit dates.
    _until_plain(d, "expired.pem", "ca", "-batch", "-config", "openssl.cnf", "-cert", "ca.pem",
             "-keyfile", "ca.key", "-in", "localhost.csr", "-out", "expired.pem",
             "-startdate", "20200101000000Z", "-enddate", "20200102000000Z",
             "-extensions", "leaf_localhost", "-notext")
    return Pki(
        directory=d,
        ca_file=d / "ca.pem",
        other_ca_file=d / "other-ca.pem",
        key_file=d / "server.key",
        certs={name: d / (name + ".pem") for name in CERT_VARIANTS},
    )
