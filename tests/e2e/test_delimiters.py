"""nomira-batch and nomira-summary and the files spreadsheets save: comma,
semicolon (a French or German Excel's "CSV") and tab separated input, found
from the header or given by -delimiter, the output separated as the input
is, -resume of such a file, and the summary reading the results and a
spreadsheet's re-save of them; rows that only hold delimiters, carried
through blank."""

import csv
import io
import json

import pytest

from conftest import BATCH_BINARY
from test_batch_encoding import run as encoding_run
from test_batch_encoding import summary
from test_summary import SUMMARY_BINARY, nomira_summary  # noqa: F401 (a fixture)

STATS_PATH = "/v2/statistic"
BOM = b"\xef\xbb\xbf"

# What a French Excel saves as "CSV UTF-8 (delimite par des virgules)": a
# byte order mark, semicolons, CR LF, decimal commas, and quotes only around
# a cell holding a semicolon.
FRENCH = (b"id;first_name;last_name;country;Remarque\r\n"
          b"1;Anna;Dupont;FR;1,5\r\n"
          b'2;Jonas;M\xc3\xbcller;DE;"ja; nein"\r\n'
          b"3;Lucy;Martin;FR;\r\n")
# A German Excel's "CSV (Trennzeichen-getrennt)": no mark.
GERMAN = (b"Nr;first_name;Land;Betrag\r\n"
          b"1;Jonas;DE;3,25\r\n"
          b"2;Maria;AT;0,5\r\n")


def run(nomira_batch, standin, tmp_path, *args, **options):
    if not BATCH_BINARY:
        pytest.skip("NOMIRA_BATCH_BIN is not set")
    return encoding_run(nomira_batch, standin, tmp_path, *args, **options)


def queries(standin):
    """The requests' bodies, in the input's order: the jobs send them in any."""
    asked = [request.json() for request in standin.requests if request.url_path != STATS_PATH]
    return sorted(asked, key=lambda body: ORDER.index(body["first_name"]))


# The names of the files here, in their order.
ORDER = ["Anna", "Jonas", "Lucy", "Maria", "Tom", "Erik"]


@pytest.mark.parametrize("bom", [True, False], ids=["csv-utf8", "no-mark"])
def test_a_french_excel_file_is_read_and_answered_in_kind(nomira_batch, standin, tmp_path, bom):
    (tmp_path / "in.csv").write_bytes((BOM if bom else b"") + FRENCH)
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert result.status == 0, result
    assert summary(result) == (3, 3, 0, 0)
    # Separated as the input is, so that the same Excel opens it in columns;
    # a cell holding the delimiter or a comma is quoted.
    assert result.out == ((BOM if bom else b"") +
                          b"id;first_name;last_name;country;Remarque;gender;probability;error\n"
                          b'1;Anna;Dupont;FR;"1,5";female;0.975;\n'
                          b'2;Jonas;M\xc3\xbcller;DE;"ja; nein";male;0.962;\n'
                          b"3;Lucy;Martin;FR;;female;0.975;\n")
    assert queries(standin) == [{"first_name": "Anna", "country": "FR"},
                                {"first_name": "Jonas", "country": "DE"},
                                {"first_name": "Lucy", "country": "FR"}]


def test_a_german_excel_file_is_read_and_answered_in_kind(nomira_batch, standin, tmp_path):
    (tmp_path / "in.csv").write_bytes(GERMAN)
    result = run(nomira_batch, standin, tmp_path, "-o", "out.csv", "in.csv")
    assert result.status == 0, result
    assert (tmp_path / "out.csv").read_bytes() == (
        b"Nr;first_name;Land;Betrag;gender;probability;error\n"
        b'1;Jonas;DE;"3,25";male;0.962;\n'
        b'2;Maria;AT;"0,5";female;0.975;\n')


def test_a_tab_separated_file_is_answered_with_tabs(nomira_batch, standin, tmp_path):
    (tmp_path / "in.txt").write_bytes(b"first_name\tnote\r\nAnna\t1,5; x\r\nTom\t\r\n")
    result = run(nomira_batch, standin, tmp_path, "in.txt")
    assert result.status == 0, result
    assert result.out == (b"first_name\tnote\tgender\tprobability\terror\n"
                          b'Anna\t"1,5; x"\tfemale\t0.975\t\n'
                          b"Tom\t\tmale\t0.962\t\n")


def test_the_delimiter_option_overrides_what_the_header_suggests(nomira_batch, standin, tmp_path):
    # More commas than semicolons in the header: found, the comma would win.
    (tmp_path / "in.csv").write_bytes(b"first_name;Notes, remarks, other\nAnna;x, y\n")
    found = run(nomira_batch, standin, tmp_path, "in.csv")
    assert found.status == 1, found
    assert b"first_name;Notes" in found.err
    given = run(nomira_batch, standin, tmp_path, "-delimiter", ";", "in.csv")
    assert given.status == 0, given
    assert given.out == (b'first_name;"Notes, remarks, other";gender;probability;error\n'
                         b'Anna;"x, y";female;0.975;\n')
    # A semicolon file read as comma separated is one column of its own.
    (tmp_path / "semicolons.csv").write_bytes(b"first_name;country\nAnna;SE\n")
    comma = run(nomira_batch, standin, tmp_path, "-delimiter", ",", "semicolons.csv")
    assert comma.status == 1, comma
    assert b'has: "first_name;country"' in comma.err


@pytest.mark.parametrize("args, message", [
    (["-delimiter", ";", "-format", "jsonl"],
     b"-delimiter separates the cells of a CSV output: it cannot be used with -format jsonl"),
    (["-delimiter", "|"], b'invalid value "|" for -delimiter: use , ; or tab'),
], ids=["jsonl", "unknown"])
def test_delimiter_usage_errors(nomira_batch, standin, tmp_path, args, message):
    (tmp_path / "in.csv").write_bytes(b"first_name\nAnna\n")
    result = run(nomira_batch, standin, tmp_path, *args, "in.csv")
    assert result.status == 2, result
    assert result.err.startswith(message + b"\n"), result
    assert queries(standin) == []


def test_jsonl_output_of_a_semicolon_file(nomira_batch, standin, tmp_path):
    (tmp_path / "in.csv").write_bytes(BOM + FRENCH)
    result = run(nomira_batch, standin, tmp_path, "-format", "jsonl", "in.csv")
    assert result.status == 0, result
    lines = [json.loads(line) for line in result.out.splitlines()]
    assert [(line["row"], line["first_name"], line["Remarque"]) for line in lines] == [
        (1, "Anna", "1,5"), (2, "Jonas", "ja; nein"), (3, "Lucy", "")]


def test_resume_of_a_semicolon_file(nomira_batch, standin, tmp_path):
    head = b"first_name;score\r\n"
    rows = [b"Anna;1,5\r\n", b"Tom;2\r\n", b'Lucy;"a;b"\r\n', b"Erik;\r\n"]
    (tmp_path / "part.csv").write_bytes(BOM + head + b"".join(rows[:2]))
    (tmp_path / "in.csv").write_bytes(BOM + head + b"".join(rows))
    assert run(nomira_batch, standin, tmp_path, "-o", "out.csv", "part.csv").status == 0
    with open(tmp_path / "out.csv", "ab") as out:
        out.write(b"Lucy;\"a")  # torn by a kill
    result = run(nomira_batch, standin, tmp_path, "-resume", "-o", "out.csv", "in.csv")
    assert result.status == 0, result
    assert summary(result) == (2, 2, 0, 0)
    assert (tmp_path / "out.csv").read_bytes() == (
        BOM + b"first_name;score;gender;probability;error\n"
        b'Anna;"1,5";female;0.975;\n'
        b"Tom;2;male;0.962;\n"
        b'Lucy;"a;b";female;0.975;\n'
        b"Erik;;male;0.962;\n")


def test_retry_failed_of_a_semicolon_file(nomira_batch, standin, tmp_path):
    # A French Excel's file whose second row failed: only that row is asked
    # again, the others stay as they were, semicolons and blank row too.
    (tmp_path / "in.csv").write_bytes(BOM + b"first_name;score\r\nAnna;1,5\r\nTom;2\r\n;\r\n")
    kept = (BOM + b"first_name;score;gender;probability;error\n"
            b'Anna;"1,5";female;0.11;\n'
            b"Tom;2;;;API Error (402): Request limit reached\n"
            b";;;;\n")
    (tmp_path / "out.csv").write_bytes(kept)
    result = run(nomira_batch, standin, tmp_path, "-resume", "-retry-failed", "-o", "out.csv",
                 "in.csv")
    assert result.status == 0, result
    assert [query["first_name"] for query in queries(standin)] == ["Tom"]
    assert (tmp_path / "out.csv").read_bytes() == kept.replace(
        b"Tom;2;;;API Error (402): Request limit reached", b"Tom;2;male;0.962;")


def test_resume_refuses_a_file_of_another_delimiter(nomira_batch, standin, tmp_path):
    (tmp_path / "commas.csv").write_bytes(b"first_name,score\nAnna,1\n")
    (tmp_path / "semicolons.csv").write_bytes(b"first_name;score\nAnna;1\nTom;2\n")
    assert run(nomira_batch, standin, tmp_path, "-o", "out.csv", "commas.csv").status == 0
    before = (tmp_path / "out.csv").read_bytes()
    result = run(nomira_batch, standin, tmp_path, "-resume", "-o", "out.csv", "semicolons.csv")
    assert result.status == 1, result
    assert result.err == (b"Error: cannot resume: the output file's cells are separated by "
                          b'",", this run separates them by ";" (the input\'s delimiter, or '
                          b"the one -delimiter gives)\n")
    assert (tmp_path / "out.csv").read_bytes() == before
    # Told to write commas, the run reads the input with them too: the
    # header is then another one.
    forced = run(nomira_batch, standin, tmp_path, "-resume", "-delimiter", ",", "-o", "out.csv",
                 "semicolons.csv")
    assert forced.status == 1, forced
    assert forced.err.startswith(b"Error: ")
    assert (tmp_path / "out.csv").read_bytes() == before


# --- nomira-summary --------------------------------------------------------------------

NAMES = (b"id;first_name;country\r\n1;Anna;DE\r\n2;Jonas;SE\r\n3;Maria;DE\r\n4;;SE\r\n")


def batch_output(nomira_batch, standin, tmp_path):
    (tmp_path / "names.csv").write_bytes(BOM + NAMES)
    result = run(nomira_batch, standin, tmp_path, "names.csv")
    assert result.status == 1, result  # the row without a name fails
    return result.out


def excel_resave(output):
    """The results opened in a French Excel and saved again as CSV UTF-8:
    CR LF, and quotes only where a cell holds a semicolon, a quote or a line
    break."""
    rows = csv.reader(io.StringIO(output.removeprefix(BOM).decode(), newline=""), delimiter=";")
    out = io.StringIO()
    csv.writer(out, delimiter=";", lineterminator="\r\n").writerows(rows)
    return BOM + out.getvalue().encode()


def figures(result):
    assert result.status == 0, result
    return json.loads(result.out)["groups"]


def test_the_summary_reads_semicolon_results_and_their_resave(nomira_batch, standin, tmp_path,
                                                             nomira_summary):
    output = batch_output(nomira_batch, standin, tmp_path)
    assert output.startswith(BOM + b"id;first_name;country;gender;probability;error\n")
    comma = nomira_summary("-format", "json", "-by", "country",
                           input=output.replace(b";", b","))
    semicolon = nomira_summary("-format", "json", "-by", "country", input=output)
    resaved = nomira_summary("-format", "json", "-by", "country", input=excel_resave(output))
    assert figures(semicolon) == figures(comma) == figures(resaved)
    everyone = figures(semicolon)[0]
    assert (everyone["rows"], everyone["answered"], everyone["failed"]) == (4, 3, 1)


def test_the_summary_reads_tab_results(nomira_summary):
    results = (b"first_name\tgender\tprobability\terror\r\n"
               b"Anna\tfemale\t0.975\t\r\nTom\tmale\t0.962\t\r\n")
    everyone = figures(nomira_summary("-format", "json", input=results))[0]
    assert (everyone["rows"], everyone["answered"]) == (2, 2)


def test_the_summary_delimiter_option(nomira_summary):
    results = b"first_name;gender;probability;error\nAnna;female;0.975;\n"
    everyone = figures(nomira_summary("-format", "json", "-delimiter", ";", input=results))[0]
    assert everyone["answered"] == 1
    commas = nomira_summary("-delimiter", ",", input=results)
    assert commas.status == 1, commas
    assert commas.err.startswith(b"Error: not a result of nomira-batch: the header ")
    jsonl = nomira_summary("-delimiter", ";", input=b'{"row":1,"error":"x"}\n')
    assert jsonl.status == 1, jsonl
    assert jsonl.err == (b"Error: -delimiter reads results in CSV; these are JSON lines "
                         b"(write them with -format csv)\n")
    wrong = nomira_summary("-delimiter", "pipe", input=results)
    assert wrong.status == 2, wrong


def test_a_sample_of_semicolon_results_is_written_with_semicolons(nomira_batch, standin, tmp_path,
                                                                 nomira_summary):
    output = batch_output(nomira_batch, standin, tmp_path)
    result = nomira_summary("-sample", "10", "-seed", "1", input=output)
    assert result.status == 0, result
    lines = result.out.removeprefix(BOM).splitlines()
    assert lines[0] == b"id;first_name;country;gender;probability;error;truth"
    assert sorted(lines[1:]) == [b"1;Anna;DE;female;0.975;;", b"2;Jonas;SE;male;0.962;;",
                                 b"3;Maria;DE;female;0.975;;"]


# --- Blank rows ------------------------------------------------------------------------

# A sheet saved with rows that only hold delimiters: in the middle, and at
# the end where Excel leaves them after a cleared range.
WITH_BLANKS = (b"id;first_name;country\r\n"
               b"1;Anna;DE\r\n"
               b";;\r\n"
               b"2;Jonas;SE\r\n"
               b";;\r\n"
               b";\r\n")


def test_blank_rows_are_carried_through_unsent(nomira_batch, standin, tmp_path):
    (tmp_path / "in.csv").write_bytes(BOM + WITH_BLANKS)
    result = run(nomira_batch, standin, tmp_path, "in.csv")
    assert result.status == 0, result
    assert summary(result) == (5, 2, 0, 0)
    assert result.out == (BOM + b"id;first_name;country;gender;probability;error\n"
                          b"1;Anna;DE;female;0.975;\n"
                          b";;;;;\n"
                          b"2;Jonas;SE;male;0.962;\n"
                          b";;;;;\n"
                          b";;;;;\n")
    assert result.err.split(b"\n")[-3] == b"3 blank rows were written as they are, not sent"
    assert queries(standin) == [{"first_name": "Anna", "country": "DE"},
                                {"first_name": "Jonas", "country": "SE"}]


def test_one_blank_row_is_said_in_the_singular(nomira_batch, standin, tmp_path,
                                              nomira_summary):
    (tmp_path / "in.csv").write_bytes(b"first_name,id\nAnna,1\n,\n")
    result = run(nomira_batch, standin, tmp_path, "-o", "out.csv", "in.csv")
    assert result.err.split(b"\n")[-3] == b"1 blank row was written as it is, not sent"
    table = nomira_summary(str(tmp_path / "out.csv"))
    assert table.out.split(b"\n")[0].endswith(b", 1 blank row left out"), table


def test_blank_rows_in_json_lines(nomira_batch, standin, tmp_path):
    (tmp_path / "in.csv").write_bytes(WITH_BLANKS.replace(b";", b","))
    result = run(nomira_batch, standin, tmp_path, "-format", "jsonl", "in.csv")
    assert result.status == 0, result
    lines = [json.loads(line) for line in result.out.splitlines()]
    assert lines[1] == {"row": 2, "id": "", "first_name": "", "country": "", "blank": True}
    assert [line["row"] for line in lines if line.get("blank")] == [2, 4, 5]
    assert [line["row"] for line in lines if "answer" in line] == [1, 3]
    assert not any("error" in line for line in lines)


def test_blank_rows_cost_no_credit(nomira_batch, standin, tmp_path):
    (tmp_path / "in.csv").write_bytes(WITH_BLANKS)
    result = run(nomira_batch, standin, tmp_path, "-dry-run", "in.csv")
    assert result.status == 0, result
    assert result.out.startswith(b"5 rows, 2 unique requests: 2 credits needed"), result
    assert queries(standin) == []


@pytest.mark.parametrize("output_format", ["csv", "jsonl"])
def test_resume_keeps_blank_rows(nomira_batch, standin, tmp_path, output_format):
    (tmp_path / "part.csv").write_bytes(WITH_BLANKS[:WITH_BLANKS.index(b"2;Jonas")])
    (tmp_path / "in.csv").write_bytes(WITH_BLANKS)
    args = ["-format", output_format, "-o", "out"]
    assert run(nomira_batch, standin, tmp_path, *args, "part.csv").status == 0
    result = run(nomira_batch, standin, tmp_path, "-resume", *args, "in.csv")
    assert result.status == 0, result
    assert summary(result) == (3, 1, 0, 0)
    written = (tmp_path / "out").read_bytes()
    if output_format == "csv":
        assert written.splitlines()[1:] == [b"1;Anna;DE;female;0.975;", b";;;;;",
                                            b"2;Jonas;SE;male;0.962;", b";;;;;", b";;;;;"]
    else:
        assert [sorted(json.loads(line)) for line in written.splitlines()][1] == [
            "blank", "country", "first_name", "id", "row"]
        assert len(written.splitlines()) == 5


@pytest.mark.parametrize("output_format", ["csv", "jsonl"])
def test_the_summary_counts_blank_rows_apart(nomira_batch, standin, tmp_path, nomira_summary,
                                            output_format):
    (tmp_path / "in.csv").write_bytes(WITH_BLANKS + b"3;;DE\r\n")
    result = run(nomira_batch, standin, tmp_path, "-format", output_format, "in.csv")
    assert result.status == 1, result  # the row without a name
    everyone = figures(nomira_summary("-format", "json", input=result.out))[0]
    assert (everyone["rows"], everyone["answered"], everyone["failed"], everyone["blank"]) == (
        3, 2, 1, 3)
    assert everyone["gender"]["female"]["share_percent"] == pytest.approx(
        (0.975 + 0.038) / 2 * 100, abs=1e-9)
    table = nomira_summary(input=result.out)
    assert table.out.startswith(b"Gender of the names: 3 rows, 2 answered, 1 failed, 0 answered "
                                b"without a gender, 3 blank rows left out\n"), table
    csv_figures = nomira_summary("-format", "csv", input=result.out)
    header, first = csv_figures.out.decode().splitlines()[:2]
    assert header.startswith("group_by,group,section,category,rows,answered,failed,blank,")
    assert first.startswith(",,gender,female,3,2,1,3,")
