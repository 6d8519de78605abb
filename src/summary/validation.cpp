/*
 * Compares guesses with labels and estimates shares corrected by them. Each row updates confusion
 * counts at the chosen floor and at every floor of the sweep, and running means for the correction
 * of each gender. No rows are kept, so the error figures, the best floor and the corrected shares
 * are all worked out from these sums at the end.
 */
#include "summary/validation.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Any label but Female lands in the male row, so callers must first turn away rows labelled Other
// or None, as ValidationTally::add does.
size_t truthIndex(Label truth) {
  return truth == Label::Female ? 0 : 1;
}

// Relies on the enum's order being the column order of the counts.
size_t predictedIndex(Predicted predicted) {
  return static_cast<size_t>(predicted);
}

Predicted predictionAt(const CheckedRow& row, double floor) {
  if (!row.gender || row.probability < floor) return Predicted::Unknown;
  return *row.gender;
}

// The row's chance of `gender`: a row without a gender is even.
double chanceOf(const CheckedRow& row, Predicted gender) {
  if (!row.gender) return 0.5;
  return *row.gender == gender ? row.probability : 1 - row.probability;
}

// A female chance of 0.9 leaves a residual of -0.1 when the label is female and 0.9 when it is
// male. A label of another gender subtracts 0 for both genders.
void addToCorrection(ShareCorrection& correction, const CheckedRow& row, Predicted gender,
                     Label label) {
  const double chance = chanceOf(row, gender);
  if (row.label == Label::None) {
    correction.unlabelled.add(chance);
  } else {
    correction.labelledResidual.add(chance - (row.label == label ? 1.0 : 0.0));
  }
}

}  // namespace

std::optional<Proportion> wilsonProportion(uint64_t successes, uint64_t trials) {
  if (trials == 0) return std::nullopt;
  const auto n = static_cast<double>(trials);
  const double p = static_cast<double>(successes) / n;
  const double z2 = kZ95 * kZ95;
  const double scale = 1 + z2 / n;
  const double centre = (p + z2 / (2 * n)) / scale;
  // Unlike the plain normal interval, this keeps a width when p is 0 or 1: 0 of 10 gives 0 to
  // about 0.28. The clamps below take off rounding past the ends.
  const double half = kZ95 / scale * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n));
  return Proportion{p, std::max(centre - half, 0.0), std::min(centre + half, 1.0)};
}

uint64_t Confusion::at(Label truth, Predicted predicted) const {
  return counts[truthIndex(truth)][predictedIndex(predicted)];
}

void Confusion::add(Label truth, Predicted predicted) {
  ++counts[truthIndex(truth)][predictedIndex(predicted)];
}

uint64_t Confusion::total() const {
  uint64_t sum = 0;
  for (const auto& row : counts) {
    for (const uint64_t count : row) sum += count;
  }
  return sum;
}

ErrorFigures errorFiguresOf(const Confusion& c) {
  // In these names the first letter is the label and the second the prediction.
  const uint64_t ff = c.at(Label::Female, Predicted::Female);
  const uint64_t fm = c.at(Label::Female, Predicted::Male);
  const uint64_t fu = c.at(Label::Female, Predicted::Unknown);
  const uint64_t mf = c.at(Label::Male, Predicted::Female);
  const uint64_t mm = c.at(Label::Male, Predicted::Male);
  const uint64_t mu = c.at(Label::Male, Predicted::Unknown);
  const uint64_t all = c.total();
  const uint64_t gendered = ff + fm + mf + mm;
  ErrorFigures figures;
  figures.errorCoded = wilsonProportion(fm + mf + mu + fu, all);
  figures.errorCodedWithoutNa = wilsonProportion(fm + mf, gendered);
  figures.naCoded = wilsonProportion(fu + mu, all);
  if (gendered > 0) {
    // Converted before subtracting, since the unsigned difference would wrap when fm is larger.
    // With mf 6, fm 2 and 100 gendered rows the bias is 0.04.
    figures.errorGenderBias =
        (static_cast<double>(mf) - static_cast<double>(fm)) / static_cast<double>(gendered);
  }
  return figures;
}

double sweepFloor(size_t index) {
  // Whole hundredths, so that each floor is the double nearest its decimal.
  return index + 1 < kSweepSize ? static_cast<double>(50 + 5 * index) / 100 : 0.99;
}

void RunningMoments::add(double value) {
  ++count;
  // The distance from the old mean is multiplied by the distance from the new one, so the mean
  // must be updated between the two. For 1 and then 3, delta is 2, the mean becomes 2 and squares
  // becomes 2.
  const double delta = value - mean;
  mean += delta / static_cast<double>(count);
  squares += delta * (value - mean);
}

double RunningMoments::sampleVariance() const {
  return count < 2 ? 0 : std::max(squares, 0.0) / static_cast<double>(count - 1);
}

CorrectedShare ShareCorrection::corrected() const {
  CorrectedShare result;
  result.labelled = labelledResidual.count;
  result.unlabelled = unlabelled.count;
  // Tested first, so a group that fails both conditions reports its lack of labels. Past both
  // returns neither count is 0, and the divisions below are defined.
  if (result.labelled < kMinLabelledForCorrection) {
    result.reason = "fewer than " + std::to_string(kMinLabelledForCorrection) + " labelled rows (" +
                    std::to_string(result.labelled) + ")";
    return result;
  }
  if (result.unlabelled == 0) {
    result.reason = "no unlabelled rows: every answered row is labelled";
    return result;
  }
  // The residual mean is how far the chances overstate the share: 0.60 unlabelled with a residual
  // of 0.05 gives 0.55.
  const double estimate = unlabelled.mean - labelledResidual.mean;
  const double half =
      kZ95 *
      std::sqrt(unlabelled.sampleVariance() / static_cast<double>(unlabelled.count) +
                labelledResidual.sampleVariance() / static_cast<double>(labelledResidual.count));
  result.share = Proportion{std::clamp(estimate, 0.0, 1.0), std::clamp(estimate - half, 0.0, 1.0),
                            std::clamp(estimate + half, 0.0, 1.0)};
  return result;
}

void ValidationTally::add(const CheckedRow& row, double floor) {
  if (row.failed) {
    if (row.label != Label::None) ++labelledFailed;
    return;
  }
  // Must run before the return below: the correction needs the unlabelled rows too, and rows of
  // another gender count as neither.
  addToCorrection(female, row, Predicted::Female, Label::Female);
  addToCorrection(male, row, Predicted::Male, Label::Male);
  if (row.label == Label::Other) ++otherGender;
  if (row.label != Label::Female && row.label != Label::Male) return;
  atFloor.add(row.label, predictionAt(row, floor));
  for (size_t k = 0; k < kSweepSize; ++k) sweep[k].add(row.label, predictionAt(row, sweepFloor(k)));
}

std::optional<double> bestFloor(const std::array<Confusion, kSweepSize>& sweep) {
  std::optional<double> best;
  // Above any error rate, so the first floor with a figure is taken. The strict comparison then
  // keeps the lower floor on a tie.
  double lowest = 2;
  for (size_t k = 0; k < kSweepSize; ++k) {
    const std::optional<Proportion> error = errorFiguresOf(sweep[k]).errorCoded;
    if (error && error->value < lowest) {
      lowest = error->value;
      best = sweepFloor(k);
    }
  }
  return best;
}

ValidationFigures validationFiguresOf(const ValidationTally& tally) {
  ValidationFigures figures;
  figures.labelled = tally.labelled();
  figures.otherGender = tally.otherGender;
  figures.labelledFailed = tally.labelledFailed;
  figures.confusion = tally.atFloor;
  figures.figures = errorFiguresOf(tally.atFloor);
  for (size_t k = 0; k < kSweepSize; ++k) {
    figures.sweep.push_back({sweepFloor(k), errorFiguresOf(tally.sweep[k])});
  }
  figures.bestMinProbability = bestFloor(tally.sweep);
  figures.female = tally.female.corrected();
  figures.male = tally.male.corrected();
  return figures;
}
