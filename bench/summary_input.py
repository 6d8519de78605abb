"""Writes N result rows as nomira-batch writes them, for benchmarking
nomira-summary: CSV or JSON lines, gender answers with varied probabilities
over 50 countries, some failed rows and some answers without a gender.

    summary_input.py csv|jsonl ROWS > results
"""

import json
import random
import sys


def main():
    form, rows = sys.argv[1], int(sys.argv[2])
    rng = random.Random(1)
    countries = ["C%02d" % k for k in range(50)]
    names = ["Anna", "Jonas", "Maria", "Erik", "Kim", "Sam", "Lucy", "Tom"]
    out = sys.stdout
    if form == "csv":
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
