/*
 * Pins the exact text of the gender, origin and statistics reports. A test fills a response
 * record, linesOf runs the report with a sink that collects its lines, and joined glues them
 * together for comparison with the whole expected text. Tests that care about a single entry index
 * the collected lines instead.
 */
#include "nomira/reports.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs a report and returns its lines as handed to the sink.
template <typename Record>
std::vector<std::string> linesOf(void (*report)(const Record&, const LineSink&),
                                 const Record& record) {
  std::vector<std::string> lines;
  // The view is copied into a string at once, because what it points to need not outlive the call.
  report(record, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

// The first line break of an entry has to be its last character: "Gender: x\n" has 10 characters
// and its break at index 9. An entry holding two lines therefore fails here even if the joined
// text looks right.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per entry: " << line;
    text += line;
  }
  return text;
}

// 0.975 is 97.5 percent and prints as 98%. The name fields left empty get no line.
TEST(GenderReportTest, WorkedExample) {
  GenderResponse response;
  response.FirstName = "Theresa";
  response.Gender = "female";
  response.Probability = 0.975;
  response.Details.Duration = "18ms";
  EXPECT_EQ(joined(linesOf(genderReport, response)),
            "--- Result ---\nFirst Name: Theresa\nGender: female\nAccuracy: 98%\n"
            "Duration: 18ms\n");
}

TEST(GenderReportTest, EmptyRecordKeepsTheFourFixedLines) {
  EXPECT_EQ(joined(linesOf(genderReport, GenderResponse{})),
            "--- Result ---\nGender: \nAccuracy: 0%\nDuration: \n");
}

// The probability is neither clamped nor refused: 2 prints as 200%.
TEST(GenderReportTest, AllNameLinesInOrder) {
  GenderResponse response;
  response.FirstName = "A";
  response.LastName = "B";
  response.FullName = "A B";
  response.Email = "a@b.c";
  response.Gender = "male";
  response.Probability = 2;
  EXPECT_EQ(joined(linesOf(genderReport, response)),
            "--- Result ---\nFirst Name: A\nLast Name: B\nFull Name: A B\nEmail: a@b.c\n"
            "Gender: male\nAccuracy: 200%\nDuration: \n");
}

// joined would reject the break inside the gender, so the entry is compared directly. It is at
// index 1 because the heading is at 0 and empty names add no lines. The "%s" would not survive if
// the text were used as a format string.
TEST(GenderReportTest, TextsArePrintedUnchanged) {
  GenderResponse response;
  response.Gender = "fe\nmale 100%s";
  std::vector<std::string> lines = linesOf(genderReport, response);
  EXPECT_EQ(lines[1], "Gender: fe\nmale 100%s\n");
}

TEST(OriginReportTest, WorkedExample) {
  CountryOfOriginResponse response;
  response.FirstName = "Anna";
  response.Gender = "female";
  response.Probability = 0.98;
  response.CountryOfOrigin = {
      {"Sweden", "SE", 0.31}, {"Norway", "NO", 0.12}, {"Finland", "FI", 0.07}};
  response.Details.Duration = "21ms";
  EXPECT_EQ(joined(linesOf(originReport, response)),
            "--- Result ---\nFirst Name: Anna\nGender: female (98%)\nCountries of Origin:\n"
            "  - Sweden (SE): 31%\n  - Norway (NO): 12%\n  - Finland (FI): 7%\nDuration: 21ms\n");
}

// Unlike the gender report, this one prints the first name line even when the name is empty, and
// the countries heading even when no country follows.
TEST(OriginReportTest, EmptyRecordPrintsEveryFixedLine) {
  EXPECT_EQ(joined(linesOf(originReport, CountryOfOriginResponse{})),
            "--- Result ---\nFirst Name: \nGender:  (0%)\nCountries of Origin:\nDuration: \n");
}

// Index 4 follows the heading, first name, gender and countries heading. The empty name leaves two
// blanks in a row after the dash.
TEST(OriginReportTest, EmptyEntryStillGetsItsLine) {
  CountryOfOriginResponse response;
  response.CountryOfOrigin.resize(1);
  EXPECT_EQ(linesOf(originReport, response)[4], "  -  (): 0%\n");
}

TEST(StatsReportTest, WorkedExample) {
  StatsResponse response{false, 850, {"2024-05", 150}};
  EXPECT_EQ(joined(linesOf(statsReport, response)),
            "--- Account Statistics ---\nLimit Reached: false\nRemaining Credits: 850\n"
            "Last Month Usage (2024-05): 150 credits\n");
}

// The wording stays "credits" for a count of 1, and a negative balance keeps its sign.
TEST(StatsReportTest, EmptyRecordAndSingularCount) {
  EXPECT_EQ(joined(linesOf(statsReport, StatsResponse{})),
            "--- Account Statistics ---\nLimit Reached: false\nRemaining Credits: 0\n"
            "Last Month Usage (): 0 credits\n");
  StatsResponse response{true, -5, {"", 1}};
  EXPECT_EQ(joined(linesOf(statsReport, response)),
            "--- Account Statistics ---\nLimit Reached: true\nRemaining Credits: -5\n"
            "Last Month Usage (): 1 credits\n");
}

}  // namespace
