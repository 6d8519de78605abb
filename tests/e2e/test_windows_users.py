"""What Windows users meet, checked on both builds: key files that Windows'
own tools write, a certificate directory that Schannel cannot read, and the
system's texts in the messages, whatever the user's language."""

import os
import shutil
import subprocess

import pytest

from conftest import UNDER_WINE, WINE_EXE, WINE_PREFIX, Result

KEY = "key-5ecret-windows"


# --- Key files ------------------------------------------------------------------------

# What each tool writes for the key typed at its prompt.
KEY_FILES = {
    # Set-Content -Encoding UTF8 (Windows PowerShell 5.1): a UTF-8 mark first.
    "utf8-mark": b"\xef\xbb\xbf" + KEY.encode() + b"\r\n",
    # 'key' > file, Out-File (Windows PowerShell 5.1): UTF-16 LE with its mark.
    "utf16le": b"\xff\xfe" + (KEY + "\r\n").encode("utf-16-le"),
    # Out-File -Encoding BigEndianUnicode.
    "utf16be": b"\xfe\xff" + (KEY + "\r\n").encode("utf-16-be"),
}


@pytest.mark.parametrize("content", list(KEY_FILES.values()), ids=list(KEY_FILES))
def test_key_file_written_by_windows_tools(nomira, standin, home, content):
    (home / ".nomira-key").write_bytes(content)
    result = nomira("-stats", "-out", "json", env=standin.env())
    assert result.status == 0, result
    assert standin.last_request.header("Authorization") == "Bearer " + KEY


def test_unmarked_utf16_key_file_is_refused_before_sending(nomira, standin, home):
    (home / ".nomira-key").write_bytes(KEY.encode("utf-16-le"))
    result = nomira("-stats", env=standin.env())
    assert result.status == 1, result
    assert b'invalid value for header "Authorization"' in result.err
    assert standin.requests == []


# --- A certificate directory ----------------------------------------------------------

REFUSED_DIRECTORY = (b"Error: SSL_CERT_DIR is not supported on Windows: name a PEM bundle in "
                     b"SSL_CERT_FILE instead, or remove SSL_CERT_DIR to trust the Windows "
                     b"certificate store\n")


@pytest.mark.parametrize("with_bundle", [False, True], ids=["directory", "directory-and-bundle"])
def test_certificate_directory(nomira, nomira_batch, standin, standin_pki, tmp_path, with_bundle):
    """Schannel reads no directory: the Windows build refuses the variable
    before any request, rather than connecting with the store it was meant
    to replace. Elsewhere the directory is the store."""
    directory = tmp_path / "certs"
    directory.mkdir()
    shutil.copy(standin.ca_file, directory / "ca.pem")
    subprocess.run(["openssl", "rehash", str(directory)], check=True, capture_output=True)
    env = standin.env(NOMIRA_KEY=KEY, SSL_CERT_DIR=str(directory))
    if not with_bundle:
        env["SSL_CERT_FILE"] = None
    (tmp_path / "in.csv").write_bytes(b"first_name\nAnna\n")
    for result in (nomira("-stats", "-out", "json", env=env),
                   nomira_batch("-o", "out.csv", "in.csv", env=env, cwd=tmp_path)):
        if UNDER_WINE:
            assert (result.status, result.out, result.err) == (1, b"", REFUSED_DIRECTORY)
        else:
            assert result.status == 0, result
    if UNDER_WINE:
        assert standin.requests == []
        assert not (tmp_path / "out.csv").exists()


# --- The system's texts ---------------------------------------------------------------


def run_in_language(language, *args, env):
    """nomira.exe under wine with the user's language set, as the wrapper
    runs it but for the locale."""
    wine = shutil.which("wine64", path="/usr/lib/wine:/usr/lib64/wine:" + os.environ["PATH"])
    wine = wine or shutil.which("wine")
    environment = {"PATH": os.environ["PATH"], "WINEPREFIX": WINE_PREFIX, "WINEDEBUG": "-all",
                   "WINEDLLOVERRIDES": "mscoree,mshtml=", "LANG": language, "LC_ALL": language,
                   **env}
    completed = subprocess.run([wine, WINE_EXE, *args], env=environment, capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=60)
    return Result(completed.returncode, completed.stdout, completed.stderr)


# Wine's words for "access denied": one in Latin-1, one beyond it, one not Latin.
ACCESS_DENIED = {
    "fr_FR.UTF-8": "Acc\u00e8s refus\u00e9.",
    "pl_PL.UTF-8": "Odm\u00f3wiono dost\u0119pu.",
    "ru_RU.UTF-8": "\u0414\u043e\u0441\u0442\u0443\u043f \u0437\u0430\u043f\u0440\u0435\u0449"
                   "\u0451\u043d.",
}


@pytest.mark.skipif(not UNDER_WINE, reason="the system's texts in other languages are Windows'")
@pytest.mark.parametrize("language", list(ACCESS_DENIED))
def test_system_texts_reach_the_user_in_utf8(standin, language):
    """libcurl converts the system's texts in the C runtime's "C" locale: an
    accented letter became a byte that is not UTF-8 (a replacement character
    on the console), and a text with any letter beyond Latin-1 was lost,
    leaving "Unknown error 5 (0x00000005)". Both arrive whole."""
    # A directory named as the bundle: opening it is refused.
    result = run_in_language(language, "-stats",
                             env=standin.env(NOMIRA_KEY=KEY, SSL_CERT_FILE="C:\\windows"))
    assert result.status == 1, result
    assert result.err.decode() == (
        "Get \"%s/v2/statistic\": schannel: failed to open CA file 'C:\\windows': %s\n"
        % (standin.env()["NOMIRA_BASE_URL"], ACCESS_DENIED[language]))
