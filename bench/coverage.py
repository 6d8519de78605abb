"""How often nomira-summary's 95% intervals hold the true share of women's
names, corrected (prediction-powered inference from a labelled sample) and
naive (the sum of the answers' probabilities), over simulated lists where
the service's probabilities are wrong in known ways.

    python3 bench/coverage.py [--replicates R] [--rows N] [--labelled n]
                              [--seed S] [--summary PATH] [--jobs J]

Defaults: 300 replicates of 20,000 rows with 300 labelled, seed 1, the
nomira-summary of build/release (else build/debug), as many jobs as
processors. It takes seconds on many processors, a few minutes on one. It
sends nothing anywhere.

What each simulated list assumes, row by row:
- the person is a woman with chance 0.35 (the truth);
- 1% of the rows failed and 1% were answered without a gender (both are
  left out of the true share, which is the share of women among the
  answered rows, and the answers without a gender are never labelled
  women nor men by the program's guess);
- 15% are ambiguous names: the answer's chance of female is uniform
  between 0.4 and 0.8, whatever the person's gender (the answer says
  "female" with that chance when it is 0.5 or more, else "male" with one
  minus it): for these names the probabilities carry no information and
  lean female;
- the rest are overconfident: the answer names the right gender for 90% of
  them, but with a probability uniform between 0.95 and 1.

So the naive share is biased: about 0.41 against 0.35 (0.15 x (0.6 -
0.35) from the ambiguous names, 0.85 x (0.386 - 0.35) from the
overconfident ones, less the answers without a gender), and its interval, which covers only the spread of the
guesses given their probabilities, should rarely hold the truth; the
corrected one should hold it in about 95% of the replicates.

Each replicate's results CSV (id, truth, gender, probability, error) has
the truth column filled for a simple random sample of --labelled answered
rows only; the real `nomira-summary -truth truth -format json` reads it.
The first replicate's corrected figures are also checked against
tests/e2e/validation_reference.py.
"""

import argparse
import concurrent.futures
import json
import math
import os
import pathlib
import random
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

import validation_reference  # noqa: E402  (found through the path above)

WOMEN = 0.35
FAILED = 0.01
WITHOUT_GENDER = 0.01
AMBIGUOUS = 0.15
RIGHT = 0.90


def simulate(rows, labelled, rng):
    """[(truth, gender, probability, failed)] and the indexes of the
    labelled rows."""
    simulated = []
    for _ in range(rows):
        truth = "female" if rng.random() < WOMEN else "male"
        draw = rng.random()
        if draw < FAILED:
            simulated.append((truth, None, None, True))
        elif draw < FAILED + WITHOUT_GENDER:
            simulated.append((truth, None, None, False))
        elif draw < FAILED + WITHOUT_GENDER + AMBIGUOUS:
            female = rng.uniform(0.4, 0.8)
            if female >= 0.5:
                simulated.append((truth, "female", female, False))
            else:
                simulated.append((truth, "male", 1 - female, False))
        else:
            other = "male" if truth == "female" else "female"
            gender = truth if rng.random() < RIGHT else other
            simulated.append((truth, gender, rng.uniform(0.95, 1.0), False))
    answered = [index for index, row in enumerate(simulated) if not row[3]]
    return simulated, set(rng.sample(answered, labelled))


def results_csv(simulated, chosen):
    lines = ["id,truth,gender,probability,error\n"]
    for index, (truth, gender, probability, failed) in enumerate(simulated):
        label = truth if index in chosen else ""
        if failed:
            lines.append("%d,%s,,,the query failed\n" % (index + 1, label))
        elif gender is None:
            lines.append("%d,%s,,,\n" % (index + 1, label))
        else:
            lines.append("%d,%s,%s,%r,\n" % (index + 1, label, gender, probability))
    return "".join(lines)


def replicate(arguments):
    number, options, folder = arguments
    rng = random.Random("%d/%d" % (options.seed, number))
    simulated, chosen = simulate(options.rows, options.labelled, rng)
    path = pathlib.Path(folder, "results-%d.csv" % number)
    path.write_text(results_csv(simulated, chosen))
    completed = subprocess.run([options.summary, "-truth", "truth", "-format", "json", str(path)],
                               capture_output=True, check=False)
    if completed.returncode != 0:
        raise SystemExit("%s failed: %s" % (options.summary, completed.stderr.decode()))
    everyone = json.loads(completed.stdout)["groups"][0]
    answered = [row for row in simulated if not row[3]]
    true_share = sum(row[0] == "female" for row in answered) / len(answered)
    checked = None
    if number == 0:
        rows = [validation_reference.Row(gender, probability, failed,
                                         truth if index in chosen else None)
                for index, (truth, gender, probability, failed) in enumerate(simulated)]
        checked = (everyone["corrected"]["female"],
                   validation_reference.corrected_share(rows, "female"))
    path.unlink()
    corrected = everyone["corrected"]["female"]
    naive = everyone["gender"]["female"]
    return {
        "truth": true_share,
        "corrected": (corrected["share"], corrected["low"], corrected["high"]),
        "naive": (naive["share_percent"] / 100, naive["share_low_percent"] / 100,
                  naive["share_high_percent"] / 100),
        "checked": checked,
    }


def default_summary():
    for build in ("release", "debug"):
        candidate = ROOT / "build" / build / "nomira-summary"
        if candidate.exists():
            return str(candidate)
    return "nomira-summary"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--replicates", type=int, default=300)
    parser.add_argument("--rows", type=int, default=20000)
    parser.add_argument("--labelled", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--summary", default=default_summary())
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    options = parser.parse_args()
    if options.labelled < validation_reference.MIN_LABELLED:
        parser.error("--labelled below %d gives no corrected share"
                     % validation_reference.MIN_LABELLED)

    with tempfile.TemporaryDirectory() as folder:
        work = [(number, options, folder) for number in range(options.replicates)]
        with concurrent.futures.ProcessPoolExecutor(options.jobs) as pool:
            outcomes = list(pool.map(replicate, work))

    program, reference = outcomes[0]["checked"]
    validation_reference.assert_close(program, reference, "corrected.female", tolerance=1e-9)

    print("%d replicates of %d rows, %d labelled; %s" % (
        options.replicates, options.rows, options.labelled, options.summary))
    print("mean true share of women among the answered rows: %.4f" % (
        sum(o["truth"] for o in outcomes) / len(outcomes)))
    for name in ("corrected", "naive"):
        held = sum(low <= o["truth"] <= high for o in outcomes for _, low, high in [o[name]])
        width = sum(high - low for o in outcomes for _, low, high in [o[name]])
        mean = sum(o[name][0] for o in outcomes) / len(outcomes)
        # A coverage's own 95% spread over the replicates (binomial).
        coverage = held / len(outcomes)
        margin = 1.96 * math.sqrt(coverage * (1 - coverage) / len(outcomes))
        print("%-9s coverage %.3f (+/- %.3f), mean width %.4f, mean share %.4f" % (
            name, coverage, margin, width / len(outcomes), mean))


if __name__ == "__main__":
    main()
