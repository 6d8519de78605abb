"""Input files saved as UTF-16 with a byte order mark, as Excel's "Unicode
Text" and Windows PowerShell 5.1's `>` and Out-File write them: nomira-batch's
input (a file or standard input, resumed too), nomira-summary's results and
labels file, and a CA bundle, all read as the UTF-8 they stand for; broken
UTF-16 is refused before anything is sent, naming where it breaks."""

import json

import pytest

from conftest import BATCH_BINARY, run_binary
from test_summary import KEY, nomira_summary  # noqa: F401 (a fixture)

BOM = b"\xef\xbb\xbf"
STATS_PATH = "/v2/statistic"
MARKS = {"utf-16-le": b"\xff\xfe", "utf-16-be": b"\xfe\xff"}
ENCODINGS = list(MARKS)

# Beyond ASCII in the names, and beyond the Basic Multilingual Plane (a
# surrogate pair in UTF-16) in a column that is carried through.
TEXT = ("id,first_name,note\n"
        "1,Zo\u00eb,\U0001f600 ok\n"
        "2,\u0141ukasz,\u65e5\u672c\n"
        "3,Anna,\"a, b\"\n"
        "4,Bob,\n")
FIRST_NAMES = ["Zo\u00eb", "\u0141ukasz", "Anna", "Bob"]


def utf16(text, encoding):
    return MARKS[encoding] + text.encode(encoding)


def run(nomira_batch, standin, tmp_path, *args, **options):
    environment = standin.env()
    environment["NOMIRA_KEY"] = KEY
    return nomira_batch(*args, env=environment, cwd=tmp_path, **options)


def queried_names(standin):
    return [request.json()["first_name"] for request in standin.requests
            if request.url_path != STATS_PATH]


def utf8_output(nomira_batch, standin, tmp_path, text):
    """What the same rows give saved as UTF-8 with its mark."""
    (tmp_path / "utf8.csv").write_bytes(BOM + text.encode())
    result = run(nomira_batch, standin, tmp_path, "utf8.csv")
    assert result.status == 0, result
    standin.reset()
    return result.out


# --- nomira-batch ---------------------------------------------------------------------


@pytest.mark.parametrize("source", ["file", "stdin"])
@pytest.mark.parametrize("encoding", ENCODINGS)
def test_batch_reads_utf16_as_utf8(nomira_batch, standin, tmp_path, encoding, source):
    expected = utf8_output(nomira_batch, standin, tmp_path, TEXT)
    assert expected.startswith(BOM + b"id,first_name,note,gender,")
    data = utf16(TEXT, encoding)
    if source == "file":
        (tmp_path / "in.csv").write_bytes(data)
        result = run(nomira_batch, standin, tmp_path, "in.csv")
    else:
        result = run(nomira_batch, standin, tmp_path, "-", input=data)
    assert result.status == 0, result
    # UTF-8 out, with a mark as a marked input gives, and the rows UTF-8 gives.
    assert result.out == expected
    assert "\U0001f600 ok".encode() in result.out
    assert sorted(queried_names(standin)) == sorted(FIRST_NAMES)


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_batch_resumes_a_utf16_input(nomira_batch, standin, tmp_path, encoding):
    lines = TEXT.splitlines(keepends=True)
    (tmp_path / "part.csv").write_bytes(utf16("".join(lines[:3]), encoding))
    (tmp_path / "in.csv").write_bytes(utf16(TEXT, encoding))
    assert run(nomira_batch, standin, tmp_path, "-o", "out", "part.csv").status == 0
    standin.reset()
    result = run(nomira_batch, standin, tmp_path, "-resume", "-o", "out", "in.csv")
    assert result.status == 0, result
    # The rows kept are checked against the decoded input, and not asked again.
    assert sorted(queried_names(standin)) == sorted(FIRST_NAMES[2:])
    written = (tmp_path / "out").read_bytes()
    assert written == utf8_output(nomira_batch, standin, tmp_path, TEXT)
    assert written.count(BOM) == 1


# Where each breaks: (bytes after the mark, the reason's words).
BROKEN = {
    "lone-low": ("first_name\nAnna\n".encode("utf-16-le") + b"\x00\xdc",
                 b"not valid UTF-16 on line 3, at byte offset 34: half of a surrogate pair "
                 b"(0xdc00) without the other half"),
    "lone-high": ("first_name\nAnna\n".encode("utf-16-le") + b"\x3d\xd8" + "x\n".encode(
        "utf-16-le"), b"not valid UTF-16 on line 3, at byte offset 34: half of a surrogate pair "
                      b"(0xd83d) without the other half"),
    "odd-length": ("first_name\nAnna\nBob\n".encode("utf-16-le") + b"B",
                   b"not valid UTF-16 on line 4, at byte offset 42: the file ends inside a "
                   b"character (an odd number of bytes)"),
}


@pytest.mark.parametrize("source", ["file", "stdin"])
@pytest.mark.parametrize("case", list(BROKEN))
def test_batch_refuses_broken_utf16_before_sending(nomira_batch, standin, tmp_path, case,
                                                   source):
    data, reason = BROKEN[case]
    data = MARKS["utf-16-le"] + data
    if source == "file":
        (tmp_path / "in.csv").write_bytes(data)
        result = run(nomira_batch, standin, tmp_path, "in.csv")
        assert result.err.startswith(b'Error: cannot read "in.csv": ' + reason + b"\n"), result
    else:
        result = run(nomira_batch, standin, tmp_path, "-", input=data)
        assert result.err.startswith(b"Error: cannot read the input: " + reason + b"\n"), result
    assert result.status == 1, result
    # Not one name sent, not even the rows before the fault.
    assert queried_names(standin) == []
    assert result.out == b""


def test_batch_refuses_broken_utf16_in_the_header(nomira_batch, standin, tmp_path):
    (tmp_path / "in.csv").write_bytes(MARKS["utf-16-be"] + b"\x00f\xdc\x00")
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert result.status == 1, result
    assert result.err == (b'Error: cannot read "in.csv": not valid UTF-16 on line 1, at byte '
                          b"offset 4: half of a surrogate pair (0xdc00) without the other half\n")
    assert standin.requests == []


def test_unmarked_bytes_keep_their_refusal_per_row(nomira_batch, standin, tmp_path):
    """UTF-16 without its mark is not guessed at: its rows are not UTF-8."""
    (tmp_path / "in.csv").write_bytes(b"first_name\n" + "Zo\u00eb\n".encode("utf-16-le")[:-2] +
                                      b"\n")
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert result.status == 1, result
    assert b'1 row was not sent: not valid UTF-8; save the file as "CSV UTF-8"' in result.err
    assert queried_names(standin) == []


# --- nomira-summary -------------------------------------------------------------------


def batch_results(standin, tmp_path):
    if not BATCH_BINARY:
        pytest.skip("NOMIRA_BATCH_BIN is not set")
    (tmp_path / "names.csv").write_bytes(TEXT.encode())
    environment = standin.env()
    environment["NOMIRA_KEY"] = KEY
    result = run_binary(tmp_path, "names.csv", binary=BATCH_BINARY, env=environment,
                        cwd=tmp_path)
    assert result.status == 0, result
    return result.out.decode()


def report_of_bytes(out):
    return json.loads(out)


def report_of(result):
    assert result.status == 0, result
    return json.loads(result.out)


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_summary_reads_results_saved_again_as_utf16(standin, tmp_path, nomira_summary,
                                                    encoding):
    results = batch_results(standin, tmp_path)
    (tmp_path / "results.csv").write_bytes(results.encode())
    (tmp_path / "again.csv").write_bytes(utf16(results, encoding))
    expected = report_of(nomira_summary("-format", "json", "-by", "note", "results.csv",
                                        cwd=tmp_path))
    assert report_of(nomira_summary("-format", "json", "-by", "note", "again.csv",
                                    cwd=tmp_path)) == expected
    assert report_of(nomira_summary("-format", "json", "-by", "note",
                                    input=utf16(results, encoding))) == expected
    assert "\U0001f600 ok" in [group["group"] for group in expected["groups"]]
    # A sample of marked results is marked: UTF-8's mark, and the cells in UTF-8.
    sample = nomira_summary("-sample", "2", "-seed", "1", "again.csv", cwd=tmp_path)
    assert sample.status == 0, sample
    assert sample.out.startswith(BOM + b"id,first_name,note,gender,probability,error,truth\n")
    assert sample.out == nomira_summary("-sample", "2", "-seed", "1", input=BOM +
                                        results.encode()).out


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_summary_reads_a_labels_file_in_utf16(standin, tmp_path, nomira_summary, encoding):
    results = batch_results(standin, tmp_path)
    (tmp_path / "results.csv").write_bytes(results.encode())
    labels = "first_name,truth\nZo\u00eb,female\n\u0141ukasz,male\nAnna,female\n"
    (tmp_path / "labels8.csv").write_bytes(labels.encode())
    (tmp_path / "labels16.csv").write_bytes(utf16(labels, encoding))
    expected_out = nomira_summary("-format", "json", "-labels", "labels8.csv", "results.csv",
                                  cwd=tmp_path).out
    assert report_of_bytes(expected_out)["groups"][0]["validation"]["labelled"] == 3
    got = nomira_summary("-format", "json", "-labels", "labels16.csv", "results.csv",
                         cwd=tmp_path)
    assert got.status == 0, got
    assert got.out == expected_out.replace(b"labels8", b"labels16")


def test_summary_refuses_broken_utf16(standin, tmp_path, nomira_summary):
    results = batch_results(standin, tmp_path)
    (tmp_path / "results.csv").write_bytes(results.encode())
    (tmp_path / "broken.csv").write_bytes(utf16(results, "utf-16-le")[:-1])
    offset = len(utf16(results, "utf-16-le")) - 2
    # The last line break is the one cut in half.
    lines = results.count("\n")
    reason = ("not valid UTF-16 on line %d, at byte offset %d: the file ends inside a character "
              "(an odd number of bytes)\n" % (lines, offset)).encode()
    result = nomira_summary("broken.csv", cwd=tmp_path)
    assert result.status == 1, result
    assert result.err == b'Error: cannot read "broken.csv": ' + reason
    (tmp_path / "labels.csv").write_bytes(MARKS["utf-16-le"] + "first_name,truth\n".encode(
        "utf-16-le") + b"\x3d\xd8")
    result = nomira_summary("-labels", "labels.csv", "results.csv", cwd=tmp_path)
    assert result.status == 1, result
    assert result.err == (b'Error: cannot read "labels.csv": not valid UTF-16 on line 2, at byte '
                          b"offset 36: half of a surrogate pair (0xd83d) without the other half\n")


# --- A CA bundle ----------------------------------------------------------------------


@pytest.mark.parametrize("encoding", ENCODINGS)
def test_a_ca_bundle_saved_as_utf16(nomira, nomira_batch, standin, standin_pki, tmp_path,
                                    encoding):
    """Read as it is, the bundle holds no certificate that the TLS library
    can find, and the stand-in's would look untrusted."""
    bundle = tmp_path / "ca16.pem"
    bundle.write_bytes(utf16(standin_pki.ca_file.read_text(), encoding))
    environment = standin.env(SSL_CERT_FILE=str(bundle))
    environment["NOMIRA_KEY"] = KEY
    result = nomira("-stats", "-out", "json", env=environment)
    assert result.status == 0, result
    (tmp_path / "in.csv").write_bytes(b"first_name\nAnna\n")
    result = nomira_batch("in.csv", env=environment, cwd=tmp_path)
    assert result.status == 0, result
    assert queried_names(standin) == ["Anna"]
    # Decoded, it is still the only trust: another CA's bundle is refused.
    bundle.write_bytes(utf16(standin_pki.other_ca_file.read_text(), encoding))
    standin.reset()
    result = nomira("-stats", env=environment)
    assert result.status == 1, result
    assert standin.requests == []


def test_a_broken_utf16_ca_bundle_is_refused(nomira, standin, tmp_path):
    bundle = tmp_path / "ca16.pem"
    bundle.write_bytes(MARKS["utf-16-le"] + "-----BEGIN".encode("utf-16-le") + b"\x00\xdc")
    environment = standin.env(SSL_CERT_FILE=str(bundle))
    environment["NOMIRA_KEY"] = KEY
    result = nomira("-stats", env=environment)
    assert result.status == 1, result
    assert result.err == (b'Error: cannot read the CA bundle "' + str(bundle).encode() +
                          b'" that SSL_CERT_FILE names: not valid UTF-16 on line 1, at byte '
                          b"offset 22: half of a surrogate pair (0xdc00) without the other half\n")
    assert standin.requests == []
