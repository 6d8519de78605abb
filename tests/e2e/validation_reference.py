"""A plain-Python working of nomira-summary's figures against labelled rows,
apart from the program: the confusion at a threshold, the benchmark figures
with their Wilson intervals, the threshold sweep and the corrected shares
(prediction-powered inference). The black-box cases and the coverage
simulation compare the program's JSON with what this module computes from
the same rows.

A row is Row(gender, probability, failed, truth): gender "female", "male"
or anything else (None, "", "unknown") for an answer without a gender;
probability a float (not read without a gender); failed True for a row
whose query failed; truth the cell of the truth column as written, or None.

Hand-worked small cases, used as fixtures by the black-box cases:

Benchmark figures at t = 0.8 over these rows (truth -> prediction):

    female 0.9   female     -> female   ff
    female 0.7   female     -> unknown  fu (below t)
    male   0.95  female     -> male     fm
    male   0.85  male       -> male     mm (a sweep step of 0.85 must be
                                           0.85, not 0.5 + 7 * 0.05)
    female 0.99  male       -> female   mf
    male   0.6   male       -> unknown  mu
    (none)       male       -> unknown  mu (answered without a gender)
    female 0.8   "Male "    -> female   mf (at t exactly; blanks ignored)
    female 0.9   ""         -> no label
    male   0.9   "other"    -> another gender: not in the confusion
    failed       female     -> left out; labelled_failed = 1
    failed       ""         -> left out

    ff=1 fm=1 fu=1 / mf=2 mm=1 mu=2; labelled (female or male) = 8
    error_coded            = (1 + 2 + 2 + 1) / 8 = 0.75
    error_coded_without_na = (1 + 2) / (1 + 1 + 2 + 1) = 0.6
    na_coded               = (1 + 2) / 8 = 0.375
    error_gender_bias      = (2 - 1) / 5 = 0.2
    Wilson, z = 1.96, for k of n with p = k/n, d = 1 + z^2/n:
      centre = (p + z^2/(2n)) / d, half = z/d * sqrt(p(1-p)/n + z^2/(4n^2))
      6 of 8: d = 1.4802, centre = 0.9901 / 1.4802 = 0.668896,
              half = 1.324145 * sqrt(0.0234375 + 0.0150063) = 0.259627
              -> 0.409270 to 0.928522
      3 of 5: 0.230720 to 0.882382;  3 of 8: 0.136842 to 0.694262
    Corrected shares: 9 labelled rows (8 + "other") < 30 -> none.

Corrected shares, 30 labelled rows and 2 unlabelled:

    unlabelled: female 0.9, male 0.8 -> chance of female f = 0.9, 0.2
    labelled:   20 x female 1.0 truth female (f - y = 0)
                10 x male 1.0 truth female   (f - y = 0 - 1 = -1)
    female: mean f(unlabelled) = 0.55, s2 = (0.35^2 + 0.35^2) / 1 = 0.245
            mean(f - y) = -1/3, s2 = (20/9 + 10 * 4/9) / 29 = 0.229885
            estimate = 0.55 + 1/3 = 0.883333
            half = 1.96 * sqrt(0.245/2 + 0.229885/30) = 0.707131
            -> low 0.176203, high 1.590464 clamped to 1
            naive share = (0.9 + 0.2 + 20 * 1 + 10 * 0) / 32 = 0.659375
    male:   f = 0.1, 0.8 (mean 0.45); f - y = 0 (20 rows), 1 (10 rows)
            estimate = 0.45 - 1/3 = 0.116667, the same half width
            -> low -0.590464 clamped to 0, high 0.823797
"""

import math
import statistics
from typing import NamedTuple, Optional

Z = 1.96
GENDERS = ("female", "male")
PREDICTIONS = ("female", "male", "unknown")
# The thresholds of the sweep, as decimals: 0.85 is the double nearest 0.85,
# which a row answered at 0.85 reaches.
SWEEP = (0.5, 0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 0.99)
MIN_LABELLED = 30


class Row(NamedTuple):
    gender: Optional[str]
    probability: Optional[float]
    failed: bool = False
    truth: Optional[str] = None


def label_of(cell):
    """"female" or "male" (any case, blanks around ignored), "other" for
    another non-blank word, None for no label."""
    if cell is None:
        return None
    word = cell.strip(" \t").lower()
    if word == "":
        return None
    return word if word in GENDERS else "other"


def has_gender(row):
    return row.gender in GENDERS


def predicted(row, threshold):
    if has_gender(row) and row.probability >= threshold:
        return row.gender
    return "unknown"


def wilson(successes, trials, z=Z):
    """The 95% Wilson score interval, (None, None) over no trials."""
    if trials == 0:
        return None, None
    p = successes / trials
    d = 1 + z * z / trials
    centre = (p + z * z / (2 * trials)) / d
    half = z / d * math.sqrt(p * (1 - p) / trials + z * z / (4 * trials * trials))
    return centre - half, centre + half


def answered(rows):
    return [row for row in rows if not row.failed]


def confusion(rows, threshold):
    """{truth: {prediction: count}} over the answered rows labelled female
    or male."""
    table = {truth: {guess: 0 for guess in PREDICTIONS} for truth in GENDERS}
    for row in answered(rows):
        truth = label_of(row.truth)
        if truth in GENDERS:
            table[truth][predicted(row, threshold)] += 1
    return table


def _ratio(numerator, denominator):
    return None if denominator == 0 else numerator / denominator


def figures(rows, threshold):
    """The ten figure members of a validation (or sweep) object."""
    c = confusion(rows, threshold)
    ff, fm, fu = c["female"]["female"], c["female"]["male"], c["female"]["unknown"]
    mf, mm, mu = c["male"]["female"], c["male"]["male"], c["male"]["unknown"]
    everyone = ff + fm + fu + mf + mm + mu
    coded = ff + fm + mf + mm
    result = {}
    for name, numerator, denominator in (
            ("error_coded", fm + mf + mu + fu, everyone),
            ("error_coded_without_na", fm + mf, coded),
            ("na_coded", fu + mu, everyone)):
        low, high = wilson(numerator, denominator)
        result[name] = _ratio(numerator, denominator)
        result[name + "_low"] = low
        result[name + "_high"] = high
    result["error_gender_bias"] = _ratio(mf - fm, coded)
    return result


def sweep(rows):
    return [dict(min_probability=t, **figures(rows, t)) for t in SWEEP]


def best_min_probability(rows):
    """The sweep's threshold with the lowest error_coded, ties to the lowest;
    None without a row labelled female or male."""
    best = None
    for step in sweep(rows):
        if step["error_coded"] is None:
            return None
        if best is None or step["error_coded"] < best["error_coded"]:
            best = step
    return best["min_probability"]


def validation(rows, threshold=0.8):
    """The group's `validation` object as the program's JSON holds it."""
    labels = [label_of(row.truth) for row in answered(rows)]
    result = {
        "labelled": sum(label in GENDERS for label in labels),
        "labelled_other_gender": labels.count("other"),
        "labelled_failed": sum(row.failed and label_of(row.truth) is not None for row in rows),
        "confusion": confusion(rows, threshold),
    }
    result.update(figures(rows, threshold))
    result["sweep"] = sweep(rows)
    result["best_min_probability"] = best_min_probability(rows)
    return result


def chance(row, gender):
    """The row's chance of `gender`: 0.5 without a gender."""
    if not has_gender(row):
        return 0.5
    return row.probability if row.gender == gender else 1 - row.probability


def naive_share(rows, gender):
    """The expected count of `gender` (rows without a gender count 0) over
    all answered rows; None without an answered row."""
    rows = answered(rows)
    expected = math.fsum(chance(row, gender) for row in rows if has_gender(row))
    return _ratio(expected, len(rows))


def _clamp(value):
    return min(1.0, max(0.0, value))


def corrected_share(rows, gender):
    """{share, low, high, naive_share, labelled, unlabelled}, or
    {"none": reason} when fewer than 30 rows are labelled or none is not."""
    rows = answered(rows)
    unlabelled = [chance(row, gender) for row in rows if label_of(row.truth) is None]
    labelled = [chance(row, gender) - (label_of(row.truth) == gender)
                for row in rows if label_of(row.truth) is not None]
    if len(labelled) < MIN_LABELLED:
        return {"none": "fewer than %d labelled rows" % MIN_LABELLED}
    if not unlabelled:
        return {"none": "no unlabelled row"}
    # statistics works in exact fractions: no rounding of its own to mind.
    estimate = statistics.mean(unlabelled) - statistics.mean(labelled)
    spread_unlabelled = statistics.variance(unlabelled) if len(unlabelled) > 1 else 0.0
    half = Z * math.sqrt(spread_unlabelled / len(unlabelled)
                         + statistics.variance(labelled) / len(labelled))
    return {
        "share": _clamp(estimate),
        "low": _clamp(estimate - half),
        "high": _clamp(estimate + half),
        "naive_share": naive_share(rows, gender),
        "labelled": len(labelled),
        "unlabelled": len(unlabelled),
    }


def corrected(rows):
    return {gender: corrected_share(rows, gender) for gender in GENDERS}


def assert_close(actual, expected, path="", tolerance=1e-12):
    """Asserts that the JSON value `actual` equals `expected` (nested dicts
    and lists alike), numbers within `tolerance`, None as null; members of
    `actual` that `expected` does not name are not compared, and a
    {"none": ...} object only needs its "none" member."""
    if isinstance(expected, dict):
        assert isinstance(actual, dict), "%s: %r is not an object" % (path, actual)
        if "none" in expected:
            assert set(actual) == {"none"} and isinstance(actual["none"], str) \
                and actual["none"].strip(), "%s: %r is not {\"none\": reason}" % (path, actual)
            return
        for key, value in expected.items():
            assert key in actual, "%s: no member %r in %r" % (path, key, sorted(actual))
            assert_close(actual[key], value, path + "." + key, tolerance)
    elif isinstance(expected, list):
        assert isinstance(actual, list) and len(actual) == len(expected), \
            "%s: %r against %r" % (path, actual, expected)
        for index, (a, e) in enumerate(zip(actual, expected)):
            assert_close(a, e, "%s[%d]" % (path, index), tolerance)
    elif expected is None:
        assert actual is None, "%s: %r where null is due" % (path, actual)
    elif isinstance(expected, bool) or isinstance(expected, str):
        assert actual == expected, "%s: %r against %r" % (path, actual, expected)
    else:
        assert isinstance(actual, (int, float)) and not isinstance(actual, bool), \
            "%s: %r is not a number" % (path, actual)
        assert math.isclose(actual, expected, rel_tol=0, abs_tol=tolerance), \
            "%s: %r against %r" % (path, actual, expected)
