"""Writes the made-up example list authors.csv and its key of true genders,
authors-truth.csv, beside this file (or in the folder given). The same every time: the draws come
from a fixed seed, and the names and their guesses from the stand-in's
table (tests/e2e/standin/example_names.py), so that every name of the
list gets the stand-in's spread of probabilities.

    python3 examples/make_authors.py [FOLDER]
"""

import csv
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from standin.example_names import GUESSES  # noqa: E402

ROWS = 200
# The row left without a name, which nomira-batch fails without asking.
NAMELESS_ROW = 137
# (department, rows, chance that a row holds a woman's name): each
# department a different mix, so that the chart's bars differ.
DEPARTMENTS = [("History", 60, 0.62), ("Biology", 55, 0.55), ("Chemistry", 45, 0.42),
               ("Mathematics", 40, 0.3)]
# Rows whose name is one given to every gender.
AMBIGUOUS_SHARE = 0.12
# Rows whose country is not the one the name mostly comes with.
MOVED_SHARE = 0.15


def draw_rows(rng):
    """[(id, first_name, country, department, truth)] in list order."""
    common = {gender: [name for name, (g, p, _) in GUESSES.items() if g == gender and p >= 0.75]
              for gender in ("female", "male")}
    ambiguous = [name for name, (_, p, _) in GUESSES.items() if p < 0.75]
    countries = sorted({country for _, _, country in GUESSES.values()})
    departments = [(name, share) for name, rows, share in DEPARTMENTS for _ in range(rows)]
    rng.shuffle(departments)
    rows = []
    for number, (department, female_share) in enumerate(departments, 1):
        if rng.random() < AMBIGUOUS_SHARE:
            name = rng.choice(ambiguous)
        else:
            name = rng.choice(common["female" if rng.random() < female_share else "male"])
        guessed, probability, country = GUESSES[name]
        if rng.random() < MOVED_SHARE:
            country = rng.choice(countries)
        # The person's own gender: the guessed one as often as the
        # probability says, so that the key disagrees with the guesses
        # where a real one would.
        other = "male" if guessed == "female" else "female"
        truth = guessed if rng.random() < probability else other
        if number == NAMELESS_ROW:
            name = ""
        rows.append((str(number), name, country, department, truth))
    return rows


def write(path, header, rows):
    with open(path, "w", encoding="utf-8", newline="") as file:
        writer = csv.writer(file, lineterminator="\n")
        writer.writerow(header)
        writer.writerows(rows)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else HERE
    rows = draw_rows(random.Random(2027))
    assert len(rows) == ROWS
    write(os.path.join(folder, "authors.csv"), ["id", "first_name", "country", "department"],
          [row[:4] for row in rows])
    write(os.path.join(folder, "authors-truth.csv"), ["id", "truth"],
          [(row[0], row[4]) for row in rows])


if __name__ == "__main__":
    main()
