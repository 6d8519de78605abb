#include "summary/validation.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr double kClose = 1e-12;

CheckedRow answered(Label label, std::optional<Predicted> gender, double probability) {
  return {.failed = false, .label = label, .gender = gender, .probability = probability};
}

void expectProportion(const std::optional<Proportion>& actual, double value, double low,
                      double high) {
  ASSERT_TRUE(actual.has_value());
  EXPECT_NEAR(actual->value, value, kClose);
  EXPECT_NEAR(actual->low, low, kClose);
  EXPECT_NEAR(actual->high, high, kClose);
}

// The Wilson score interval: centre (p + z²/2n) / (1 + z²/n), half width
// z / (1 + z²/n) · sqrt(p(1-p)/n + z²/4n²), z = 1.96. The ends below were
// worked out apart from the program, in Python from that formula.
TEST(Validation, WilsonIntervals) {
  struct Case {
    uint64_t successes, trials;
    double value, low, high;
  };
  const Case cases[] = {
      {3, 8, 0.375, 0.13684175946152105, 0.6942621454161981},
      {1, 5, 0.2, 0.03622316096978745, 0.6244717358814613},
      {0, 4, 0, 0, 0.48990002040399916},   // none: the interval still has room above
      {4, 4, 1, 0.5100999795960008, 1.0},  // all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.successes) + " of " + std::to_string(c.trials));
    expectProportion(wilsonProportion(c.successes, c.trials), c.value, c.low, c.high);
  }
  EXPECT_FALSE(wilsonProportion(0, 0).has_value());
}

// Eight labelled rows at the floor 0.8:
//   women: guessed female at 0.9, 1.0 and 0.85 (ff = 3), female at 0.7,
//          below the floor (fu = 1);
//   men:   male at 0.95 and 0.99 (mm = 2), female at exactly 0.8 (mf = 1),
//          no gender (mu = 1).
// error_coded = (fm + mf + mu + fu) / 8 = 3/8; error_coded_without_na =
// (fm + mf) / (ff + fm + mf + mm) = 1/6; na_coded = (fu + mu) / 8 = 2/8;
// error_gender_bias = (mf - fm) / 6 = 1/6.
TEST(Validation, ConfusionAndErrorFigures) {
  ValidationTally tally;
  const double floor = 0.8;
  tally.add(answered(Label::Female, Predicted::Female, 0.9), floor);
  tally.add(answered(Label::Female, Predicted::Female, 1.0), floor);
  tally.add(answered(Label::Female, Predicted::Female, 0.85), floor);
  tally.add(answered(Label::Female, Predicted::Female, 0.7), floor);
  tally.add(answered(Label::Male, Predicted::Male, 0.95), floor);
  tally.add(answered(Label::Male, Predicted::Male, 0.99), floor);
  tally.add(answered(Label::Male, Predicted::Female, 0.8), floor);
  tally.add(answered(Label::Male, std::nullopt, 0), floor);
  // Neither in the confusion nor in the figures:
  tally.add(answered(Label::Other, Predicted::Female, 0.9), floor);
  tally.add(answered(Label::None, Predicted::Female, 0.9), floor);
  tally.add({.failed = true, .label = Label::Female, .gender = std::nullopt, .probability = 0},
            floor);

  const Confusion& c = tally.atFloor;
  EXPECT_EQ(c.at(Label::Female, Predicted::Female), 3u);
  EXPECT_EQ(c.at(Label::Female, Predicted::Male), 0u);
  EXPECT_EQ(c.at(Label::Female, Predicted::Unknown), 1u);
  EXPECT_EQ(c.at(Label::Male, Predicted::Female), 1u);
  EXPECT_EQ(c.at(Label::Male, Predicted::Male), 2u);
  EXPECT_EQ(c.at(Label::Male, Predicted::Unknown), 1u);
  EXPECT_EQ(tally.labelled(), 8u);
  EXPECT_EQ(tally.otherGender, 1u);
  EXPECT_EQ(tally.labelledFailed, 1u);

  const ErrorFigures figures = errorFiguresOf(c);
  expectProportion(figures.errorCoded, 0.375, 0.13684175946152105, 0.6942621454161981);
  expectProportion(figures.errorCodedWithoutNa, 1.0 / 6, 0.03005258587173032, 0.563509436563646);
  expectProportion(figures.naCoded, 0.25, 0.07147768885802763, 0.5907301208974108);
  ASSERT_TRUE(figures.errorGenderBias.has_value());
  EXPECT_NEAR(*figures.errorGenderBias, 1.0 / 6, kClose);
}

TEST(Validation, FiguresOfNoRowsAreNone) {
  const ErrorFigures none = errorFiguresOf(Confusion{});
  EXPECT_FALSE(none.errorCoded);
  EXPECT_FALSE(none.errorCodedWithoutNa);
  EXPECT_FALSE(none.naCoded);
  EXPECT_FALSE(none.errorGenderBias);
  // Only unknowns: no row was given a gender.
  Confusion unknowns;
  unknowns.add(Label::Female, Predicted::Unknown);
  const ErrorFigures some = errorFiguresOf(unknowns);
  expectProportion(some.errorCoded, 1, wilsonProportion(1, 1)->low, 1);
  EXPECT_FALSE(some.errorCodedWithoutNa);
  EXPECT_FALSE(some.errorGenderBias);
}

TEST(Validation, SweepFloorsAndTheBest) {
  std::vector<double> floors;
  for (size_t k = 0; k < kSweepSize; ++k) floors.push_back(sweepFloor(k));
  EXPECT_EQ(floors,
            (std::vector<double>{0.5, 0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 0.99}));

  ValidationTally tally;
  // Right at every floor up to 0.95, unknown at 0.99: the floors tie up to
  // 0.95, and the lowest wins.
  tally.add(answered(Label::Female, Predicted::Female, 0.97), 0.8);
  tally.add(answered(Label::Male, Predicted::Male, 0.96), 0.8);
  EXPECT_EQ(errorFiguresOf(tally.sweep[10]).errorCoded->value, 1);
  EXPECT_EQ(errorFiguresOf(tally.sweep[9]).errorCoded->value, 0);
  EXPECT_EQ(bestFloor(tally.sweep), 0.5);
  // A row at exactly a floor counts as its gender there.
  ValidationTally exact;
  exact.add(answered(Label::Female, Predicted::Female, 0.65), 0.8);
  EXPECT_EQ(exact.sweep[3].at(Label::Female, Predicted::Female), 1u);
  EXPECT_EQ(exact.sweep[4].at(Label::Female, Predicted::Unknown), 1u);
  EXPECT_FALSE(bestFloor(ValidationTally{}.sweep).has_value());
}

// 30 labelled rows guessed female at 0.8, of which 24 are women and 6 men,
// and 10 unlabelled rows guessed female at 0.8.
// Female: f = 0.8 everywhere; f - y is -0.2 (24 rows) and 0.8 (6 rows), mean
// 0, so the share is 0.8 - 0 = 0.8; the unlabelled f have no spread, and
// s²(f - y) = (24 · 0.04 + 6 · 0.64) / 29 = 4.8 / 29, so the half width is
// 1.96 · sqrt(4.8 / 29 / 30).
// Male: f = 0.2, f - y is 0.2 (24) and -0.8 (6), mean 0: 0.2 with the same width.
TEST(Validation, CorrectedSharesByPredictionPoweredInference) {
  ValidationTally tally;
  for (int k = 0; k < 24; ++k) tally.add(answered(Label::Female, Predicted::Female, 0.8), 0.8);
  for (int k = 0; k < 6; ++k) tally.add(answered(Label::Male, Predicted::Female, 0.8), 0.8);
  for (int k = 0; k < 10; ++k) tally.add(answered(Label::None, Predicted::Female, 0.8), 0.8);
  const CorrectedShare female = tally.female.corrected();
  expectProportion(female.share, 0.8, 0.6544148548691914, 0.9455851451308087);
  EXPECT_EQ(female.labelled, 30u);
  EXPECT_EQ(female.unlabelled, 10u);
  expectProportion(tally.male.corrected().share, 0.2, 0.05441485486919137, 0.3455851451308086);
}

TEST(Validation, CorrectedSharesCountOtherLabelsAsNeither) {
  // Unlabelled: chances 0.9 and 0.5 (no gender): mean 0.7, s² = 0.08.
  // Labelled: 30 rows guessed female at 1.0: 29 women (f - y = 0) and one of
  // another gender (f - y = 1): mean 1/30, and the sample variance of 29
  // zeros and a one, (29/900 + 841/900) / 29 = 1/30.
  ValidationTally tally;
  for (int k = 0; k < 29; ++k) tally.add(answered(Label::Female, Predicted::Female, 1.0), 0.8);
  tally.add(answered(Label::Other, Predicted::Female, 1.0), 0.8);
  tally.add(answered(Label::None, Predicted::Female, 0.9), 0.8);
  tally.add(answered(Label::None, std::nullopt, 0), 0.8);
  const CorrectedShare female = tally.female.corrected();
  const double share = 0.7 - 1.0 / 30;
  const double half = 1.96 * std::sqrt(0.08 / 2 + (1.0 / 30) / 30);
  expectProportion(female.share, share, share - half, std::min(share + half, 1.0));
  EXPECT_EQ(female.labelled, 30u);
}

TEST(Validation, NoCorrectedShareWithTooFewLabelsOrNoneUnlabelled) {
  ValidationTally few;
  for (int k = 0; k < 29; ++k) few.add(answered(Label::Female, Predicted::Female, 0.9), 0.8);
  few.add(answered(Label::None, Predicted::Female, 0.9), 0.8);
  const CorrectedShare tooFew = few.female.corrected();
  EXPECT_FALSE(tooFew.share);
  EXPECT_EQ(tooFew.reason, "fewer than 30 labelled rows (29)");

  ValidationTally all;
  for (int k = 0; k < 30; ++k) all.add(answered(Label::Female, Predicted::Female, 0.9), 0.8);
  EXPECT_FALSE(all.female.corrected().share);
  EXPECT_NE(all.female.corrected().reason.find("no unlabelled rows"), std::string::npos);
}

TEST(Validation, CorrectedSharesStayWithinZeroAndOne) {
  // Guesses of 0.99 female for 30 labelled women and many unlabelled rows:
  // the estimate is 0.99 - (0.99 - 1) = 1, and its interval is cut at 1.
  ValidationTally tally;
  for (int k = 0; k < 30; ++k) tally.add(answered(Label::Female, Predicted::Female, 0.99), 0.8);
  for (int k = 0; k < 5; ++k) tally.add(answered(Label::None, Predicted::Female, 0.99), 0.8);
  tally.add(answered(Label::None, Predicted::Female, 0.5), 0.8);
  const CorrectedShare female = tally.female.corrected();
  ASSERT_TRUE(female.share);
  EXPECT_LE(female.share->high, 1.0);
  EXPECT_GE(female.share->low, 0.0);
  const CorrectedShare male = tally.male.corrected();
  ASSERT_TRUE(male.share);
  EXPECT_GE(male.share->low, 0.0);
}

TEST(Validation, RunningMomentsKeepTheirPrecision) {
  // A large offset with a small spread: a naive sum of squares loses it.
  RunningMoments moments;
  for (int k = 0; k < 1000; ++k) moments.add(1e9 + (k % 2 == 0 ? 0.5 : -0.5));
  EXPECT_NEAR(moments.mean, 1e9, 1e-6);
  EXPECT_NEAR(moments.sampleVariance(), 0.25 * 1000 / 999, 1e-6);
  RunningMoments one;
  one.add(3);
  EXPECT_EQ(one.sampleVariance(), 0);
}

}  // namespace
