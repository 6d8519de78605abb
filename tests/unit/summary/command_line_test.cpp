/*
 * Checks which words the summary command accepts and how it words its refusals. Both tests are
 * tables run through commandOf, which chains parseOptions and readSummaryCommand, so a failure of
 * either stage reaches the test in the same form. One table compares each field of the command,
 * the other the message and exit status.
 */
#include "summary/command_line.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The two Expected types hold different values, so a parse failure is taken out of the first and
// wrapped again in the second.
Expected<SummaryCommand> commandOf(const std::vector<std::string>& words) {
  Expected<ParsedOptions> parsed = parseOptions(kSummaryOptions, words);
  if (!parsed) return std::move(parsed).failure();
  return readSummaryCommand(*parsed);
}

// The empty word list shows the defaults: a table, a floor of 0.8 and a top of 10. A lone "-"
// means the same as no input file. The limits themselves, 0 and 1 for the probability and 0 and
// 1000 for -top, are accepted.
TEST(SummaryCommandLine, ReadsAcceptedValues) {
  struct Case {
    std::vector<std::string> words;
    SummaryFormat format;
    std::optional<std::string> by;
    // Compared exactly, so the text "0.95" has to parse to the same double as the literal.
    double floor;
    size_t top;
    std::string svg;
    std::optional<std::string> input;
  };
  const Case cases[] = {
      {{}, SummaryFormat::Table, std::nullopt, 0.8, 10, "", std::nullopt},
      {{"-"}, SummaryFormat::Table, std::nullopt, 0.8, 10, "", std::nullopt},
      {{"-format", "csv", "r.csv"}, SummaryFormat::Csv, std::nullopt, 0.8, 10, "", "r.csv"},
      {{"--format=json", "-by", "country", "-min-probability", "0.95", "-top", "0", "-svg", "c.svg",
        "r.jsonl"},
       SummaryFormat::Json,
       "country",
       0.95,
       0,
       "c.svg",
       "r.jsonl"},
      {{"-min-probability", "0", "-top", "1000"},
       SummaryFormat::Table,
       std::nullopt,
       0,
       1000,
       "",
       std::nullopt},
      {{"-min-probability", "1"}, SummaryFormat::Table, std::nullopt, 1, 10, "", std::nullopt},
  };
  for (const Case& c : cases) {
    const Expected<SummaryCommand> command = commandOf(c.words);
    ASSERT_TRUE(command) << command.failure().message;
    EXPECT_EQ(command->format, c.format);
    EXPECT_EQ(command->byColumn, c.by);
    EXPECT_EQ(command->minProbability, c.floor);
    EXPECT_EQ(command->top, c.top);
    EXPECT_EQ(command->svgPath, c.svg);
    EXPECT_EQ(command->inputPath, c.input);
  }
}

// "-0.1" and "-1" are read as values of the option before them, and then fail the range. "nan"
// needs care because it compares false with both limits, so a test for below 0 or above 1 would
// let it through. For "-by=x" after the file, the message names the option without its value.
TEST(SummaryCommandLine, RefusesMalformedValuesWithStatus2) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  const Case cases[] = {
      {{"-format", "jsonl"}, "invalid value \"jsonl\" for -format: use table, csv or json"},
      {{"-min-probability", "high"},
       "invalid value \"high\" for -min-probability: use a number from 0 to 1"},
      {{"-min-probability", "1.01"},
       "invalid value \"1.01\" for -min-probability: use a number from 0 to 1"},
      {{"-min-probability", "-0.1"},
       "invalid value \"-0.1\" for -min-probability: use a number from 0 to 1"},
      {{"-min-probability", "nan"},
       "invalid value \"nan\" for -min-probability: use a number from 0 to 1"},
      {{"-top", "1001"}, "invalid value \"1001\" for -top: use a whole number from 0 to 1000"},
      {{"-top", "-1"}, "invalid value \"-1\" for -top: use a whole number from 0 to 1000"},
      {{"-top", "2.5"}, "invalid value \"2.5\" for -top: use a whole number from 0 to 1000"},
      {{"a.csv", "b.csv"}, "more than one input file: \"a.csv\" \"b.csv\""},
      {{"a.csv", "-by=x"}, "options must come before the input file: \"-by\""},
  };
  for (const Case& c : cases) {
    const Expected<SummaryCommand> command = commandOf(c.words);
    // Fatal, since the lines below read a failure that a successful command does not have.
    ASSERT_FALSE(command) << c.message;
    EXPECT_EQ(command.failure().message, c.message);
    EXPECT_EQ(command.failure().status, 2);
  }
}

}  // namespace
