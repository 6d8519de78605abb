"""nomira-batch and the encodings that spreadsheets save: a cell in a legacy
code page is refused before it is sent, and the UTF-8 byte order mark that
spreadsheets need to read the results is kept, added on request, and
resumed past."""

import json
import re

import pytest

KEY = "key-5ecret-encoding-marker"
STATS_PATH = "/v2/statistic"
BOM = b"\xef\xbb\xbf"
HEAD = b"gender,probability,error"
SUMMARY = re.compile(rb"(\d+) rows?, (\d+) requests? sent, (\d+) answers? reused, "
                     rb"(\d+) failures?, \S+ elapsed\n\Z")


def not_utf8(column):
    return 'Error: not valid UTF-8 in "%s": save the file as CSV UTF-8' % column


def csv_field(text):
    return b'"' + text.encode().replace(b'"', b'""') + b'"'


def run(nomira_batch, standin, tmp_path, *args, **options):
    environment = standin.env()
    environment["NOMIRA_KEY"] = KEY
    result = nomira_batch(*args, env=environment, cwd=tmp_path, **options)
    assert b"5ecret" not in result.out + result.err, result
    return result


def summary(result):
    match = SUMMARY.search(result.err)
    assert match, result.err
    return tuple(int(number) for number in match.groups())


def queries(standin):
    return [request.json() for request in standin.requests if request.url_path != STATS_PATH]


# --- Cells that are not UTF-8 ---------------------------------------------------------


# What a spreadsheet's plain "CSV" holds: Windows-1252, where é is one byte.
LEGACY = b"id,first_name,country\n1,Jos\xe9,ES\n2,Anna,SE\n3,Ana,\xc5land\n"


def test_a_cell_in_a_legacy_code_page_fails_its_row_unsent(nomira_batch, standin, tmp_path):
    (tmp_path / "in.csv").write_bytes(LEGACY)
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert result.status == 1, result
    assert summary(result) == (3, 1, 0, 2)
    # The row keeps its bytes as read, beside the error that says what to do.
    assert result.out == (b"id,first_name,country," + HEAD + b"\n"
                          b"1,Jos\xe9,ES,,," + csv_field(not_utf8("first_name")) + b"\n"
                          b"2,Anna,SE,female,0.975,\n"
                          b"3,Ana,\xc5land,,," + csv_field(not_utf8("country")) + b"\n")
    assert queries(standin) == [{"first_name": "Anna", "country": "SE"}]
    # The console says why, not only the output file: the line before the summary.
    assert result.err.split(b"\n")[-3] == (
        b'2 rows were not sent: not valid UTF-8; save the file as "CSV UTF-8"')


def test_a_legacy_cell_costs_no_credit_in_the_count(nomira_batch, standin, tmp_path):
    (tmp_path / "in.csv").write_bytes(LEGACY)
    result = run(nomira_batch, standin, tmp_path, "-dry-run", "in.csv")
    assert result.status == 0, result
    assert result.out.startswith(b"3 rows, 1 unique requests: 1 credits needed"), result
    assert queries(standin) == []


def test_a_legacy_cell_in_jsonl_output(nomira_batch, standin, tmp_path):
    (tmp_path / "in.csv").write_bytes(b"first_name\nJos\xe9\n")
    result = run(nomira_batch, standin, tmp_path, "-format", "jsonl", "-origin", "in.csv")
    assert result.status == 1, result
    line = json.loads(result.out)
    assert line["error"] == not_utf8("first_name")
    assert queries(standin) == []


def test_utf8_cells_are_sent(nomira_batch, standin, tmp_path):
    (tmp_path / "in.csv").write_bytes("first_name\nJos\u00e9\n".encode())
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert result.status == 0, result
    assert queries(standin) == [{"first_name": "Jos\u00e9"}]


# --- The byte order mark --------------------------------------------------------------


@pytest.mark.parametrize("output", ["stdout", "file"])
@pytest.mark.parametrize(
    "input_bom, args, expected",
    [(False, [], False), (True, [], True), (False, ["-bom"], True), (True, ["-bom"], True),
     (True, ["-format", "jsonl"], False), (False, ["-bom", "-format", "jsonl"], False)],
    ids=["none", "kept", "asked", "kept-and-asked", "jsonl-drops-it", "jsonl-never"])
def test_byte_order_mark_of_the_output(nomira_batch, standin, tmp_path, input_bom, args,
                                       expected, output):
    (tmp_path / "in.csv").write_bytes((BOM if input_bom else b"") + b"first_name\nAnna\n")
    to_file = ["-o", "out"] if output == "file" else []
    result = run(nomira_batch, standin, tmp_path, *args, *to_file, "in.csv")
    assert result.status == 0, result
    written = (tmp_path / "out").read_bytes() if to_file else result.out
    assert written.startswith(BOM) == expected, written
    assert written.count(BOM) == int(expected)
    if "jsonl" in args:
        assert json.loads(written)["first_name"] == "Anna"
    else:
        assert written == (BOM if expected else b"") + b"first_name," + HEAD + b"\n" \
            b"Anna,female,0.975,\n"


NAMES = [b"Anna", b"Bob", b"Carl", b"Dora"]


def names(count, bom=True):
    return (BOM if bom else b"") + b"first_name\n" + b"".join(n + b"\n" for n in NAMES[:count])


@pytest.mark.parametrize("torn", [b"", b"Carl,ma"], ids=["whole", "torn"])
def test_resume_of_an_output_that_begins_with_the_mark(nomira_batch, standin, tmp_path, torn):
    (tmp_path / "part.csv").write_bytes(names(2))
    (tmp_path / "in.csv").write_bytes(names(4))
    assert run(nomira_batch, standin, tmp_path, "-o", "out", "part.csv").status == 0
    assert (tmp_path / "out").read_bytes().startswith(BOM + b"first_name,")
    with open(tmp_path / "out", "ab") as out:
        out.write(torn)
    result = run(nomira_batch, standin, tmp_path, "-resume", "-o", "out", "in.csv")
    assert result.status == 0, result
    assert summary(result) == (2, 2, 0, 0)
    written = (tmp_path / "out").read_bytes()
    assert written.startswith(BOM + b"first_name," + HEAD + b"\n")
    assert written.count(BOM) == 1 and written.count(b"first_name") == 1
    assert [line.split(b",")[0] for line in written.splitlines()[1:]] == NAMES


@pytest.mark.parametrize(
    "existing, args, begins",
    [(None, ["-bom"], True), (b"", [], True), (b"first_name,gen", ["-bom"], True)],
    ids=["missing-file", "empty-file", "torn-header"])
def test_resume_that_starts_afresh_writes_the_mark(nomira_batch, standin, tmp_path, existing,
                                                   args, begins):
    (tmp_path / "in.csv").write_bytes(names(2, bom=not args))
    if existing is not None:
        (tmp_path / "out").write_bytes(existing)
    result = run(nomira_batch, standin, tmp_path, "-resume", *args, "-o", "out", "in.csv")
    assert result.status == 0, result
    assert (tmp_path / "out").read_bytes().startswith(BOM + b"first_name,") == begins


def test_resume_adds_no_mark_to_a_file_begun_without_one(nomira_batch, standin, tmp_path):
    (tmp_path / "part.csv").write_bytes(names(2, bom=False))
    (tmp_path / "in.csv").write_bytes(names(4))
    assert run(nomira_batch, standin, tmp_path, "-o", "out", "part.csv").status == 0
    result = run(nomira_batch, standin, tmp_path, "-resume", "-bom", "-o", "out", "in.csv")
    assert result.status == 0, result
    written = (tmp_path / "out").read_bytes()
    assert BOM not in written
    assert [line.split(b",")[0] for line in written.splitlines()[1:]] == NAMES
