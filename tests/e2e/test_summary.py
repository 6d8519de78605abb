"""Black-box cases for nomira-summary: nomira-batch's results against the
stand-in, piped into the summary, CSV and JSON lines alike; the figures
against an independent working of the same sums; the messages for inputs
that are not results; and the SVG chart rendered by a real SVG renderer."""

import csv
import io
import json
import math
import os
import re
import shutil
import subprocess
import xml.etree.ElementTree as ET

import pytest

from conftest import BATCH_BINARY, PROJECT_VERSION, binary_environment, program_name, run_binary

SUMMARY_BINARY = os.environ.get("NOMIRA_SUMMARY_BIN", "")
SUMMARY_WINE_EXE = os.environ.get("NOMIRA_SUMMARY_WINE_EXE", "")
KEY = "summary-key"

# The stand-in guesses female (0.975) for first names ending in a, e, y or
# i and male (0.962) for the rest; an empty name fails its row.
NAMES = [("1", "Anna", "DE"), ("2", "Jonas", "SE"), ("3", "Maria", "DE"), ("4", "Erik", "SE"),
         ("5", "", "SE"), ("6", "Lucy", "FR"), ("7", "Tom", "DE")]


@pytest.fixture
def nomira_summary(home):
    """run(*args, input=None, cwd=None) -> Result for NOMIRA_SUMMARY_BIN."""
    if not SUMMARY_BINARY:
        pytest.skip("NOMIRA_SUMMARY_BIN is not set")

    def run(*args, **options):
        return run_binary(home, *args, binary=SUMMARY_BINARY, **options)

    return run


def names_csv(tmp_path):
    path = tmp_path / "names.csv"
    lines = ["id,first_name,country"] + [",".join(row) for row in NAMES]
    path.write_text("\n".join(lines) + "\n")
    return path


def batch_results(standin, tmp_path, *args):
    """nomira-batch's output over NAMES against the stand-in."""
    if not BATCH_BINARY:
        pytest.skip("NOMIRA_BATCH_BIN is not set")
    environment = standin.env()
    environment["NOMIRA_KEY"] = KEY
    result = run_binary(tmp_path, *args, "names.csv", binary=BATCH_BINARY, env=environment,
                        cwd=tmp_path)
    assert result.status == 1, result  # the row without a name fails
    return result.out


def worked_figures(chances):
    """(expected, low, high) for a sum of independent chances, worked here
    apart from the program: 95% normal approximation, within 0 and n."""
    expected = sum(chances)
    spread = 1.96 * math.sqrt(sum(p * (1 - p) for p in chances))
    return expected, max(0.0, expected - spread), min(float(len(chances)), expected + spread)


def assert_gender_figures(group, female_chances):
    answered = len(female_chances)
    expected, low, high = worked_figures(female_chances)
    female = group["gender"]["female"]
    # JSON carries the figures whole, not rounded as the table rounds them.
    assert (female["expected"], female["low"], female["high"]) == pytest.approx(
        (expected, low, high), rel=1e-12, abs=1e-12)
    assert female["share_percent"] == pytest.approx(expected / answered * 100, rel=1e-12)
    male_expected = answered - expected
    assert group["gender"]["male"]["expected"] == pytest.approx(male_expected, rel=1e-12)


# --- command line -------------------------------------------------------------


def test_help_lists_every_option_and_the_file(nomira_summary):
    result = nomira_summary("-help")
    assert (result.status, result.out) == (0, b"")
    program = program_name(SUMMARY_BINARY, SUMMARY_WINE_EXE).encode()
    assert result.err.startswith(b"Usage of " + program + b":\n")
    options = re.findall(rb"^  -([\w-]+)", result.err, re.M)
    assert sorted(options) == [
        b"by", b"delimiter", b"format", b"labels", b"methods", b"min-probability", b"sample", b"seed", b"svg",
        b"top", b"truth", b"version"]
    assert b"\n  FILE\n" in result.err


def test_version(nomira_summary):
    result = nomira_summary("-version")
    assert (result.status, result.out, result.err) == (
        0, b"Nomira summary v%s\n" % PROJECT_VERSION.encode(), b"")


@pytest.mark.parametrize(
    "args, message",
    [
        (["-x"], "flag provided but not defined: -x"),
        (["-format", "jsonl"], 'invalid value "jsonl" for -format: use table, csv or json'),
        (["-min-probability", "80%"],
         'invalid value "80%" for -min-probability: use a number from 0 to 1'),
        (["-top", "many"], 'invalid value "many" for -top: use a whole number from 0 to 1000'),
        (["a.csv", "-by", "x"], 'options must come before the input file: "-by"'),
        (["a.csv", "b.csv"], 'more than one input file: "a.csv" "b.csv"'),
    ],
)
def test_command_line_errors(nomira_summary, args, message):
    result = nomira_summary(*args)
    assert result.status == 2
    assert result.out == b""
    first, rest = result.err.decode().split("\n", 1)
    assert first == message
    assert rest.startswith("Usage of ")


# --- figures from a real batch run ------------------------------------------------


def test_batch_piped_into_summary(standin, tmp_path, nomira_summary):
    """nomira-batch | nomira-summary, as a user runs them."""
    if not BATCH_BINARY:
        pytest.skip("NOMIRA_BATCH_BIN is not set")
    names_csv(tmp_path)
    environment = standin.env()
    environment["NOMIRA_KEY"] = KEY
    batch = subprocess.Popen([BATCH_BINARY, "names.csv"], cwd=tmp_path, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                             env=binary_environment(tmp_path, environment))
    summary = subprocess.run([SUMMARY_BINARY, "-by", "country"], stdin=batch.stdout,
                             capture_output=True, timeout=60,
                             env=binary_environment(tmp_path, {}))
    batch.stdout.close()
    assert batch.wait(timeout=60) == 1
    assert (summary.returncode, summary.stderr) == (0, b""), summary
    table = summary.stdout.decode()
    assert table.startswith('Gender of the names: 7 rows, 6 answered, 1 failed, 0 answered '
                            'without a gender; by "country"\n')
    # Female: 0.975 x 3 + 0.038 x 3 = 3.039; variance 3 x 0.024375 + 3 x 0.036556.
    assert re.search(r"^all rows +7 +1 +female +3\.0 +2\.2 to 3\.9 +50\.7% ", table, re.M), table
    # Groups in order of size: DE (3), SE (3), FR (1); equal sizes by name.
    groups = re.findall(r"^(all rows|\S+) +\d+ +\d+ +female", table, re.M)
    assert groups == ["all rows", "DE", "SE", "FR"]
    assert "95% interval: normal approximation" in table


@pytest.mark.parametrize("origin", [False, True], ids=["gender", "origin"])
def test_csv_and_json_lines_give_the_same_figures(standin, tmp_path, nomira_summary, origin):
    names_csv(tmp_path)
    extra = ["-origin"] if origin else []
    outputs = {}
    for batch_format in ("csv", "jsonl"):
        results = batch_results(standin, tmp_path, *extra, "-format", batch_format)
        for summary_format in ("table", "csv", "json"):
            result = nomira_summary("-by", "country", "-format", summary_format, input=results)
            assert (result.status, result.err) == (0, b""), result
            outputs[batch_format, summary_format] = result.out
    for summary_format in ("table", "csv", "json"):
        assert outputs["csv", summary_format] == outputs["jsonl", summary_format]

    report = json.loads(outputs["csv", "json"])
    assert report["by"] == "country"
    assert report["min_probability"] == 0.8
    assert "normal approximation" in report["interval_method"]
    everyone = report["groups"][0]
    assert everyone["group"] is None
    assert (everyone["rows"], everyone["answered"], everyone["failed"]) == (7, 6, 1)
    female_chances = {"gender": [0.975, 0.038, 0.975, 0.038, 0.975, 0.038],
                      # -origin answers give 0.98 for the guessed gender
                      "origin": [0.98, 0.02, 0.98, 0.02, 0.98, 0.02]}["origin" if origin else "gender"]
    assert_gender_figures(everyone, female_chances)
    assert [g["group"] for g in report["groups"][1:]] == ["DE", "SE", "FR"]
    sweden = report["groups"][2]
    assert (sweden["rows"], sweden["answered"], sweden["failed"]) == (3, 2, 1)
    assert_gender_figures(sweden, female_chances[1:2] + female_chances[3:4])
    if origin:
        countries = everyone["origin"]["countries"]
        assert [c["country"] for c in countries] == ["SE", "NO", "FI"]
        # SE: 0.31 in each of 6 answered rows.
        expected, low, high = worked_figures([0.31] * 6)
        assert (countries[0]["expected"], countries[0]["low"], countries[0]["high"]) == (
            pytest.approx((expected, low, high), rel=1e-12, abs=1e-12))
        assert everyone["origin"]["none_listed"]["expected"] == pytest.approx(6 * 0.5, rel=1e-12)
        rows = list(csv.reader(io.StringIO(outputs["csv", "csv"].decode())))
        assert ["", "", "origin", "SE"] == rows[4][:4]
    else:
        assert "origin" not in everyone


def test_standard_input_by_dash_and_a_file_agree(standin, tmp_path, nomira_summary):
    names_csv(tmp_path)
    results = batch_results(standin, tmp_path, "-format", "jsonl")
    (tmp_path / "results.jsonl").write_bytes(results)
    from_file = nomira_summary("results.jsonl", cwd=tmp_path)
    from_dash = nomira_summary("-", input=results)
    assert from_file.status == from_dash.status == 0
    assert from_file.out == from_dash.out


@pytest.mark.parametrize("floor, female, unknown", [("0.8", "3", "0"), ("0.98", "0", "6")])
def test_min_probability_sets_the_floor(standin, tmp_path, nomira_summary, floor, female, unknown):
    names_csv(tmp_path)
    results = batch_results(standin, tmp_path)
    result = nomira_summary("-min-probability", floor, input=results)
    assert result.status == 0
    table = result.out.decode()
    assert "p >= %s" % floor in table
    # The last column: rows at the floor or above; the rest count as unknown.
    assert re.search(r"^all rows +7 +1 +female .* (\d+)$", table, re.M)[1] == female
    assert re.search(r"^ +unknown .* (\d+)$", table, re.M)[1] == unknown


# --- inputs that are not results ---------------------------------------------------


@pytest.mark.parametrize(
    "data, args, message",
    [
        (b"id,first_name\n1,Anna\n", [],
         'Error: not a result of nomira-batch: the header "id,first_name" does not end in the '
         "columns gender, probability (country_of_origin) and error"),
        (b"id,gender,probability,error\n1,male,0.9,\n2,female,0.9,,\n", [],
         "Error: malformed CSV at line 3: 5 fields where the header has 4"),
        (b"id,gender,probability,error\n1,male,0.9,\n2,female,n/a,\n", [],
         'Error: line 3: the probability "n/a" is not a number from 0 to 1'),
        (b'{"row":1,"answer":{"gender":"male","probability":0.9}}\n'
         b'{"row":2,"answer":{"gender":"male","probability":"high"}}\n', [],
         "Error: line 2: the probability is not a number: cannot decode string"),
        (b'{"row":1,"answer":{}}\n{"row":2,\n', [], "Error: malformed JSON line at line 2: "),
        (b"id,gender,probability,error\n", ["-by", "dept"],
         'Error: the input has no column "dept" for -by: its header is '
         '"id,gender,probability,error"'),
    ],
    ids=["not a result", "malformed row", "probability", "json probability", "json line",
         "no -by column"],
)
def test_bad_inputs_are_named(tmp_path, nomira_summary, data, args, message):
    result = nomira_summary(*args, input=data)
    assert (result.status, result.out) == (1, b""), result
    assert result.err.decode().startswith(message), result.err
    assert result.err.count(b"\n") == 1


def test_a_missing_file_is_named(tmp_path, nomira_summary):
    result = nomira_summary("missing.csv", cwd=tmp_path)
    assert (result.status, result.out) == (1, b"")
    assert result.err.startswith(b'Error: cannot read "missing.csv": ')


# Named as given, backslashes and all (the Windows separators).
@pytest.mark.parametrize("args, path", [
    (["-labels", "no dir\\x\\labels.csv", "results.csv"], "no dir\\x\\labels.csv"),
    (["no dir\\x\\results.csv"], "no dir\\x\\results.csv"),
], ids=["labels", "input"])
def test_a_missing_file_is_named_with_its_backslashes(tmp_path, nomira_summary, args, path):
    (tmp_path / "results.csv").write_bytes(b"first_name,gender,probability\nAnna,female,0.9\n")
    result = nomira_summary(*args, cwd=tmp_path)
    assert (result.status, result.out) == (1, b"")
    assert result.err.startswith(b'Error: cannot read "%s": ' % path.encode()), result.err


def test_an_empty_input_gives_figures_of_no_rows(nomira_summary):
    result = nomira_summary("-format", "json", input=b"")
    assert result.status == 0
    everyone = json.loads(result.out)["groups"][0]
    assert (everyone["rows"], everyone["gender"]["female"]["share_percent"]) == (0, None)


# --- the chart ------------------------------------------------------------------

SVG_NS = "{http://www.w3.org/2000/svg}"
BAR_LEFT, BAR_WIDTH, TOP, ROW, BAR_HEIGHT, AXIS, FOOTER, WIDTH = 220, 560, 56, 60, 22, 30, 82, 840
COLOURS = {"female": (0xd9, 0x5f, 0x02), "male": (0x1f, 0x78, 0xb4), "unknown": (0xbd, 0xbd, 0xbd)}


def near(pixel, colour, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel[:3], colour))


def rendered(svg_path, png_path):
    converter = shutil.which("rsvg-convert")
    if converter is None:
        pytest.skip("rsvg-convert (librsvg2-bin) is not installed")
    subprocess.run([converter, "-o", str(png_path), str(svg_path)], check=True, timeout=60)
    from PIL import Image  # python3-pil
    return Image.open(png_path).convert("RGB")


def test_svg_chart_renders_with_bars_where_the_figures_put_them(tmp_path, nomira_summary):
    # Group "R&D <east>": 3 female at 1.0, 1 male at 1.0 (75% / 25%, no
    # spread). Group "x": 2 at 0.5 and an answer without a gender.
    data = ("dept,first_name,gender,probability,error\n"
            "R&D <east>,a,female,1,\nR&D <east>,b,female,1,\nR&D <east>,c,female,1,\n"
            "R&D <east>,d,male,1,\n"
            "x,e,female,0.5,\nx,f,male,0.5,\nx,g,,,\n").encode()
    (tmp_path / "results.csv").write_bytes(data)
    result = nomira_summary("-by", "dept", "-svg", "chart.svg", "results.csv", cwd=tmp_path)
    assert (result.status, result.err) == (0, b""), result
    svg_path = tmp_path / "chart.svg"

    root = ET.parse(svg_path).getroot()  # well-formed XML, or this raises
    assert root.tag == SVG_NS + "svg"
    texts = [t.text for t in root.iter(SVG_NS + "text")]
    assert "R&D <east>" in texts
    assert any(t.startswith("female 75.0% (75.0-75.0%), male 25.0%") for t in texts), texts
    # x: female 1.0 of 3 rows, variance 0.5: 1 +/- 1.386 -> 0.0 to 2.4.
    assert any(t.startswith("female 33.3% (0.0-79.5%), male 33.3%") and "unknown 33.3%" in t
               for t in texts), texts

    image = rendered(svg_path, tmp_path / "chart.png")
    groups = 3  # all rows, "R&D <east>", "x"
    assert image.size == (WIDTH, TOP + groups * ROW + AXIS + FOOTER)

    def pixel(share, bar):
        return image.getpixel((round(BAR_LEFT + share * BAR_WIDTH), TOP + bar * ROW + 3))

    # Each bar: the female, male and unknown parts where their shares end.
    for bar, (female, male) in enumerate([(4 / 7, 2 / 7), (0.75, 0.25), (1 / 3, 1 / 3)]):
        assert near(pixel(female / 2, bar), COLOURS["female"]), bar
        assert near(pixel(female - 0.01, bar), COLOURS["female"]), bar
        assert near(pixel(female + 0.01, bar), COLOURS["male"]), bar
        assert near(pixel(female + male - 0.01, bar), COLOURS["male"]), bar
        if female + male < 0.99:
            assert near(pixel(female + male + 0.01, bar), COLOURS["unknown"]), bar
        else:
            # Nothing unknown: the bar ends where the male share ends.
            assert near(pixel(1.02, bar), (255, 255, 255)), bar
    # The whisker of "x" crosses the middle of its bar from 0.0% to 79.5%:
    # dark over the female part, and none over the unknown part.
    middle = TOP + 2 * ROW + BAR_HEIGHT // 2
    assert max(image.getpixel((round(BAR_LEFT + 0.2 * BAR_WIDTH), middle))) < 90
    assert near(image.getpixel((round(BAR_LEFT + 0.9 * BAR_WIDTH), middle)), COLOURS["unknown"])


def test_svg_that_cannot_be_written_is_named(tmp_path, nomira_summary):
    data = b"gender,probability,error\nfemale,1,\n"
    result = nomira_summary("-svg", str(tmp_path / "no" / "chart.svg"), input=data)
    assert (result.status, result.out) == (1, b"")
    assert result.err.startswith(b'Error: cannot write "')


@pytest.mark.parametrize("same", ["results.csv", "./results.csv"])
def test_svg_never_replaces_the_input(tmp_path, nomira_summary, same):
    data = b"gender,probability,error\nfemale,1,\n"
    (tmp_path / "results.csv").write_bytes(data)
    result = nomira_summary("-svg", same, "results.csv", cwd=tmp_path)
    assert (result.status, result.out) == (1, b"")
    assert result.err == b'Error: the chart file "%s" is the input file\n' % same.encode()
    assert (tmp_path / "results.csv").read_bytes() == data


def test_summary_counts_what_the_batch_counts_whatever_the_columns_are_called(
        standin, tmp_path, nomira_summary):
    # Input columns named like the batch's own members, in other cases.
    if not BATCH_BINARY:
        pytest.skip("NOMIRA_BATCH_BIN is not set")
    (tmp_path / "in.csv").write_bytes(b"first_name,ERROR,Answer\nAnna,x,y\nBen,,\n")
    environment = standin.env()
    environment["NOMIRA_KEY"] = KEY
    batch = run_binary(tmp_path, "-format", "jsonl", "-o", "r.jsonl", "in.csv",
                       binary=BATCH_BINARY, env=environment, cwd=tmp_path)
    assert batch.status == 0, batch
    assert b" 0 failures" in batch.err
    result = nomira_summary("-format", "json", "r.jsonl", cwd=tmp_path)
    assert result.status == 0, result
    everyone = json.loads(result.out)["groups"][0]
    assert (everyone["rows"], everyone["answered"], everyone["failed"]) == (2, 2, 0)
    # -by names a member exactly: "error" is not "ERROR".
    refused = nomira_summary("-by", "error", "r.jsonl", cwd=tmp_path)
    assert refused.status == 1
    assert refused.err == b'Error: line 1: the line has no member "error" for -by\n'


def test_a_torn_last_line_is_left_out_with_a_warning(tmp_path, nomira_summary):
    whole = b'{"row":1,"first_name":"Anna","answer":{"gender":"female","probability":0.9}}\n'
    (tmp_path / "r.jsonl").write_bytes(whole + b'{"row":2,"first_name":"Be')
    result = nomira_summary("-format", "json", "r.jsonl", cwd=tmp_path)
    assert result.status == 0, result
    assert result.err == (b"Warning: line 2 ends without a line feed and is no whole JSON line: "
                          b"it is left out\n")
    assert json.loads(result.out)["groups"][0]["rows"] == 1
