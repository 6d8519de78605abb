/*
 * Checks how a tally turns result rows into printed summary figures, and how decimals are rounded
 * for print. Small builders make rows, which are added to a Tally; summary() then gives group
 * figures, whose estimates are compared as text and whose counts are compared as numbers. Rows
 * must be added before the summary that should include them. The expected values were computed by
 * hand, so they do not depend on the arithmetic under test.
 */
#include "summary/tally.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "summary/figure_text.hpp"

#include "summary/table.hpp"

namespace {

ResultRow female(double p, std::string group = "") {
  return {0, std::move(group), false, GenderGuess::Female, p, {}};
}
ResultRow male(double p, std::string group = "") {
  return {0, std::move(group), false, GenderGuess::Male, p, {}};
}
// An answered row that names no gender; it differs from failed() only in the third field, which
// marks failure.
ResultRow unknown(std::string group = "") {
  return {0, std::move(group), false, GenderGuess::Unknown, 0, {}};
}
ResultRow failed(std::string group = "") {
  return {0, std::move(group), true, GenderGuess::Unknown, 0, {}};
}
// The gender is fixed at a certain female, so only the country chances vary between such rows.
ResultRow origin(std::vector<CountryChance> countries) {
  return {0, "", false, GenderGuess::Female, 1, std::move(countries)};
}

// An estimate as printed: expected, interval, share, share interval.
struct Printed {
  // Text rather than doubles, so the comparison happens at the printed precision and needs no
  // tolerance.
  std::string expected, low, high, share, shareLow, shareHigh;
  bool operator==(const Printed&) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// Printed. Without it a failed comparison would show raw bytes.
void PrintTo(const Printed& p, std::ostream* os) {
  *os << p.expected << " [" << p.low << ", " << p.high << "] " << p.share << "% [" << p.shareLow
      << "%, " << p.shareHigh << "%]";
}

// Shares come from the unrounded estimate, not from the printed count: a high end of 0.688 over 1
// row prints as 0.7 but as 68.8%. A dash stands for a missing interval end, or for a share that
// percentOf cannot give, as with zero rows.
Printed printed(const Estimate& estimate, uint64_t rows) {
  return {fixedDecimals(estimate.expected, 1),
          estimate.low ? fixedDecimals(*estimate.low, 1) : "-",
          estimate.high ? fixedDecimals(*estimate.high, 1) : "-",
          percentOf(estimate.expected, rows).value_or("-"),
          estimate.low ? percentOf(*estimate.low, rows).value_or("-") : "-",
          estimate.high ? percentOf(*estimate.high, rows).value_or("-") : "-"};
}

// With no grouping column, the front group covers all rows. The result is returned by value
// because the summary it is taken from is a temporary that ends with the return statement.
GroupFigures figuresOf(const std::vector<ResultRow>& rows, double floor = 0.8) {
  Tally tally(std::nullopt, floor);
  for (const ResultRow& row : rows) tally.add(row);
  return tally.summary(10).groups.front();
}

// Figures worked out by hand: expected = sum of chances, sd = sqrt(sum of
// p(1-p)), interval = expected +/- 1.96 sd within 0 and the answered rows.
TEST(Tally, GenderFiguresMatchHandWorkedOnes) {
  // The last three counts assume the default floor of 0.8 in figuresOf; changing that default
  // means working them out again.
  struct Case {
    const char* name;
    std::vector<ResultRow> rows;
    uint64_t answered, failedRows, withoutGender;
    Printed female, male;
    uint64_t femaleAtFloor, maleAtFloor, belowFloor;
  };
  const Case cases[] = {
      // sd = sqrt(0.09) = 0.3; 0.9 +/- 0.588, the top cut at 1 row.
      {"one row",
       {female(0.9)},
       1,
       0,
       0,
       {"0.9", "0.3", "1.0", "90.0", "31.2", "100.0"},
       {"0.1", "0.0", "0.7", "10.0", "0.0", "68.8"},
       1,
       0,
       0},
      // No spread: the interval is the count itself.
      {"all certain",
       {female(1), female(1), female(1), male(1)},
       4,
       0,
       0,
       {"3.0", "3.0", "3.0", "75.0", "75.0", "75.0"},
       {"1.0", "1.0", "1.0", "25.0", "25.0", "25.0"},
       3,
       1,
       0},
      // sd = sqrt(4 x 0.25) = 1: 2 +/- 1.96.
      {"all 0.5",
       {female(0.5), female(0.5), male(0.5), male(0.5)},
       4,
       0,
       0,
       {"2.0", "0.0", "4.0", "50.0", "1.0", "99.0"},
       {"2.0", "0.0", "4.0", "50.0", "1.0", "99.0"},
       0,
       0,
       4},
      // Female chances 0.9 + 0.2 + 0.6 + 0.3 = 2.0; variance 0.09 + 0.16 +
      // 0.24 + 0.21 = 0.70, 1.96 sd = 1.6399; 0.8 is at the floor.
      {"mixed",
       {female(0.9), male(0.8), female(0.6), male(0.7)},
       4,
       0,
       0,
       {"2.0", "0.4", "3.6", "50.0", "9.0", "91.0"},
       {"2.0", "0.4", "3.6", "50.0", "9.0", "91.0"},
       1,
       1,
       2},
      // Answers without a gender are answered rows, in no gender's sum.
      {"unknown genders",
       {female(1), unknown(), unknown()},
       3,
       0,
       2,
       {"1.0", "1.0", "1.0", "33.3", "33.3", "33.3"},
       {"0.0", "0.0", "0.0", "0.0", "0.0", "0.0"},
       1,
       0,
       0},
      // Failed rows count in no figure: 1 +/- 1.3859 over 2 answered rows.
      {"failed rows",
       {female(0.5), failed(), male(0.5)},
       2,
       1,
       0,
       {"1.0", "0.0", "2.0", "50.0", "0.0", "100.0"},
       {"1.0", "0.0", "2.0", "50.0", "0.0", "100.0"},
       0,
       0,
       2},
      // Shares of no rows are no number.
      {"only failed",
       {failed(), failed()},
       0,
       2,
       0,
       {"0.0", "0.0", "0.0", "-", "-", "-"},
       {"0.0", "0.0", "0.0", "-", "-", "-"},
       0,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GroupFigures figures = figuresOf(c.rows);
    // Failed rows belong to this count though not to the answered one: the "failed rows" case has
    // 3 rows, 2 answered and 1 failed.
    EXPECT_EQ(figures.rows, c.rows.size());
    EXPECT_EQ(figures.answered, c.answered);
    EXPECT_EQ(figures.failed, c.failedRows);
    EXPECT_EQ(figures.withoutGender, c.withoutGender);
    // The denominator is the answered rows, so failures do not dilute a share, while answers
    // without a gender do: 1 woman among 3 answers gives 33.3%.
    EXPECT_EQ(printed(figures.female, figures.answered), c.female);
    EXPECT_EQ(printed(figures.male, figures.answered), c.male);
    EXPECT_EQ(figures.femaleAtFloor, c.femaleAtFloor);
    EXPECT_EQ(figures.maleAtFloor, c.maleAtFloor);
    EXPECT_EQ(figures.belowFloor, c.belowFloor);
  }
}

TEST(Tally, TheFloorIsTheOneGiven) {
  const std::vector<ResultRow> rows = {female(0.95), female(0.7), male(0.6)};
  const GroupFigures strict = figuresOf(rows, 0.96);
  EXPECT_EQ(strict.femaleAtFloor, 0u);
  EXPECT_EQ(strict.belowFloor, 3u);
  // The male row at 0.6 lies exactly on this floor and must count as reaching it.
  const GroupFigures loose = figuresOf(rows, 0.6);
  EXPECT_EQ(loose.femaleAtFloor, 2u);
  EXPECT_EQ(loose.maleAtFloor, 1u);
  EXPECT_EQ(loose.belowFloor, 0u);
}

TEST(Tally, GroupsComeLargestFirstThenByName) {
  Tally tally(std::string("dept"), 0.8);
  for (const ResultRow& row :
       {female(1, "b"), male(1, "c"), male(1, "c"), female(0.5, "a"), failed("c"), unknown("")}) {
    tally.add(row);
  }
  const Summary summary = tally.summary(10);
  // Stops the test here if the size is wrong, since the lines below index up to 4 and dereference
  // the group names.
  ASSERT_EQ(summary.groups.size(), 5u);
  // The group of all rows comes first and has no name, which is distinct from the group whose name
  // is the empty string.
  EXPECT_FALSE(summary.groups[0].group);
  EXPECT_EQ(summary.groups[0].rows, 6u);
  const std::vector<std::string> order = {*summary.groups[1].group, *summary.groups[2].group,
                                          *summary.groups[3].group, *summary.groups[4].group};
  // Group c leads with 3 rows, its failed one included; the other three have one row each, so
  // their names decide and the empty name sorts first.
  EXPECT_EQ(order, (std::vector<std::string>{"c", "", "a", "b"}));
  const GroupFigures& c = summary.groups[1];
  EXPECT_EQ(c.rows, 3u);
  EXPECT_EQ(c.failed, 1u);
  // Two certain men among 2 answered rows give 100%; counting the failed row as well would give
  // 66.7%.
  EXPECT_EQ(printed(c.male, c.answered), (Printed{"2.0", "2.0", "2.0", "100.0", "100.0", "100.0"}));
  EXPECT_EQ(summary.byColumn, "dept");
}

TEST(Tally, OriginFiguresMatchHandWorkedOnes) {
  Tally tally(std::nullopt, 0.8);
  tally.add(origin({{"SE", 0.5}, {"NO", 0.25}}));
  tally.add(origin({{"SE", 0.5}}));
  tally.add(origin({{"DK", 0.1}}));
  tally.add(failed());
  // The argument limits how many countries are listed; the rest are merged into otherCountries.
  const Summary one = tally.summary(1);
  EXPECT_TRUE(one.origin);
  const GroupFigures& all = one.groups.front();
  ASSERT_EQ(all.countries.size(), 1u);
  // SE: 1.0, variance 0.5, 1.96 sd = 1.3859, cut at 0 below.
  EXPECT_EQ(all.countries[0].code, "SE");
  EXPECT_EQ(printed(all.countries[0].count, all.answered),
            (Printed{"1.0", "0.0", "2.4", "33.3", "0.0", "79.5"}));
  // NO and DK together: 0.35, no interval.
  ASSERT_TRUE(all.otherCountries);
  EXPECT_EQ(all.otherCountryCount, 2u);
  // The printed parts need not add up: 1.0, 0.4 and 1.7 make 3.1, while the unrounded 1.0, 0.35
  // and 1.65 make the 3 answered rows.
  EXPECT_EQ(printed(*all.otherCountries, all.answered),
            (Printed{"0.4", "-", "-", "11.7", "-", "-"}));
  // Left to no listed country: 0.25 + 0.5 + 0.9 = 1.65; variance 0.1875 +
  // 0.25 + 0.09 = 0.5275, 1.96 sd = 1.4235.
  EXPECT_EQ(printed(all.unlisted, all.answered),
            (Printed{"1.7", "0.2", "3.0", "55.0", "7.5", "100.0"}));

  // A second summary of the same tally with another limit, so summary() must leave the collected
  // sums intact. The countries follow their sums: SE 1.0, NO 0.25, DK 0.1.
  const Summary ten = tally.summary(10);
  const GroupFigures& every = ten.groups.front();
  ASSERT_EQ(every.countries.size(), 3u);
  EXPECT_EQ(every.countries[1].code, "NO");
  EXPECT_EQ(every.countries[2].code, "DK");
  EXPECT_FALSE(every.otherCountries);
}

TEST(Tally, NoOriginWithoutListedCountries) {
  Tally tally(std::nullopt, 0.8);
  tally.add(female(0.9));
  // female() passes an empty country list, so there is nothing to report on origin.
  EXPECT_FALSE(tally.summary(10).origin);
}

TEST(FixedDecimals, RoundsTheDecimalValueHalfAwayFromZero) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // Ties tell the rounding rule apart from half-to-even, which would turn 2.5 into 2 and
  // 1234567.25 into 1234567.2. A negative value that rounds to zero loses its sign, as -0.04 does.
  const Case cases[] = {
      {0.975 + 0.975, 1, "2.0"},  // 1.95 as a sum of binary fractions
      {0.05, 1, "0.1"},
      {0.04999, 1, "0.0"},
      {-0.05, 1, "-0.1"},
      {-0.04, 1, "0.0"},
      {0, 1, "0.0"},
      {12.345, 2, "12.35"},
      {2.5, 0, "3"},
      {1234567.25, 1, "1234567.3"},
      {0.1 + 0.2, 6, "0.300000"},
      {1e12, 1, "1000000000000.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixedDecimals(c.value, c.decimals), c.text) << c.value;
  }
}

}  // namespace
