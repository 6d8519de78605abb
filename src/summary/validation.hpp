// Checking the guesses against rows labelled by hand, and correcting the
// shares with them: the confusion of truth against prediction, the error
// figures that comparisons of such guesses report (each with a Wilson score
// interval), a sweep over probability floors, and shares corrected by
// prediction-powered inference. Memory grows with nothing but the number of
// groups that hold one of these. Pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result_format.hpp"

// The z value of a two-sided 95% interval.
inline constexpr double kZ95 = 1.96;

// A fraction with its 95% interval.
struct Proportion {
  double value = 0;
  double low = 0;
  double high = 0;
};

// The 95% Wilson score interval of `successes` in `trials` (Wilson 1927);
// nullopt when there are no trials.
std::optional<Proportion> wilsonProportion(uint64_t successes, uint64_t trials);

// What a row's answer predicts at a probability floor.
enum class Predicted { Female, Male, Unknown };

// Rows by truth (female, male) and prediction (female, male, unknown).
struct Confusion {
  std::array<std::array<uint64_t, 3>, 2> counts{};

  uint64_t at(Label truth, Predicted predicted) const;
  void add(Label truth, Predicted predicted);
  uint64_t total() const;
};

// The four figures of a confusion; nullopt where the denominator is 0.
struct ErrorFigures {
  std::optional<Proportion> errorCoded;           // errors and unknowns, of all
  std::optional<Proportion> errorCodedWithoutNa;  // errors, of those given a gender
  std::optional<Proportion> naCoded;              // unknowns, of all
  std::optional<double> errorGenderBias;          // (mf - fm) over those given a gender
};

ErrorFigures errorFiguresOf(const Confusion& confusion);

// The floors of the sweep: 0.50, 0.55, ..., 0.95 and 0.99.
inline constexpr size_t kSweepSize = 11;
double sweepFloor(size_t index);

// A mean and a sample variance, added to one value at a time (Welford's
// update, which keeps its precision over millions of values).
struct RunningMoments {
  uint64_t count = 0;
  double mean = 0;
  double squares = 0;  // the sum of squared distances from the mean

  void add(double value);
  // With count - 1 in the denominator; 0 for fewer than two values.
  double sampleVariance() const;
};

// The least labelled rows a group needs for a corrected share: below it the
// normal approximation of the interval cannot be trusted.
inline constexpr uint64_t kMinLabelledForCorrection = 30;

// A share corrected by prediction-powered inference (Angelopoulos et al.,
// Science 2023), or the reason there is none.
struct CorrectedShare {
  std::optional<Proportion> share;  // clamped to [0, 1]
  std::string reason;               // when there is no share
  uint64_t labelled = 0;
  uint64_t unlabelled = 0;
};

// How the corrected shares are made, as the outputs name it.
inline constexpr std::string_view kCorrectionMethod =
    "prediction-powered inference (Angelopoulos et al., Science 2023): the mean chance over the "
    "unlabelled rows minus the mean of chance minus truth over the labelled rows, +/- 1.96 "
    "standard errors; assumes the labelled rows are a simple random sample of the group's rows";
inline constexpr std::string_view kWilsonMethod = "95% Wilson score interval (Wilson 1927)";

// One gender's sums for the correction: the chance f of the gender over the
// unlabelled rows, and f minus the truth (1 or 0) over the labelled ones.
struct ShareCorrection {
  RunningMoments unlabelled;
  RunningMoments labelledResidual;

  CorrectedShare corrected() const;
};

// What one answered or failed row brings to the checks.
struct CheckedRow {
  bool failed = false;
  Label label = Label::None;
  std::optional<Predicted> gender;  // female or male; nullopt without a gender
  double probability = 0;           // of `gender`
};

struct ValidationTally {
  uint64_t labelledFailed = 0;  // failed rows with any label: left out
  uint64_t otherGender = 0;     // answered rows labelled with another gender
  Confusion atFloor;
  std::array<Confusion, kSweepSize> sweep{};
  ShareCorrection female;
  ShareCorrection male;

  void add(const CheckedRow& row, double floor);
  uint64_t labelled() const { return atFloor.total(); }  // female or male
};

// A sweep's best floor: the lowest error_coded, ties to the lowest floor;
// nullopt without labelled rows.
std::optional<double> bestFloor(const std::array<Confusion, kSweepSize>& sweep);

struct SweepPoint {
  double minProbability = 0;
  ErrorFigures figures;
};

// One group's checks, as all outputs print them.
struct ValidationFigures {
  uint64_t labelled = 0;  // female or male
  uint64_t otherGender = 0;
  uint64_t labelledFailed = 0;
  Confusion confusion;  // at -min-probability
  ErrorFigures figures;
  std::vector<SweepPoint> sweep;
  std::optional<double> bestMinProbability;
  CorrectedShare female;
  CorrectedShare male;
};

ValidationFigures validationFiguresOf(const ValidationTally& tally);
