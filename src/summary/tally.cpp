/*
 * Adds result rows one at a time to running sums and turns those sums into the figures that the
 * outputs print. A row goes into the tally of all rows and, when a grouping column is set, also
 * into the tally of its group. The summary only reads the tallies, so it can be taken between
 * additions. The floor is fixed at construction because the rows are not kept, and counts at
 * another floor could not be made later.
 */
#include "summary/tally.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace {

// Chances that add up to a little more than 1 through rounding in the
// answer still leave nothing unlisted, never less than nothing.
double leftOver(double listed) {
  return listed >= 1 ? 0 : 1 - listed;
}

CheckedRow checkedRowOf(const ResultRow& row) {
  CheckedRow checked{.failed = row.failed,
                     .label = row.label,
                     .gender = std::nullopt,
                     .probability = row.probability};
  // Any other guess leaves the gender as nullopt, which the checks take as an unknown prediction
  // with an even chance.
  if (row.gender == GenderGuess::Female) checked.gender = Predicted::Female;
  if (row.gender == GenderGuess::Male) checked.gender = Predicted::Male;
  return checked;
}

GroupFigures figuresOf(const GroupTally& tally, size_t top, bool checked) {
  GroupFigures figures;
  figures.rows = tally.rows;
  figures.answered = tally.answered();
  figures.failed = tally.failed;
  figures.blank = tally.blank;
  figures.withoutGender = tally.withoutGender;
  const auto answered = static_cast<double>(figures.answered);
  figures.female = estimateOf(tally.female, answered);
  figures.male = estimateOf(tally.male, answered);
  figures.femaleAtFloor = tally.femaleAtFloor;
  figures.maleAtFloor = tally.maleAtFloor;
  figures.belowFloor = tally.belowFloor;

  // Views and pointers into the map, valid because the tally does not change while they are in
  // use.
  std::vector<std::pair<std::string_view, const ChanceSum*>> order;
  order.reserve(tally.countries.size());
  for (const auto& [code, sum] : tally.countries) order.emplace_back(code, &sum);
  // Equal sums fall back to the code, so the hash table's order never reaches the output.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.second->expected != b.second->expected) return a.second->expected > b.second->expected;
    return a.first < b.first;
  });
  const size_t named = std::min(top, order.size());
  for (size_t k = 0; k < named; ++k) {
    figures.countries.push_back(
        {std::string(order[k].first), estimateOf(*order[k].second, answered)});
  }
  // With five countries and a top of three, the last two are summed here and the count is 2.
  // Adding their variances would treat the chances of one row as independent, which they are not.
  if (order.size() > named) {
    double rest = 0;
    for (size_t k = named; k < order.size(); ++k) rest += order[k].second->expected;
    figures.otherCountries = Estimate{rest, std::nullopt, std::nullopt};
    figures.otherCountryCount = order.size() - named;
  }
  figures.unlisted = estimateOf(tally.unlisted, answered);
  // The checks are tallied with or without labels, and are passed on only when a label source was
  // given.
  if (checked) figures.validation = validationFiguresOf(tally.validation);
  return figures;
}

}  // namespace

// Blank rows leave before anything else is counted. The checks see a row before the failed test,
// because they count labelled failures themselves.
void GroupTally::add(const ResultRow& row, double floor) {
  if (row.blank) {
    ++blank;
    return;
  }
  ++rows;
  validation.add(checkedRowOf(row), floor);
  if (row.failed) {
    ++failed;
    return;
  }
  switch (row.gender) {
    case GenderGuess::Female:
      // A female guess at 0.9 adds 0.9 here and 0.1 to the male sum, so each row with a gender
      // adds 1 in total.
      female.add(row.probability);
      male.add(1 - row.probability);
      break;
    case GenderGuess::Male:
      male.add(row.probability);
      female.add(1 - row.probability);
      break;
    case GenderGuess::Unknown:
      ++withoutGender;
      break;
  }
  if (row.gender != GenderGuess::Unknown) {
    // The floor is inclusive: at 0.8, a chance of 0.8 counts as reached.
    if (row.probability < floor) {
      ++belowFloor;
    } else if (row.gender == GenderGuess::Female) {
      ++femaleAtFloor;
    } else {
      ++maleAtFloor;
    }
  }
  double listed = 0;
  for (const CountryChance& country : row.countries) {
    countries[country.code].add(country.probability);
    listed += country.probability;
  }
  if (!row.countries.empty()) ++withCountries;
  // Chances of 0.5 and 0.3 leave 0.2. A row that lists no country leaves the whole 1, with no
  // variance.
  unlisted.add(leftOver(listed));
}

Estimate estimateOf(const ChanceSum& sum, double rows) {
  // A hundred chances of 0.8 give 80 expected and a variance of 16, so the interval is 80 +/-
  // 7.84. The max keeps a sum slightly below 0 out of the square root.
  const double spread = kZ95 * std::sqrt(std::max(sum.variance, 0.0));
  return {sum.expected, std::clamp(sum.expected - spread, 0.0, rows),
          std::clamp(sum.expected + spread, 0.0, rows)};
}

Tally::Tally(std::optional<std::string> byColumn, double minProbability)
    : byColumn_(std::move(byColumn)), floor_(minProbability) {}

void Tally::add(const ResultRow& row) {
  all_.add(row, floor_);
  // The first row of a group creates its tally, even a blank one, so a group of blank rows still
  // appears with 0 rows.
  if (byColumn_) groups_[row.group].add(row, floor_);
}

Summary Tally::summary(size_t top, std::optional<std::string> labelSource) const {
  Summary summary;
  const bool checked = labelSource.has_value();
  summary.labelSource = std::move(labelSource);
  summary.byColumn = byColumn_;
  summary.minProbability = floor_;
  summary.origin = all_.withCountries > 0;
  // This entry must come first and keep its empty group name: the report reads the front entry as
  // all rows.
  summary.groups.push_back(figuresOf(all_, top, checked));
  std::vector<std::pair<std::string_view, const GroupTally*>> order;
  order.reserve(groups_.size());
  for (const auto& [name, tally] : groups_) order.emplace_back(name, &tally);
  // Largest first; equal sizes in byte order, so that the order never
  // depends on the hash table's.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    if (a.second->rows != b.second->rows) return a.second->rows > b.second->rows;
    return a.first < b.first;
  });
  for (const auto& [name, tally] : order) {
    summary.groups.push_back(figuresOf(*tally, top, checked));
    summary.groups.back().group = std::string(name);
  }
  return summary;
}

std::string fixedDecimals(double value, int decimals) {
  // Keeps both power loops below and the zero padding in range.
  decimals = std::clamp(decimals, 0, 6);
  constexpr double kScale = 1e9;
  // Beyond this the scaled value leaves int64; such figures have no places
  // worth saving from noise.
  if (!std::isfinite(value) || std::fabs(value) >= 9e9) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return error == std::errc() ? std::string(buffer, end) : std::string("-");
  }
  // 1.95 becomes 1950000000. With one place the unit is 10^8, and adding half of it before
  // dividing gives 20, printed as "2.0".
  const auto scaled = static_cast<int64_t>(std::llround(value * kScale));
  const bool negative = scaled < 0;
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  uint64_t unit = 1;
  for (int k = decimals; k < 9; ++k) unit *= 10;
  const uint64_t rounded = (magnitude + unit / 2) / unit;  // in units of 10^-decimals
  uint64_t power = 1;
  for (int k = 0; k < decimals; ++k) power *= 10;
  // A value that rounds to zero loses its sign: -0.04 with one place is "0.0".
  std::string text = negative && rounded != 0 ? "-" : "";
  text += std::to_string(rounded / power);
  if (decimals > 0) {
    std::string fraction = std::to_string(rounded % power);
    text += '.';
    // Restores the zeros that the integer lost: 2.05 with two places has the remainder 5, written
    // as "05".
    text.append(static_cast<size_t>(decimals) - fraction.size(), '0');
    text += fraction;
  }
  return text;
}
