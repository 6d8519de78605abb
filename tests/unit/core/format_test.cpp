/*
 * Checks by exact string comparison how whole numbers, integers and truth values are rendered. Two
 * tables feed parameterised suites, so each row runs as a test of its own and fails without
 * stopping the others. Results that are awkward to spell out, such as the digits of the largest
 * double, get plain tests that look at length and leading digits instead.
 */
#include "core/format.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

struct WholeCase {
  double value;
  const char* expected;
};

class FormatWholeTest : public testing::TestWithParam<WholeCase> {};

TEST_P(FormatWholeTest, RendersNearestWholeNumber) {
  EXPECT_EQ(formatWhole(GetParam().value), GetParam().expected) << GetParam().value;
}

// Given to the table with both signs; the row 100 * 1e307 reaches the same "+Inf" by overflowing
// in the multiplication.
constexpr double kInf = std::numeric_limits<double>::infinity();

// 0.49999999999999994 is the double just below 0.5, so rounding by adding 0.5 and cutting off
// could give 1 instead of 0.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatWholeTest,
    testing::Values(
        // Halfway cases go to the even neighbour.
        WholeCase{97.5, "98"}, WholeCase{98.5, "98"}, WholeCase{96.5, "96"}, WholeCase{12.5, "12"},
        WholeCase{1.5, "2"}, WholeCase{0.5, "0"}, WholeCase{2.5, "2"},
        // Products as the reports compute them: 100 times the fraction.
        WholeCase{100 * 0.975, "98"}, WholeCase{100 * 0.985, "98"}, WholeCase{100 * 0.965, "96"},
        WholeCase{100 * 0.125, "12"}, WholeCase{100 * 0.07, "7"}, WholeCase{100 * 0.004, "0"},
        WholeCase{100 * 0.005, "0"}, WholeCase{100 * 0.31, "31"}, WholeCase{100 * 2.0, "200"},
        // Values just off the halfway point round by their exact binary value.
        WholeCase{0.49999999999999994, "0"}, WholeCase{2.5000000000000004, "3"},
        // Negative values keep their sign even when they round to zero.
        WholeCase{-0.1, "-0"}, WholeCase{-0.0, "-0"}, WholeCase{100 * -0.001, "-0"},
        WholeCase{-2.5, "-2"}, WholeCase{-3.5, "-4"}, WholeCase{0.0, "0"},
        // No exponent and no grouping, however large.
        WholeCase{1e20, "100000000000000000000"}, WholeCase{1234567.0, "1234567"},
        WholeCase{9007199254740993.0, "9007199254740992"}, WholeCase{100 * 1e307, "+Inf"},
        WholeCase{kInf, "+Inf"}, WholeCase{-kInf, "-Inf"}));

TEST(FormatWholeTest, LargestFiniteValueInFull) {
  // The largest double is about 1.797e308, hence 309 digits, and the minus sign makes 310.
  std::string text = formatWhole(std::numeric_limits<double>::max());
  EXPECT_EQ(text.size(), 309u);
  EXPECT_EQ(text.substr(0, 6), "179769");
  EXPECT_EQ(formatWhole(-std::numeric_limits<double>::max()).size(), 310u);
}

struct IntegerCase {
  int64_t value;
  const char* expected;
};

class FormatIntegerTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(FormatIntegerTest, RendersDecimalDigits) {
  EXPECT_EQ(formatInteger(GetParam().value), GetParam().expected);
}

// The minimum has no positive counterpart in int64_t, so its digits cannot be produced by negating
// first.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatIntegerTest,
    testing::Values(IntegerCase{0, "0"}, IntegerCase{1, "1"}, IntegerCase{-5, "-5"},
                    IntegerCase{850, "850"}, IntegerCase{1000000, "1000000"},
                    IntegerCase{std::numeric_limits<int64_t>::max(), "9223372036854775807"},
                    IntegerCase{std::numeric_limits<int64_t>::min(), "-9223372036854775808"}));

TEST(FormatTruthTest, Words) {
  EXPECT_EQ(formatTruth(true), "true");
  EXPECT_EQ(formatTruth(false), "false");
}

}  // namespace
