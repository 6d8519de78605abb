"""Fills in the truth column of a sample drawn by `nomira-summary -sample`
from the made-up key examples/authors-truth.csv, matching rows by id: what a
person labelling the sample would do by hand, done for the demo.

    python3 examples/fill_truth.py SAMPLE KEY > LABELLED
"""

import csv
import sys


def main():
    sample_path, key_path = sys.argv[1], sys.argv[2]
    with open(key_path, newline="", encoding="utf-8") as key_file:
        truth = {row["id"]: row["truth"] for row in csv.DictReader(key_file)}
    with open(sample_path, newline="", encoding="utf-8-sig") as sample_file:
        rows = list(csv.reader(sample_file))
    header, body = rows[0], rows[1:]
    at_id, at_truth = header.index("id"), header.index("truth")
    out = csv.writer(sys.stdout, lineterminator="\n")
    out.writerow(header)
    for row in body:
        row[at_truth] = truth.get(row[at_id], "")
        out.writerow(row)


if __name__ == "__main__":
    main()
