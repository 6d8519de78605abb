/*
 * Checks how the summary command's words become a SummaryCommand, or a failure with a message and
 * exit status. A helper runs both stages, splitting words into options and then reading their
 * values, so each test goes from words to result. Accepted values are compared field by field,
 * defaults included; refusals are compared by their full message, which also fixes which complaint
 * wins when several apply.
 */
#include "summary/command_line.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A failure of either stage comes back in the same form, so the tests need not know whether an
// option was refused while splitting the words or while reading its value. The second stage runs
// only on words that split cleanly.
Expected<SummaryCommand> commandOf(const std::vector<std::string>& words) {
  Expected<ParsedOptions> parsed = parseOptions(kSummaryOptions, words);
  if (!parsed) return std::move(parsed).failure();
  return readSummaryCommand(*parsed);
}

TEST(SummaryCommandLine, ReadsAcceptedValues) {
  struct Case {
    std::vector<std::string> words;
    SummaryFormat format;
    std::optional<std::string> by;
    double floor;
    size_t top;
    std::string svg;
    std::optional<std::string> input;
  };
  // The first entry shows the defaults: a table, no grouping, a floor of 0.8 and a top of 10. "-"
  // as the input leaves the path unset, just as giving none does. The numeric limits themselves
  // are accepted: 0 and 1 for the probability, 0 and 1000 for -top. Options may have one dash or
  // two, and their value may follow after "=" or as the next word.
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
    // Stops here on a failure, since the lines below read through the command and there would be
    // none.
    ASSERT_TRUE(command) << command.failure().message;
    EXPECT_EQ(command->format, c.format);
    EXPECT_EQ(command->byColumn, c.by);
    EXPECT_EQ(command->minProbability, c.floor);
    EXPECT_EQ(command->top, c.top);
    EXPECT_EQ(command->svgPath, c.svg);
    EXPECT_EQ(command->inputPath, c.input);
  }
}

TEST(SummaryCommandLine, ReadsTheLabelsAndTheSample) {
  const Expected<SummaryCommand> truth = commandOf({"-truth", "Gender (hand)", "-methods"});
  ASSERT_TRUE(truth) << truth.failure().message;
  EXPECT_EQ(truth->truthColumn, "Gender (hand)");
  EXPECT_FALSE(truth->labelsPath);
  EXPECT_TRUE(truth->methods);
  const Expected<SummaryCommand> labels = commandOf({"-labels", "l.csv", "-by", "d", "r.csv"});
  ASSERT_TRUE(labels);
  EXPECT_EQ(labels->labelsPath, "l.csv");
  EXPECT_FALSE(labels->sample);
  // The seed is 2^64 - 1, the largest a 64-bit unsigned number holds; reading it through a signed
  // or floating-point type would lose it.
  const Expected<SummaryCommand> sample =
      commandOf({"-sample", "300", "-seed", "18446744073709551615", "r.csv"});
  ASSERT_TRUE(sample) << sample.failure().message;
  EXPECT_EQ(sample->sample, 300u);
  EXPECT_EQ(sample->seed, 18446744073709551615ULL);
  // A million is the largest sample accepted. A seed that was not given stays unset instead of
  // becoming some default number, so the caller can tell the two apart.
  const Expected<SummaryCommand> unseeded = commandOf({"-sample", "1000000"});
  ASSERT_TRUE(unseeded);
  EXPECT_FALSE(unseeded->seed);
}

// A tab is asked for by the word "tab"; the others are given as the character itself. Unset means
// the user named none. The option goes together with -sample, unlike -format.
TEST(SummaryCommandLine, ReadsTheDelimiter) {
  const std::pair<std::vector<std::string>, std::optional<char>> cases[] = {
      {{}, std::nullopt},
      {{"-delimiter", ";"}, ';'},
      {{"-delimiter=tab", "-sample", "5"}, '\t'},
      {{"-delimiter", ",", "-format", "json"}, ','},
  };
  for (const auto& [words, delimiter] : cases) {
    const Expected<SummaryCommand> command = commandOf(words);
    ASSERT_TRUE(command) << command.failure().message;
    EXPECT_EQ(command->delimiter, delimiter);
  }
}

TEST(SummaryCommandLine, RefusesMalformedValuesWithStatus2) {
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // Each limit is tried just outside its range: 1.01, 1001, 1000001, and 2^64 for the seed, which
  // would wrap to 0 if overflow went unnoticed. "nan" needs its own entry because it compares
  // false with both bounds, so a check for "below 0 or above 1" would let it pass. Where two
  // values are bad, the order of checking decides and not the order of the words: -min-probability
  // is reported before an earlier -top, and -top before an earlier -sample. A -seed without
  // -sample is refused before its value is looked at.
  const Case cases[] = {
      {{"-format", "jsonl"}, "invalid value \"jsonl\" for -format: use table, csv or json"},
      {{"-delimiter", "semicolon"}, "invalid value \"semicolon\" for -delimiter: use , ; or tab"},
      {{"-delimiter="}, "invalid value \"\" for -delimiter: use , ; or tab"},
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
      {{"-truth", "t", "-labels", "l.csv"},
       "-truth and -labels both give the labels: use one of them"},
      {{"-methods", "-format", "csv"},
       "-methods writes a paragraph: use it with -format table or json"},
      {{"-sample", "0"}, "invalid value \"0\" for -sample: use a whole number from 1 to 1000000"},
      {{"-sample", "1000001"},
       "invalid value \"1000001\" for -sample: use a whole number from 1 to 1000000"},
      {{"-sample", "ten"},
       "invalid value \"ten\" for -sample: use a whole number from 1 to 1000000"},
      {{"-sample", "-5"}, "invalid value \"-5\" for -sample: use a whole number from 1 to 1000000"},
      {{"-sample", "5", "-seed", "x"},
       "invalid value \"x\" for -seed: use a whole number from 0 to 18446744073709551615"},
      {{"-sample", "5", "-seed", "18446744073709551616"},
       "invalid value \"18446744073709551616\" for -seed: use a whole number from 0 to "
       "18446744073709551615"},
      {{"-seed", "1"}, "-seed is the seed of -sample: give -sample too"},
      {{"-seed", "x"}, "-seed is the seed of -sample: give -sample too"},
      {{"-top", "x", "-min-probability", "2"},
       "invalid value \"2\" for -min-probability: use a number from 0 to 1"},
      {{"-sample", "0", "-top", "x"},
       "invalid value \"x\" for -top: use a whole number from 0 to 1000"},
      {{"-sample", "5", "-truth", "t"},
       "-sample cannot be used with -truth: it writes rows to label, not figures"},
      {{"-sample", "5", "-labels", "l.csv"},
       "-sample cannot be used with -labels: it writes rows to label, not figures"},
      {{"-sample", "5", "-svg", "c.svg"},
       "-sample cannot be used with -svg: it writes rows to label, not figures"},
      {{"-sample", "5", "-by", "dept"},
       "-sample cannot be used with -by: it writes rows to label, not figures"},
      {{"-sample", "5", "-format", "json"},
       "-sample cannot be used with -format: it writes rows to label, not figures"},
  };
  for (const Case& c : cases) {
    const Expected<SummaryCommand> command = commandOf(c.words);
    ASSERT_FALSE(command) << c.message;
    EXPECT_EQ(command.failure().message, c.message);
    // All of these are mistakes in the command line and share status 2; an unusable labels file,
    // by contrast, fails with status 1 in the label book's tests.
    EXPECT_EQ(command.failure().status, 2);
  }
}

}  // namespace
