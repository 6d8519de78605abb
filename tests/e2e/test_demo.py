"""The demo's steps over the example list, as scripts/demo.sh runs them
against the stand-in: the batch with an answer store, the same run again
answered from the store, the figures by department with their chart, and
the figures checked against a labelled sample and corrected. Also that the
example list is what its generator makes."""

import csv
import io
import json
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from conftest import BATCH_BINARY, run_binary
from standin.example_names import GUESSES
from test_batch import STATS_PATH, queries
import validation_reference as reference
from test_batch_store import store_summary

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
SUMMARY_BINARY = os.environ.get("NOMIRA_SUMMARY_BIN", "")
NO_IDENTIFIER = "Error: the row has no first_name, full_name or email"

# The commands as the demo gives them, from a folder holding examples/.
BATCH = ["-cache", "demo/answers.db", "-o", "demo/results.csv", "examples/authors.csv"]
SUMMARY = ["-by", "department", "-svg", "demo/chart.svg", "demo/results.csv"]
SAMPLE = ["-sample", "120", "-seed", "7", "demo/results.csv"]
CHECKED = ["-labels", "demo/labelled.csv", "-by", "department", "-methods", "-svg",
           "demo/chart-checked.svg", "demo/results.csv"]


def records(data):
    return list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))


@pytest.fixture
def demo_folder(tmp_path):
    (tmp_path / "examples").mkdir()
    for name in ("authors.csv", "authors-truth.csv", "fill_truth.py"):
        shutil.copy(EXAMPLES / name, tmp_path / "examples" / name)
    (tmp_path / "demo").mkdir()
    return tmp_path


def test_the_demo_steps_send_once_reuse_the_store_and_give_figures(standin, demo_folder):
    if not BATCH_BINARY or not SUMMARY_BINARY:
        pytest.skip("NOMIRA_BATCH_BIN or NOMIRA_SUMMARY_BIN is not set")
    environment = standin.env(NOMIRA_KEY="demo-key")
    header, *rows = records((demo_folder / "examples" / "authors.csv").read_bytes())
    assert header == ["id", "first_name", "country", "department"]
    named = [row for row in rows if row[1]]
    distinct = {(row[1], row[2]) for row in named}
    # What the demo is there to show: duplicates, one row without a name,
    # letters beyond ASCII, and names the stand-in is unsure of.
    assert len(distinct) < len(named) == len(rows) - 1
    assert any(not name.isascii() for name, _ in distinct)
    assert any(GUESSES[name][1] < 0.75 for name, _ in distinct)

    # 1. Every distinct request sent once; only the row without a name fails.
    first = run_binary(demo_folder, *BATCH, binary=BATCH_BINARY, env=environment,
                       cwd=demo_folder)
    assert first.status == 1, first
    assert store_summary(first) == (len(rows), len(distinct), len(named) - len(distinct), 0, 1)
    assert sorted((r.json()["first_name"], r.json()["country"]) for r in queries(standin)) == \
        sorted(distinct)
    assert [r.url_path for r in standin.requests].count(STATS_PATH) == 1
    written = (demo_folder / "demo" / "results.csv").read_bytes()
    out_header, *out_rows = records(written)
    assert out_header == header + ["gender", "probability", "error"]
    assert [row[:4] for row in out_rows] == rows  # every row once, in order
    for row in out_rows:
        if row[1]:
            gender, probability, _ = GUESSES[row[1]]
            assert row[4:] == [gender, repr(probability), ""], row
        else:
            assert row[4:] == ["", "", NO_IDENTIFIER], row
    assert len({row[5] for row in out_rows if row[1]}) > 10  # a spread, not one figure

    # 2. The same command: the store answers all, nothing reaches the service.
    before = len(standin.requests)
    second = run_binary(demo_folder, *BATCH, binary=BATCH_BINARY, env=environment,
                        cwd=demo_folder)
    assert second.status == 1, second
    assert len(standin.requests) == before
    assert store_summary(second) == (len(rows), 0, 0, len(named), 1)
    assert (demo_folder / "demo" / "results.csv").read_bytes() == written

    # 3. The figures by department, and the chart beside them.
    figures = run_binary(demo_folder, *SUMMARY, binary=SUMMARY_BINARY, cwd=demo_folder)
    assert figures.status == 0, figures
    lines = figures.out.decode("utf-8").splitlines()
    assert lines[0] == ('Gender of the names: %d rows, %d answered, 1 failed, '
                        '0 answered without a gender; by "department"' % (len(rows), len(named)))
    departments = {row[3] for row in rows}
    sizes = {"all rows": len(rows)}
    sizes.update((name, sum(row[3] == name for row in rows)) for name in departments)
    for group, size in sizes.items():
        words = group.split() + [str(size)]
        assert any(line.split()[:len(words)] == words for line in lines), group
    root = ET.parse(demo_folder / "demo" / "chart.svg").getroot()  # well-formed, or this raises
    assert root.tag == "{http://www.w3.org/2000/svg}svg"
    shown = " ".join("".join(element.itertext()) for element in root.iter())
    assert all(department in shown for department in departments)

    # 4. A sample labelled from the made-up key, then the checked figures.
    sample = run_binary(demo_folder, *SAMPLE, binary=SUMMARY_BINARY, cwd=demo_folder)
    assert sample.status == 0, sample
    assert sample.err.decode().startswith("Drew 120 of %d answered rows" % len(named))
    (demo_folder / "demo" / "to-label.csv").write_bytes(sample.out)
    filled = subprocess.run(
        [sys.executable, "examples/fill_truth.py", "demo/to-label.csv",
         "examples/authors-truth.csv"], cwd=demo_folder, capture_output=True, check=True)
    (demo_folder / "demo" / "labelled.csv").write_bytes(filled.stdout)
    checked = run_binary(demo_folder, *CHECKED, binary=SUMMARY_BINARY, cwd=demo_folder)
    assert checked.status == 0, checked
    text = checked.out.decode("utf-8")
    assert "Checked against the labels of -labels" in text
    assert "Corrected shares of the answered rows: prediction-powered inference" in text
    assert "The shares were corrected by prediction-powered inference" in text
    ET.parse(demo_folder / "demo" / "chart-checked.svg")
    # The corrected share of all rows, worked apart from the program.
    truth = dict(records((EXAMPLES / "authors-truth.csv").read_bytes())[1:])
    drawn = {row[0] for row in records(sample.out)[1:]}
    rows_read = [reference.Row(row[4] or None, float(row[5]) if row[5] else None, bool(row[6]),
                               truth[row[0]] if row[0] in drawn else None) for row in out_rows]
    as_json = run_binary(demo_folder, "-labels", "demo/labelled.csv", "-format", "json",
                         "demo/results.csv", binary=SUMMARY_BINARY, cwd=demo_folder)
    report = json.loads(as_json.out)
    reference.assert_close(report["groups"][0]["corrected"], reference.corrected(rows_read))
    reference.assert_close(report["groups"][0]["validation"], reference.validation(rows_read))


def test_the_example_list_is_what_its_generator_writes(tmp_path):
    subprocess.run([sys.executable, str(EXAMPLES / "make_authors.py"), str(tmp_path)],
                   check=True, timeout=60)
    for name in ("authors.csv", "authors-truth.csv"):
        assert (tmp_path / name).read_bytes() == (EXAMPLES / name).read_bytes(), name

