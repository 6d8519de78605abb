"""Writes N result rows as nomira-batch writes them, for benchmarking
nomira-summary: CSV or JSON lines, gender answers with varied probabilities
over 50 countries, some failed rows and some answers without a gender.

    summary_input.py csv|jsonl ROWS > results
    summary_input.py csv ROWS LABELLED > results

With LABELLED, CSV rows also get a `dept` column of 200 values and, when
LABELLED is above 0, after the results' columns a `truth` column filled in
for LABELLED rows drawn at random, as for `nomira-summary -truth truth -by
dept`.
"""

import json
import random
import sys


def main():
    form, rows = sys.argv[1], int(sys.argv[2])
    labelled = set()
    departments = len(sys.argv) > 3
    if departments:
        labelled = set(random.Random(2).sample(range(1, rows + 1), int(sys.argv[3])))
        if form != "csv":
            sys.exit("labels are written to CSV only")
    rng = random.Random(1)
    countries = ["C%02d" % k for k in range(50)]
    names = ["Anna", "Jonas", "Maria", "Erik", "Kim", "Sam", "Lucy", "Tom"]
    out = sys.stdout
    if form == "csv" and departments:
        out.write("id,first_name,country,dept,gender,probability,error%s\n" % (
            ",truth" if labelled else ""))
    elif form == "csv":
        out.write("id,first_name,country,gender,probability,error\n")
    for row in range(1, rows + 1):
        name, country = rng.choice(names), rng.choice(countries)
        draw = rng.random()
        if draw < 0.02:
            gender, probability, error = "", "", "API Error (500): unavailable"
        elif draw < 0.04:
            gender, probability, error = "", "", ""
        else:
            gender = "female" if draw < 0.52 else "male"
            probability, error = "%.3f" % rng.uniform(0.5, 1.0), ""
        if form == "csv" and departments:
            truth = ""
            if labelled:
                truth = "," + (rng.choice(["female", "male"]) if row in labelled else "")
            out.write("%d,%s,%s,D%03d,%s,%s,%s%s\n" % (
                row, name, country, row % 200, gender, probability, error, truth))
            continue
        if form == "csv":
            out.write("%d,%s,%s,%s,%s,%s\n" % (row, name, country, gender, probability, error))
            continue
        line = '{"row":%d,"id":"%d","first_name":"%s","country":"%s",' % (row, row, name, country)
        if error:
            line += '"error":%s}' % json.dumps(error)
        else:
            answer = {"first_name": name, "gender": gender or None,
                      "probability": float(probability or 0), "details": {"duration": "18ms"}}
            line += '"answer":%s}' % json.dumps(answer, separators=(",", ":"))
        out.write(line + "\n")


if __name__ == "__main__":
    main()
