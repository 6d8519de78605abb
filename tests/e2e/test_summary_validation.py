"""Black-box cases for nomira-summary's checks against labelled rows (-truth,
-labels), the random sample to label (-sample, -seed) and the methods
paragraph: the JSON figures against validation_reference, worked apart from
the program, and against hand-worked values; the workflow from nomira-batch
against the stand-in through a labelled sample; the command lines and
labels files it refuses."""

import csv
import io
import json
import random
import re

import pytest

from conftest import BATCH_BINARY, run_binary
from test_summary import KEY, SUMMARY_BINARY, nomira_summary  # noqa: F401 (a fixture)
from validation_reference import Row, assert_close, corrected, label_of, validation

HEADER = ["id", "first_name", "dept", "truth", "gender", "probability", "error"]
# Results to draw a sample from, which have no truth column yet.
SAMPLE_HEADER = [column for column in HEADER if column != "truth"]


def csv_text(rows):
    out = io.StringIO()
    csv.writer(out, lineterminator="\n").writerows(rows)
    return out.getvalue().encode()


def result_cells(row):
    """The gender, probability and error cells of a Row."""
    if row.failed:
        return ["", "", "the query failed"]
    if row.gender in ("female", "male"):
        return [row.gender, repr(row.probability), ""]
    return [row.gender or "", "", ""]


def results_csv(rows, depts=None, truth=True):
    """A results CSV of Rows, their truth an input column unless `truth` is
    false; row i is id i+1, in dept depts[i] (or "x")."""
    lines = [HEADER if truth else SAMPLE_HEADER]
    for index, row in enumerate(rows):
        dept = depts[index] if depts else "x"
        cells = [str(index + 1), "name%d" % (index + 1), dept] + result_cells(row)
        if truth:
            cells.insert(3, row.truth or "")
        lines.append(cells)
    return csv_text(lines)


def results_jsonl(rows):
    """The same rows as nomira-batch's JSON lines."""
    lines = []
    for index, row in enumerate(rows):
        line = {"row": index + 1, "id": str(index + 1), "first_name": "name%d" % (index + 1),
                "dept": "x", "truth": row.truth or ""}
        if row.failed:
            line["error"] = "the query failed"
        elif row.gender in ("female", "male"):
            line["answer"] = {"gender": row.gender, "probability": row.probability}
        else:
            line["answer"] = {"gender": None}
        lines.append(json.dumps(line) + "\n")
    return "".join(lines).encode()


def report_of(result):
    assert (result.status, result.err) == (0, b""), result
    assert result.out.endswith(b"\n") and b"\r" not in result.out
    return json.loads(result.out)


def group_named(report, name):
    groups = [g for g in report["groups"] if g["group"] == name]
    assert len(groups) == 1, [g["group"] for g in report["groups"]]
    return groups[0]


# The hand-worked rows of validation_reference's first case.
HAND = [
    Row("female", 0.9, False, "female"),
    Row("female", 0.7, False, "Female"),
    Row("male", 0.95, False, "FEMALE"),
    Row("male", 0.85, False, "male"),
    Row("female", 0.99, False, " male"),
    Row("male", 0.6, False, "Male"),
    Row(None, None, False, "male"),
    Row("female", 0.8, False, "Male "),
    Row("female", 0.9, False, ""),
    Row("male", 0.9, False, "other"),
    Row(None, None, True, "female"),
    Row(None, None, True, ""),
    Row("male", 0.9, False, "   "),
]


# --- figures against the reference ------------------------------------------------


@pytest.mark.parametrize("form", ["csv", "jsonl"])
def test_hand_worked_rows_give_the_reference_figures(nomira_summary, form):
    data = results_csv(HAND) if form == "csv" else results_jsonl(HAND)
    report = report_of(nomira_summary("-truth", "truth", "-format", "json", input=data))
    assert isinstance(report["correction_method"], str) and report["correction_method"]
    everyone = report["groups"][0]
    assert_close(everyone["validation"], validation(HAND))
    assert_close(everyone["corrected"], corrected(HAND))
    checked = everyone["validation"]
    # The figures worked by hand (validation_reference's first case).
    assert (checked["labelled"], checked["labelled_other_gender"],
            checked["labelled_failed"]) == (8, 1, 1)
    assert checked["confusion"] == {"female": {"female": 1, "male": 1, "unknown": 1},
                                    "male": {"female": 2, "male": 1, "unknown": 2}}
    hand = {"error_coded": 0.75, "error_coded_low": 0.409270, "error_coded_high": 0.928522,
            "error_coded_without_na": 0.6, "error_coded_without_na_low": 0.230720,
            "error_coded_without_na_high": 0.882382, "na_coded": 0.375,
            "na_coded_low": 0.136842, "na_coded_high": 0.694262, "error_gender_bias": 0.2}
    assert_close(checked, hand, tolerance=5e-7)
    assert [step["min_probability"] for step in checked["sweep"]] == [
        0.5, 0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 0.99]
    # At 0.85 the row answered male at 0.85 is still coded male.
    assert checked["sweep"][7]["error_coded_without_na"] == 0.5
    assert checked["best_min_probability"] == 0.5
    assert set(everyone["corrected"]["female"]) == {"none"}


def test_the_threshold_is_min_probability(nomira_summary):
    data = results_csv(HAND)
    report = report_of(nomira_summary("-truth", "truth", "-min-probability", "0.9",
                                      "-format", "json", input=data))
    assert_close(report["groups"][0]["validation"], validation(HAND, threshold=0.9))


@pytest.mark.parametrize(
    "rows",
    [
        # Every labelled row unknown at 0.8: nothing coded, so the figures
        # over the coded rows are null.
        [Row("female", 0.7, False, "female"), Row(None, None, False, "male"),
         Row("male", 0.79, False, "male"), Row("female", 0.99)],
        # Labels of another gender only: no confusion, no best floor.
        [Row("female", 0.9, False, "x"), Row("male", 0.9, False, "y"), Row("male", 0.9)],
        # Every guess right and sure: no error, a Wilson interval from 0.
        [Row("female", 1.0, False, "female"), Row("male", 1.0, False, "male")] * 3,
    ],
    ids=["none coded", "other gender only", "all right"],
)
def test_figures_with_an_empty_or_extreme_count(nomira_summary, rows):
    report = report_of(nomira_summary("-truth", "truth", "-format", "json",
                                      input=results_csv(rows)))
    assert_close(report["groups"][0]["validation"], validation(rows))


def corrected_rows(unlabelled, labelled, other=0, without_gender=0):
    """Rows for the corrected shares: the unlabelled answers, the labelled
    (answer, truth) pairs, labels of another gender and answers without a
    gender among the labelled, and a failed labelled row that counts
    nowhere."""
    rows = [Row(gender, p) for gender, p in unlabelled]
    rows += [Row(gender, p, False, truth) for (gender, p), truth in labelled]
    rows += [Row("female", 0.7, False, "nonbinary")] * other
    rows += [Row(None, None, False, "female")] * without_gender
    return rows + [Row(None, None, True, "male")]


HAND_CORRECTED = corrected_rows([("female", 0.9), ("male", 0.8)],
                                [(("female", 1.0), "female")] * 20
                                + [(("male", 1.0), "female")] * 10)


def spread(count, seed):
    """`count` (answer, truth) pairs, the answers at varied probabilities and
    about one in five wrong."""
    pick = random.Random(seed)
    pairs = []
    for _ in range(count):
        truth = pick.choice(["female", "male"])
        other = "male" if truth == "female" else "female"
        gender = truth if pick.random() < 0.8 else other
        pairs.append(((gender, round(pick.uniform(0.5, 1.0), 3)), truth))
    return pairs


@pytest.mark.parametrize(
    "rows, enough",
    [
        (HAND_CORRECTED, True),
        # One unlabelled row: its variance is taken as 0.
        (corrected_rows([("male", 0.7)], spread(30, 1)), True),
        # Labels of another gender and answers without a gender among the 30.
        (corrected_rows([("female", 0.6), (None, None), ("male", 0.99)], spread(26, 2),
                        other=2, without_gender=2), True),
        (corrected_rows([("female", 0.6)] * 5, spread(29, 3)), False),
        (corrected_rows([], spread(40, 4)), False),
    ],
    ids=["hand-worked", "one unlabelled", "other and no gender", "29 labelled",
         "none unlabelled"],
)
def test_corrected_shares(nomira_summary, rows, enough):
    report = report_of(nomira_summary("-truth", "truth", "-format", "json",
                                      input=results_csv(rows)))
    shares = report["groups"][0]["corrected"]
    assert_close(shares, corrected(rows))
    assert ("none" not in shares["female"]) == enough
    if rows is HAND_CORRECTED:
        assert_close(shares["female"], {"share": 0.883333, "low": 0.176203, "high": 1.0,
                                        "naive_share": 0.659375, "labelled": 30,
                                        "unlabelled": 2}, tolerance=5e-7)
        assert_close(shares["male"], {"share": 0.116667, "low": 0.0, "high": 0.823797},
                     tolerance=5e-7)


def test_groups_by_a_column(nomira_summary):
    # Group "big": 40 labelled rows and 8 not; group "small": 6 labelled,
    # one of another gender, and 4 not (too few for a corrected share).
    big = corrected_rows([("female", 0.9), ("male", 0.55), (None, None)] * 2
                         + [("male", 0.8), ("female", 0.75)], spread(40, 5))
    small = corrected_rows([("female", 0.95)] * 4, spread(6, 6), other=1)
    rows, depts = [], []
    for index in range(max(len(big), len(small))):  # the groups interleaved
        for name, group in (("big", big), ("small", small)):
            if index < len(group):
                rows.append(group[index])
                depts.append(name)
    report = report_of(nomira_summary("-truth", "truth", "-by", "dept", "-format", "json",
                                      input=results_csv(rows, depts)))
    for name, group_rows in ((None, rows), ("big", big), ("small", small)):
        group = group_named(report, name)
        assert_close(group["validation"], validation(group_rows), path=str(name))
        assert_close(group["corrected"], corrected(group_rows), path=str(name))
        assert len(group["validation"]["sweep"]) == 11
    assert "none" not in group_named(report, "big")["corrected"]["female"]
    assert set(group_named(report, "small")["corrected"]["male"]) == {"none"}
    assert group_named(report, "small")["validation"]["labelled_other_gender"] == 1
    # The table gives the sweep for all rows only: one line for each floor.
    table = nomira_summary("-truth", "truth", "-by", "dept", input=results_csv(rows, depts))
    assert table.status == 0, table
    floors = [line.split()[0] for line in table.out.decode().split("\n") if line.strip()]
    assert floors.count("0.55") == floors.count("0.99") == 1, table.out


@pytest.mark.parametrize("labels", [
    ["id,truth"],
    ["first_name,id,truth,gender"],  # result columns are not matched on
])
def test_a_labels_file_gives_the_figures_of_a_truth_column(tmp_path, nomira_summary, labels):
    rows = HAND + HAND_CORRECTED
    unlabelled = [row._replace(truth=None) for row in rows]
    (tmp_path / "results.csv").write_bytes(results_csv(unlabelled))
    columns = labels[0].split(",")
    lines = [columns]
    for index, row in enumerate(rows):
        if row.truth is not None:
            cells = {"id": str(index + 1), "first_name": "name%d" % (index + 1),
                     "truth": row.truth, "gender": "wrong"}
            lines.append([cells[column] for column in columns])
    (tmp_path / "labels.csv").write_bytes(csv_text(lines))
    report = report_of(nomira_summary("-labels", "labels.csv", "-format", "json",
                                      "results.csv", cwd=tmp_path))
    from_column = report_of(nomira_summary("-truth", "truth", "-format", "json",
                                           input=results_csv(rows)))
    assert report["groups"] == from_column["groups"]
    assert_close(report["groups"][0]["validation"], validation(rows))


# --- the workflow: batch, sample, label, check -------------------------------------

FIRST_NAMES = ["Anna", "Jonas", "Maria", "Erik", "Lucy", "Tom", "Sofie", "Lars", "Heidi", "Nils",
               "Emma", "Olof", "Julie", "Jan", "Mary", "Per", "Karin", "Sven", "Elsa", "Hans"]


def test_batch_sample_label_and_check(standin, tmp_path, nomira_summary):
    if not BATCH_BINARY:
        pytest.skip("NOMIRA_BATCH_BIN is not set")
    names = [["id", "first_name", "country"]]
    for index in range(60):
        # Every 13th name is empty, which fails its row.
        first = "" if index % 13 == 5 else FIRST_NAMES[index % len(FIRST_NAMES)]
        names.append([str(index + 1), first, ("SE", "DE", "FR")[index % 3]])
    (tmp_path / "names.csv").write_bytes(csv_text(names))
    environment = standin.env()
    environment["NOMIRA_KEY"] = KEY
    batch = run_binary(tmp_path, "-o", "results.csv", "names.csv", binary=BATCH_BINARY,
                       env=environment, cwd=tmp_path)
    assert batch.status == 1, batch  # the rows without a name fail
    results = list(csv.reader(io.StringIO((tmp_path / "results.csv").read_text())))
    header, body = results[0], results[1:]
    answered = [cells for cells in body if not cells[-1]]
    assert len(body) - len(answered) == 5

    sample = nomira_summary("-sample", "45", "-seed", "7", "results.csv", cwd=tmp_path)
    assert sample.status == 0, sample
    drawn = list(csv.reader(io.StringIO(sample.out.decode())))
    assert drawn[0] == header + ["truth"]
    assert len(drawn) == 46

    # The labeller: most rows as the guess, some the other way, one of
    # another gender, twelve left blank: 33 labelled rows.
    labels = {}
    for number, cells in enumerate(drawn[1:]):
        assert cells[-1] == "" and cells[:-1] in answered
        guess = cells[header.index("gender")]
        other = "male" if guess == "female" else "female"
        cells[-1] = ["", other, guess, guess, guess][number % 5] if number < 40 else (
            "nonbinary" if number == 40 else "")
        labels[tuple(cells[:3])] = cells[-1]
    (tmp_path / "labels.csv").write_bytes(csv_text(drawn))

    rows = []
    for cells in body:
        failed = bool(cells[-1])
        probability = None if failed else float(cells[header.index("probability")])
        rows.append((cells[2], Row(None if failed else cells[header.index("gender")],
                                   probability, failed, labels.get(tuple(cells[:3])))))
    report = report_of(nomira_summary("-labels", "labels.csv", "-by", "country",
                                      "-format", "json", "results.csv", cwd=tmp_path))
    everyone = [row for _, row in rows]
    assert sum(label_of(row.truth) is not None for row in everyone) >= 30
    for name in (None, "SE", "DE", "FR"):
        group_rows = [row for country, row in rows if name in (None, country)]
        group = group_named(report, name)
        assert_close(group["validation"], validation(group_rows), path=str(name))
        assert_close(group["corrected"], corrected(group_rows), path=str(name))
    assert "none" not in report["groups"][0]["corrected"]["female"]

    table = nomira_summary("-labels", "labels.csv", "results.csv", cwd=tmp_path)
    assert table.status == 0, table
    assert re.search(rb"^.*\b1 labelled rows? with another gender", table.out, re.M), table.out


# --- the sample ------------------------------------------------------------------


def sample_rows(count=40):
    """Answered rows, some without a gender, and every fourth row failed."""
    rows = []
    for index in range(count):
        if index % 4 == 3:
            rows.append(Row(None, None, True))
        elif index % 7 == 2:
            rows.append(Row(None, None))
        else:
            rows.append(Row(("female", "male")[index % 2], 0.5 + index / 100))
    return rows


def drawn_ids(result):
    assert result.status == 0, result
    lines = result.out.decode().split("\n")
    assert lines[-1] == "" and "\r" not in result.out.decode()
    return [int(cells[0]) for cells in csv.reader(lines[1:-1])]


@pytest.fixture
def sampled(tmp_path, nomira_summary):
    rows = sample_rows()
    data = results_csv(rows, truth=False)
    (tmp_path / "results.csv").write_bytes(data)

    def run(*args):
        return nomira_summary("-sample", *args, "results.csv", cwd=tmp_path)

    run.rows, run.data = rows, data
    return run


def test_sample_rows_and_their_cells(sampled):
    result = sampled("10", "-seed", "42")
    lines = result.out.decode().split("\n")
    assert lines[0] == ",".join(SAMPLE_HEADER) + ",truth"
    results = sampled.data.decode().split("\n")
    ids = drawn_ids(result)
    assert len(ids) == 10 and ids == sorted(set(ids))
    for number, line in zip(ids, lines[1:]):
        assert line == results[number] + ","  # the results' cells, truth empty
        assert not sampled.rows[number - 1].failed
    err = result.err.decode()
    assert err.count("\n") == 1 and err.endswith("\n")
    assert re.search(r"\b10\b", err) and re.search(r"\b30\b", err), err  # 30 answered


def test_the_same_seed_gives_the_same_sample(sampled, tmp_path, nomira_summary):
    first = sampled("10", "-seed", "42")
    assert sampled("10", "-seed", "42").out == first.out
    piped = nomira_summary("-sample", "10", "-seed", "42", input=sampled.data)
    assert piped.out == first.out
    others = {tuple(drawn_ids(sampled("10", "-seed", seed))) for seed in ("1", "2", "3")}
    assert len(others | {tuple(drawn_ids(first))}) > 1


def test_a_seed_chosen_is_named_and_draws_again(sampled):
    result = sampled("10")
    seed = re.search(rb"seed\D*?(\d+)", result.err, re.I)
    assert seed, result.err
    assert sampled("10", "-seed", seed[1].decode()).out == result.out


@pytest.mark.parametrize("count", ["30", "31", "1000"])
def test_a_sample_of_all_answered_rows(sampled, count):
    result = sampled(count, "-seed", "5")
    answered = [index + 1 for index, row in enumerate(sampled.rows) if not row.failed]
    assert drawn_ids(result) == answered  # with those answered without a gender
    assert re.search(r"\b30\b", result.err.decode()), result.err


def test_a_sample_with_quoted_cells_labels_back(tmp_path, nomira_summary):
    # Cells with a comma, a quote and a line break go out quoted, and the
    # labelled file matches them again, cell for cell.
    names = ['Ann, "Jo"', "Bo\nB", "Cy", "Di "]
    lines = [SAMPLE_HEADER] + [[str(index + 1), name, "x", "female", "0.9", ""]
                               for index, name in enumerate(names)]
    (tmp_path / "results.csv").write_bytes(csv_text(lines))
    result = nomira_summary("-sample", "10", "-seed", "1", "results.csv", cwd=tmp_path)
    drawn = list(csv.reader(io.StringIO(result.out.decode(), newline="")))
    assert drawn[1:] == [cells + [""] for cells in lines[1:]], drawn
    (tmp_path / "labels.csv").write_bytes(csv_text([["first_name", "truth"]]
                                                   + [[c[1], "female"] for c in drawn[1:]]))
    report = report_of(nomira_summary("-labels", "labels.csv", "-format", "json",
                                      "results.csv", cwd=tmp_path))
    assert report["groups"][0]["validation"]["labelled"] == 4


def test_every_answered_row_is_as_likely_drawn(sampled):
    # 100 seeds of 5 rows of 30: each row 16.7 times on average; a sampler
    # that favours the first or the last rows falls outside these bounds.
    counts = {}
    for seed in range(100):
        for number in drawn_ids(sampled("5", "-seed", str(seed))):
            counts[number] = counts.get(number, 0) + 1
    assert len(counts) == 30, counts
    assert min(counts.values()) >= 4 and max(counts.values()) <= 34, counts


# --- what is refused ---------------------------------------------------------------


@pytest.mark.parametrize(
    "args",
    [
        ["-truth", "truth", "-labels", "labels.csv"],
        ["-sample", "5", "-truth", "truth"],
        ["-sample", "5", "-labels", "labels.csv"],
        ["-sample", "5", "-svg", "chart.svg"],
        ["-sample", "0"],
        ["-sample", "five"],
        ["-sample", "2.5"],
        ["-sample", "-3"],
        ["-seed", "3"],
    ],
)
def test_usage_errors(tmp_path, nomira_summary, args):
    (tmp_path / "results.csv").write_bytes(results_csv(HAND))
    (tmp_path / "labels.csv").write_bytes(b"id,truth\n1,female\n")
    result = nomira_summary(*args, "results.csv", cwd=tmp_path)
    assert (result.status, result.out) == (2, b""), result
    first, rest = result.err.decode().split("\n", 1)
    assert first and rest.startswith("Usage of "), result.err
    assert not (tmp_path / "chart.svg").exists()


def test_a_truth_column_the_results_lack(nomira_summary):
    result = nomira_summary("-truth", "Truth", input=results_csv(HAND))
    assert (result.status, result.out) == (1, b""), result
    err = result.err.decode()
    assert err.startswith('Error: the results have no column "Truth"'), err
    assert all(column in err for column in HEADER), err


@pytest.mark.parametrize(
    "labels, words",
    [
        (b"id,label\n1,female\n", ["truth"]),
        (b"id,country,truth\n1,SE,female\n", ["country"]),
        (b"id,truth\n1,female\n99,male\n", ["line 3"]),
        (b"first_name,truth\nname1,female\nNAME2,male\n", ["line 3"]),  # bytes, not case
        (b"dept,truth\nx,female\n", ["line 2"]),  # every row is in dept x
    ],
    ids=["no truth", "unknown column", "no row", "not the same bytes", "two rows"],
)
def test_bad_labels_files(tmp_path, nomira_summary, labels, words):
    (tmp_path / "results.csv").write_bytes(results_csv(HAND))
    (tmp_path / "labels.csv").write_bytes(labels)
    result = nomira_summary("-labels", "labels.csv", "results.csv", cwd=tmp_path)
    assert (result.status, result.out) == (1, b""), result
    err = result.err.decode()
    assert err.startswith("Error:") and err.count("\n") == 1, err
    assert all(word in err for word in words), err


@pytest.mark.parametrize("args", [["-labels", "labels.csv"], ["-sample", "3", "-seed", "1"],
                                  ["-labels", "missing.csv"]])
def test_labels_and_samples_need_csv_results(tmp_path, nomira_summary, args):
    (tmp_path / "results.jsonl").write_bytes(results_jsonl(HAND))
    (tmp_path / "labels.csv").write_bytes(b"id,truth\n1,female\n")
    result = nomira_summary(*args, "results.jsonl", cwd=tmp_path)
    assert result.status == 1 and result.out == b"", result
    assert result.err.startswith(b"Error:"), result.err


# --- output ----------------------------------------------------------------------


def significant_digits(text):
    mantissa = re.split(r"[eE]", text)[0].lstrip("-").replace(".", "")
    return len(mantissa.strip("0")) or 1


def test_figures_at_full_precision(nomira_summary):
    # 0.975 + 0.975 + (1 - 0.962) = 1.988 women's names expected of 3,
    # which the one-decimal figures used to give as 2.0.
    rows = [Row("female", 0.975), Row("female", 0.975), Row("male", 0.962)]
    data = results_csv(rows)
    result = nomira_summary("-format", "json", "-truth", "truth", input=data)
    female = report_of(result)["groups"][0]["gender"]["female"]
    assert_close(female, {"expected": 0.975 + 0.975 + (1 - 0.962),
                          "share_percent": (0.975 + 0.975 + (1 - 0.962)) / 3 * 100})
    # Each number the shortest text that reads back as its double.
    for number in re.findall(rb"(?<=[:\[,])-?[0-9][0-9.eE+-]*", result.out):
        text = number.decode()
        assert significant_digits(text) <= significant_digits(repr(float(text))), text

    lines = list(csv.DictReader(io.StringIO(nomira_summary("-format", "csv",
                                                           input=data).out.decode())))
    female_line = [line for line in lines if line["category"] == "female"][0]
    assert abs(float(female_line["expected"]) - 1.988) < 1e-12, female_line


def test_wilson_figures_read_back_as_the_reference_doubles(nomira_summary):
    report = report_of(nomira_summary("-truth", "truth", "-format", "json",
                                      input=results_csv(HAND)))
    checked, expected = report["groups"][0]["validation"], validation(HAND)
    for name in ("error_coded_low", "error_coded_high", "na_coded_low"):
        assert checked[name] == pytest.approx(expected[name], rel=1e-14, abs=0), name


@pytest.mark.parametrize("how", ["truth", "labels"])
def test_no_labelled_row(tmp_path, nomira_summary, how):
    rows = [row._replace(truth=None) for row in HAND]
    (tmp_path / "results.csv").write_bytes(results_csv(rows))
    (tmp_path / "labels.csv").write_bytes(b"id,truth\n1,\n2, \n")
    args = ["-truth", "truth"] if how == "truth" else ["-labels", "labels.csv"]
    plain = nomira_summary("results.csv", cwd=tmp_path)
    table = nomira_summary(*args, "results.csv", cwd=tmp_path)
    assert (table.status, table.err) == (0, b""), table
    lines = table.out.decode().split("\n")
    added = [line for line in lines if line not in plain.out.decode().split("\n")]
    assert len(added) == 1 and "no row is labelled" in added[0].lower(), added

    everyone = report_of(nomira_summary(*args, "-format", "json", "results.csv",
                                        cwd=tmp_path))["groups"][0]
    assert_close(everyone["validation"], validation(rows))
    assert everyone["validation"]["error_coded"] is None
    assert everyone["validation"]["best_min_probability"] is None
    assert set(everyone["corrected"]["female"]) == {"none"}


def test_other_gender_line_only_when_there_are_such_labels(nomira_summary):
    with_other = nomira_summary("-truth", "truth", input=results_csv(HAND))
    assert with_other.status == 0, with_other
    line = rb"^1 labelled rows? with another gender"
    assert re.search(line, with_other.out, re.M), with_other.out
    rows = [row for row in HAND if row.truth != "other"]
    without = nomira_summary("-truth", "truth", input=results_csv(rows))
    assert without.status == 0, without
    assert not re.search(rb"^\d+ labelled rows? with another gender", without.out, re.M), \
        without.out


@pytest.mark.parametrize("floor", ["0.8", "0.7"])
def test_methods_paragraph(nomira_summary, floor):
    # 46 rows, 3 failed, 38 labelled female or male and 1 another gender.
    rows = HAND_CORRECTED + HAND
    data = results_csv(rows)
    args = ["-truth", "truth", "-min-probability", floor]
    plain = nomira_summary(*args, input=data)
    with_methods = nomira_summary(*args, "-methods", input=data)
    assert with_methods.status == 0, with_methods
    assert with_methods.out.startswith(plain.out)
    paragraph = with_methods.out[len(plain.out):].decode().strip("\n")
    assert paragraph and "\n\n" not in paragraph, paragraph
    report = report_of(nomira_summary(*args, "-methods", "-format", "json", input=data))
    for text in (paragraph, report["methods"]):
        assert re.search(r"prediction.powered", text, re.I), text
        assert floor in text, text
        assert re.search(r"\b46\b", text), text
        assert re.search(r"\b3[89]\b", text), text
