/*
 * Checks the text, CSV and JSON forms of one summary against exact strings, so a change in
 * spacing, rounding or column order fails here. Rows go into a Tally, whose summary is handed to
 * textTable, csvTable or jsonReport. Most tests share one small set of rows with figures that can
 * be worked by hand, while the JSON tests build tallies without a grouping column. The last test
 * bypasses the tally and checks the group labels alone.
 */
#include "summary/table.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "summary/figure_text.hpp"

namespace {

// The braces fill ResultRow by position, so the order here must follow its members. Whether a row
// is blank is not among the arguments: a test that needs it sets the member afterwards.
ResultRow row(std::string group, GenderGuess gender, double p, bool failed = false,
              std::vector<CountryChance> countries = {}) {
  return {0, std::move(group), failed, gender, p, std::move(countries)};
}

// Two groups: "x" with 0.9 female and 0.8 male, "y" with a failed row and
// an answer without a gender.
Summary twoGroups(bool withOrigin = false) {
  // The name is the grouping column shown in the heading, and 0.8 is the threshold of the "p >=
  // 0.8" column.
  Tally tally(std::string("dept"), 0.8);
  std::vector<CountryChance> countries;
  // Just the first row lists a country, at 0.5. The other half of that row and the two other
  // answered rows count as none listed.
  if (withOrigin) countries = {{"SE", 0.5}};
  tally.add(row("x", GenderGuess::Female, 0.9, false, countries));
  // This probability equals the threshold and is still counted under it, so the tables pin the
  // comparison as inclusive.
  tally.add(row("x", GenderGuess::Male, 0.8));
  // A failed row counts in rows but not in answered, so shares over all rows divide by 3, not 4.
  tally.add(row("y", GenderGuess::Unknown, 0, true));
  tally.add(row("y", GenderGuess::Unknown, 0));
  return tally.summary(10);
}

// x: female 0.9 + 0.2 = 1.1, variance 0.09 + 0.16 = 0.25, 1.96 sd = 0.98.
TEST(SummaryTable, TextTableAlignsEveryFigure) {
  // Bounds are cut to the range from 0 to the answered rows. For x, 1.1 + 0.98 = 2.08 becomes 2,
  // hence 100%, while all rows keep 2.08 of 3, or 69.3%. The male low, 0.9 - 0.98, becomes 0.
  const std::string text = textTable(twoGroups());
  const std::string expected =
      "Gender of the names: 4 rows, 3 answered, 1 failed, 1 answered without a gender; by "
      "\"dept\"\n"
      "group     rows  failed  gender   expected  95% interval   share  95% interval    p >= 0.8\n"
      "all rows     4       1  female        1.1  0.1 to 2.1     36.7%  4.0% to 69.3%          1\n"
      "                        male          0.9  0.0 to 1.9     30.0%  0.0% to 62.7%          1\n"
      "                        unknown         1                 33.3%                         1\n"
      "x            2       0  female        1.1  0.1 to 2.0     55.0%  6.0% to 100.0%         1\n"
      "                        male          0.9  0.0 to 1.9     45.0%  0.0% to 94.0%          1\n"
      "                        unknown         0                  0.0%                         0\n"
      "y            2       1  female        0.0  0.0 to 0.0      0.0%  0.0% to 0.0%           0\n"
      "                        male          0.0  0.0 to 0.0      0.0%  0.0% to 0.0%           0\n"
      "                        unknown         1                100.0%                         1\n";
  // The comparison stops at the end of the figures; the notes below them are checked by fragments,
  // so their wording can change more freely.
  EXPECT_EQ(text.substr(0, expected.size()), expected);
  EXPECT_NE(text.find("\n95% interval: normal approximation"), std::string::npos);
  EXPECT_EQ(text.find("Country of origin"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

// None listed is 2.5 of 3 answered rows: its upper bound, 2.5 + 0.98 = 3.48, is cut to 3, which
// gives 100%.
TEST(SummaryTable, TextTableShowsOriginWhenAnswersListCountries) {
  const std::string text = textTable(twoGroups(true));
  EXPECT_NE(text.find("\nCountry of origin: expected rows per country\n"
                      "group     country      expected  95% interval   share  95% interval\n"
                      "all rows  SE                0.5  0.0 to 1.5     16.7%  0.0% to 49.3%\n"
                      "          none listed       2.5  1.5 to 3.0     83.3%  50.7% to 100.0%\n"),
            std::string::npos)
      << text;
}

// CSV and JSON carry each figure whole: 1.1 - 0.98 is 0.12 to within the
// doubles' rounding, and it is written as that double, not as 0.1.
TEST(SummaryTable, CsvHasOneLinePerFigure) {
  // Unknown is a plain count, so its low, high and interval fields stay empty. The total leaves
  // both group_by and group empty, which sets it apart from the lines of a group.
  const std::string csv = csvTable(twoGroups());
  const std::string method = "\"" + std::string(kIntervalMethod) + "\"";
  const std::string expected =
      "group_by,group,section,category,rows,answered,failed,blank,expected,low,high,share_percent,"
      "share_low_percent,share_high_percent,at_min_probability,min_probability,interval\n"
      ",,gender,female,4,3,1,0,1.1,0.12000000000000022,2.08,36.66666666666667,4.000000000000007,"
      "69.33333333333334,1,0.8," +
      method +
      "\n"
      ",,gender,male,4,3,1,0,0.9,0,1.88,30,0,62.66666666666666,1,0.8," +
      method +
      "\n"
      ",,gender,unknown,4,3,1,0,1,,,33.33333333333333,,,1,0.8,\n"
      "dept,x,gender,female,2,2,0,0,1.1,0.12000000000000022,2,55.00000000000001,6.000000000000011,"
      "100,1,0.8," +
      method + "\n";
  EXPECT_EQ(csv.substr(0, expected.size()), expected);
  // One of the two rows in y failed, so its single answer without a gender is 100% of the answered
  // rows.
  EXPECT_NE(csv.find("\ndept,y,gender,unknown,2,1,1,0,1,,,100,,,1,0.8,\n"), std::string::npos);
}

// Origin lines leave at_min_probability and min_probability empty, as the threshold applies to
// gender alone, but still name the interval method.
TEST(SummaryTable, CsvAddsTheOriginLines) {
  const std::string csv = csvTable(twoGroups(true));
  EXPECT_NE(
      csv.find("\n,,origin,SE,4,3,1,0,0.5,0,1.48,16.666666666666664,0,49.333333333333336,,,\""),
      std::string::npos)
      << csv;
  // Left to no listed country: 0.5 + 1 + 1 = 2.5, variance 0.25, 1.96 sd = 0.98.
  EXPECT_NE(
      csv.find("\n,,origin_none_listed,,4,3,1,0,2.5,1.52,3,83.33333333333334,50.66666666666667,"
               "100,,,\""),
      std::string::npos);
  // A group with no answered row has no shares.
  EXPECT_NE(csv.find("\ndept,y,origin_none_listed,,2,1,1,0,1,1,1,100,100,100"), std::string::npos);
}

// Three rows go in, yet rows is 2: the blank one is counted apart. A probability of 1 has no
// variance, so low and high both equal the expected 1. With no grouping column, both "by" and
// "group" are null rather than empty strings.
TEST(SummaryTable, JsonNamesEveryFigure) {
  Tally tally(std::nullopt, 0.75);
  tally.add(row("", GenderGuess::Female, 1));
  tally.add(row("", GenderGuess::Unknown, 0, true));
  ResultRow blank = row("", GenderGuess::Unknown, 0);
  blank.blank = true;
  tally.add(blank);
  EXPECT_EQ(jsonReport(tally.summary(10)),
            "{\"interval_method\":\"" + std::string(kIntervalMethod) +
                "\",\"min_probability\":0.75,\"by\":null,\"groups\":[{\"group\":null,\"rows\":2,"
                "\"answered\":1,\"failed\":1,\"blank\":1,\"without_gender\":0,\"below_min_"
                "probability\":0,"
                "\"gender\":{\"female\":{\"expected\":1,\"low\":1,\"high\":1,"
                "\"share_percent\":100,\"share_low_percent\":100,\"share_high_percent\":100,"
                "\"at_min_probability\":1},\"male\":{\"expected\":0,\"low\":0,\"high\":0,"
                "\"share_percent\":0,\"share_low_percent\":0,\"share_high_percent\":0,"
                "\"at_min_probability\":0},\"unknown\":{\"expected\":0,\"share_percent\":0,"
                "\"at_min_probability\":0}}}]}\n");
}

// With no answered row a share would be 0 / 0. JSON writes null and the text table a dash, while
// the expected counts remain 0.
TEST(SummaryTable, SharesOfNoRowsAreNull) {
  Tally tally(std::nullopt, 0.8);
  tally.add(row("", GenderGuess::Unknown, 0, true));
  const std::string json = jsonReport(tally.summary(10));
  EXPECT_NE(json.find("\"female\":{\"expected\":0,\"low\":0,\"high\":0,\"share_percent\":"
                      "null,\"share_low_percent\":null,\"share_high_percent\":null"),
            std::string::npos)
      << json;
  EXPECT_NE(textTable(tally.summary(10)).find("female        0.0  0.0 to 0.0        -"),
            std::string::npos);
}

TEST(SummaryTable, GroupLabelsStayOnTheirLine) {
  struct Case {
    // Optional, because no group at all (the total) and a group with an empty name get different
    // labels.
    std::optional<std::string> group;
    std::string label;
  };
  const Case cases[] = {
      {std::nullopt, "all rows"},
      {"", "(empty)"},
      {"Zürich", "Zürich"},
      {"a\nb", "\"a\\nb\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      // Real groups never read like the total or the empty group.
      {"all rows", "\"all rows\""},
      {"(empty)", "\"(empty)\""},
  };
  for (const Case& c : cases) {
    // The label depends on the name, so the other figures keep their defaults.
    GroupFigures figures;
    figures.group = c.group;
    EXPECT_EQ(groupLabel(figures), c.label);
  }
}

}  // namespace
