// Counting a batch's result rows into figures: for each group, the rows,
// the expected number of names of each gender (the sum of the rows' chances)
// with a 95% interval, the counts at the probability floor, and the expected
// rows per country of origin. Memory grows with the groups and countries,
// never with the rows. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "summary/result_reader.hpp"
#include "summary/validation.hpp"

// The sum of independent yes/no outcomes, each with its own chance p (a
// Poisson-binomial variable): its mean is the sum of p, its variance the sum
// of p(1-p).
struct ChanceSum {
  double expected = 0;
  double variance = 0;

  void add(double chance) {
    expected += chance;
    variance += chance * (1 - chance);
  }
};

// How the interval is made, as the output names it.
inline constexpr std::string_view kIntervalMethod =
    "95% normal approximation: expected +/- 1.96 sd, sd = sqrt(sum of p(1-p)), within 0 and the "
    "answered rows";

struct GroupTally {
  uint64_t rows = 0;           // blank rows left out
  uint64_t blank = 0;          // every cell empty: neither answered nor failed
  uint64_t failed = 0;         // a non-empty error
  uint64_t withoutGender = 0;  // answered, with neither female nor male
  ChanceSum female;
  ChanceSum male;
  uint64_t femaleAtFloor = 0;  // female at the probability floor or above
  uint64_t maleAtFloor = 0;
  uint64_t belowFloor = 0;  // female or male, below the floor
  // Country of origin: answered rows that list any country, and per country.
  uint64_t withCountries = 0;
  std::unordered_map<std::string, ChanceSum> countries;
  ChanceSum unlisted;  // each answered row's chance left to no listed country
  ValidationTally validation;

  uint64_t answered() const { return rows - failed; }
  void add(const ResultRow& row, double floor);
};

// An expected count with its interval, as counts (not shares).
struct Estimate {
  double expected = 0;
  std::optional<double> low;  // no interval: nullopt
  std::optional<double> high;
};

// The 95% interval of a sum of chances, within 0 and `rows`.
Estimate estimateOf(const ChanceSum& sum, double rows);

struct CountryFigure {
  std::string code;  // empty for the rest and the unlisted
  Estimate count;
};

// One group's figures, as all outputs print them.
struct GroupFigures {
  std::optional<std::string> group;  // nullopt: all rows
  uint64_t rows = 0;
  uint64_t answered = 0;
  uint64_t failed = 0;
  uint64_t blank = 0;  // apart from every other figure
  uint64_t withoutGender = 0;
  Estimate female;
  Estimate male;
  uint64_t femaleAtFloor = 0;
  uint64_t maleAtFloor = 0;
  uint64_t belowFloor = 0;
  // Origin: the top countries by expected rows, then the rest together
  // (no interval: its rows' chances are not kept apart), then the chance
  // left to no listed country.
  std::vector<CountryFigure> countries;
  std::optional<Estimate> otherCountries;  // when countries beyond the top exist
  uint64_t otherCountryCount = 0;
  Estimate unlisted;
  // Checked against labels: only when labels were given.
  std::optional<ValidationFigures> validation;
};

struct Summary {
  std::optional<std::string> byColumn;
  double minProbability = 0.8;
  bool origin = false;  // some answered row listed countries of origin
  // Labels were given: how, as the outputs name it ("-truth \"truth\"").
  std::optional<std::string> labelSource;
  std::vector<GroupFigures> groups;  // all rows first, then each group by size
};

class Tally {
 public:
  Tally(std::optional<std::string> byColumn, double minProbability);

  void add(const ResultRow& row);
  // The figures, with at most `top` countries named in each group, checked
  // against the rows' labels when `labelSource` says where they came from.
  Summary summary(size_t top, std::optional<std::string> labelSource = std::nullopt) const;

 private:
  std::optional<std::string> byColumn_;
  double floor_;
  GroupTally all_;
  std::unordered_map<std::string, GroupTally> groups_;
};

// A figure with `decimals` places (0 to 6), rounded half away from zero on
// its value to 9 places, so that sums of decimal probabilities round as
// their exact decimal sums do ("1.95" to "2.0"), not as their binary
// neighbours.
std::string fixedDecimals(double value, int decimals);
