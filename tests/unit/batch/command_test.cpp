/*
 * Checks the batch command from its words to the files it leaves. The words become a BatchCommand,
 * the input is counted into rows and distinct requests, the credits are weighed against that
 * count, and whole runs then go through runCommand. The single steps are checked with tables of
 * cases; the CommandRun fixture joins them by handing runCommand callbacks that serve fake
 * exchanges, a fake answer store and a fake clock and note what the run did. A test writes its
 * files and sets the fixture's fields before it calls run. What the callbacks gather is not reset
 * between runs of one test.
 */
#include "batch/command.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "batch/command_line.hpp"
#include "core/jsonl_results.hpp"
#include "core/text.hpp"
#include "fake_exchanges.hpp"
#include "support/fake_answer_store.hpp"
#include "support/temporary_directory.hpp"

namespace {

using namespace std::chrono_literals;
using namespace batch_fakes;
namespace fs = std::filesystem;

const std::string kBase = "https://api.test";
// Built from kBase, so it must stay below it: globals of one source file are initialised in the
// order in which they are written.
const std::string kStatsUrl = kBase + "/v2/statistic";
// What a CSV gender run writes first for an input whose one column is first_name: the input's own
// columns, then the three of the answer. An input with a note column gets
// first_name,note,gender,probability,error instead.
const std::string kCsvHeader = "first_name,gender,probability,error\n";

// Goes the way of the program's own words: parseOptions splits them by kBatchOptions, then
// readCommand checks and converts the values. Either step can refuse, and both refusals come out
// in the same form, so the tables below need not say which step it was.
Expected<BatchCommand> commandOf(const std::vector<std::string>& words) {
  Expected<ParsedOptions> parsed = parseOptions(kBatchOptions, words);
  if (!parsed) return std::move(parsed).failure();
  return readCommand(*parsed);
}

// Every field is compared in every case, so a row that sets one option also shows that the others
// keep their defaults: 8 jobs, a rate of 0, CSV, gender, and no flag set.
TEST(CommandLine, ReadsAcceptedValues) {
  struct Case {
    std::vector<std::string> words;
    QueryKind query;
    // Compared by address: a format is the object that csvResults() or jsonlResults() refers to,
    // so each has to return the same object at every call.
    const ResultFormat* format;
    long jobs;
    // 0 is what a command without -rate holds. It cannot be asked for in words: "-rate 0" is
    // refused in the table of malformed values.
    double rate;
    // Empty means standard output, whether -o is left out or given as "-". The input has an absent
    // path instead, both for no file and for "-".
    std::string outputPath;
    std::optional<std::string> inputPath;
    bool resume, force, dryRun;
  };
  // Options are taken with one dash or two, and their value as the next word or after "=". Both
  // ends of the range of -jobs, 1 and 64, are accepted here; 0 and 65 are refused further down.
  const Case cases[] = {
      {{}, QueryKind::Gender, &csvResults(), 8, 0, "", std::nullopt, false, false, false},
      {{"-"}, QueryKind::Gender, &csvResults(), 8, 0, "", std::nullopt, false, false, false},
      {{"in.csv"}, QueryKind::Gender, &csvResults(), 8, 0, "", "in.csv", false, false, false},
      {{"-origin", "-format", "jsonl", "-jobs", "1", "-rate", "7.5", "in.csv"},
       QueryKind::Origin,
       &jsonlResults(),
       1,
       7.5,
       "",
       "in.csv",
       false,
       false,
       false},
      {{"--jobs=64", "-rate=0.25", "-format=csv"},
       QueryKind::Gender,
       &csvResults(),
       64,
       0.25,
       "",
       std::nullopt,
       false,
       false,
       false},
      // - is standard output, as it is standard input.
      {{"-o", "-", "-"},
       QueryKind::Gender,
       &csvResults(),
       8,
       0,
       "",
       std::nullopt,
       false,
       false,
       false},
      {{"-o", "out.csv", "-resume", "-force", "-dry-run", "-key", "k", "in.csv"},
       QueryKind::Gender,
       &csvResults(),
       8,
       0,
       "out.csv",
       "in.csv",
       true,
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const Expected<BatchCommand> command = commandOf(c.words);
    // Has to be fatal, as the lines below read the command's value. It ends the whole test, so the
    // cases after a refused one are not tried.
    ASSERT_TRUE(command) << command.failure().message;
    EXPECT_EQ(command->query, c.query);
    EXPECT_EQ(command->format, c.format);
    EXPECT_EQ(command->jobs, c.jobs);
    // An exact comparison of doubles is sound here, because 0, 7.5 and 0.25 have exact binary
    // forms. A new case such as 0.1 would rely on both sides rounding alike.
    EXPECT_EQ(command->rate, c.rate);
    EXPECT_EQ(command->outputPath, c.outputPath);
    EXPECT_EQ(command->inputPath, c.inputPath);
    EXPECT_EQ(command->resume, c.resume);
    EXPECT_EQ(command->force, c.force);
    EXPECT_EQ(command->dryRun, c.dryRun);
  }
}

// A command without -delimiter holds no character at all rather than a comma, so later steps can
// tell an unspoken choice from "-delimiter ,". The tab is asked for by the word "tab" and held as
// the character itself.
TEST(CommandLine, ReadsTheDelimiter) {
  const std::pair<std::vector<std::string>, std::optional<char>> cases[] = {
      {{}, std::nullopt},
      {{"-delimiter", ","}, ','},
      {{"-delimiter", ";", "-format", "csv"}, ';'},
      {{"-delimiter=tab"}, '\t'},
  };
  for (const auto& [words, delimiter] : cases) {
    SCOPED_TRACE(testing::PrintToString(words));
    const Expected<BatchCommand> command = commandOf(words);
    ASSERT_TRUE(command) << command.failure().message;
    EXPECT_EQ(command->delimiter, delimiter);
  }
}

// Messages are compared whole and each refusal has status 2, unlike the status 1 of failures that
// come up once a command runs.
TEST(CommandLine, RefusesMalformedValuesWithStatusTwo) {
  // The ends that the refusals of -jobs and -rate share, so that the table shows just the option
  // and the word that was refused.
  const std::string jobsHint = ": use a whole number from 1 to 64";
  const std::string rateHint = ": use a positive number of requests a second";
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // Numbers must fill the whole word: " 8", "8.5" and "5x" are refused, and so are inf and nan,
  // which common number parsers accept. A real tab character is refused for -delimiter too, and
  // the message shows it escaped. Where two things are wrong, one is reported: "-resume -rate 0"
  // gives the message about the rate, and "-max-age 3w" without -cache gives the missing store,
  // not the bad age.
  const Case cases[] = {
      {{"-format", "xml"}, R"(invalid value "xml" for -format: use csv or jsonl)"},
      {{"-format="}, R"(invalid value "" for -format: use csv or jsonl)"},
      {{"-format", "CSV"}, R"(invalid value "CSV" for -format: use csv or jsonl)"},
      {{"-delimiter", "|"}, R"(invalid value "|" for -delimiter: use , ; or tab)"},
      {{"-delimiter", "\t"}, "invalid value \"\\t\" for -delimiter: use , ; or tab"},
      {{"-delimiter="}, R"(invalid value "" for -delimiter: use , ; or tab)"},
      {{"-delimiter", ";", "-format", "jsonl"},
       "-delimiter separates the cells of a CSV output: it cannot be used with -format jsonl"},
      {{"-jobs", "0"}, R"(invalid value "0" for -jobs)" + jobsHint},
      {{"-jobs", "65"}, R"(invalid value "65" for -jobs)" + jobsHint},
      {{"-jobs", "x"}, R"(invalid value "x" for -jobs)" + jobsHint},
      {{"-jobs", "8.5"}, R"(invalid value "8.5" for -jobs)" + jobsHint},
      {{"-jobs", "-8"}, R"(invalid value "-8" for -jobs)" + jobsHint},
      {{"-jobs", " 8"}, R"(invalid value " 8" for -jobs)" + jobsHint},
      {{"-jobs="}, R"(invalid value "" for -jobs)" + jobsHint},
      {{"-rate", "0"}, R"(invalid value "0" for -rate)" + rateHint},
      {{"-rate", "-1"}, R"(invalid value "-1" for -rate)" + rateHint},
      {{"-rate", "inf"}, R"(invalid value "inf" for -rate)" + rateHint},
      {{"-rate", "nan"}, R"(invalid value "nan" for -rate)" + rateHint},
      {{"-rate", "x"}, R"(invalid value "x" for -rate)" + rateHint},
      {{"-rate", "5x"}, R"(invalid value "5x" for -rate)" + rateHint},
      {{"-resume"}, "-resume needs -o FILE"},
      {{"-resume", "in.csv"}, "-resume needs -o FILE"},
      {{"a.csv", "b.csv"}, R"(more than one input file: "a.csv" "b.csv")"},
      {{"-", "-"}, R"(more than one input file: "-" "-")"},
      // Options end at the file; the misplaced one is named without its value.
      {{"a.csv", "-jobs=2"}, R"(options must come before the input file: "-jobs")"},
      {{"a.csv", "-o", "out.csv"}, R"(options must come before the input file: "-o")"},
      {{"a.csv", "-key=s3cret"}, R"(options must come before the input file: "-key")"},
      {{"a.csv", "--key=s3cret"}, R"(options must come before the input file: "--key")"},
      {{"a.csv", "-key", "s3cret"}, R"(options must come before the input file: "-key")"},
      // However many files come first: a later option is named, never listed.
      {{"a.csv", "b.csv", "-x"}, R"(options must come before the input file: "-x")"},
      {{"a.csv", "b.csv", "-key=s3cret"}, R"(options must come before the input file: "-key")"},
      {{"a.csv", "b", "c", "-key=s3cret"}, R"(options must come before the input file: "-key")"},
      {{"a.csv", "b", "--key=s3cret"}, R"(options must come before the input file: "--key")"},
      {{"a.csv", "b", "-key", "s3cret"}, R"(options must come before the input file: "-key")"},
      {{"a.csv", "b", "-", "-jobs=2"}, R"(options must come before the input file: "-jobs")"},
      {{"-cache", "", "in.csv"}, R"(invalid value "" for -cache: name the answer store's file)"},
      {{"-cache=", "-max-age", "30d", "in.csv"},
       R"(invalid value "" for -cache: name the answer store's file)"},
      {{"-max-age", "30d", "in.csv"}, "-max-age needs -cache FILE"},
      {{"-max-age", "3w", "in.csv"}, "-max-age needs -cache FILE"},
      // The checks come in their own order, not that of the words.
      {{"-jobs", "0", "-format", "xml"}, R"(invalid value "xml" for -format: use csv or jsonl)"},
      {{"-rate", "0", "-jobs", "0"}, R"(invalid value "0" for -jobs)" + jobsHint},
      {{"-resume", "-rate", "0"}, R"(invalid value "0" for -rate)" + rateHint},
      {{"-refresh", "in.csv"}, "-refresh needs -cache FILE"},
      {{"-retry-failed", "-o", "out.csv", "in.csv"}, "-retry-failed needs -resume"},
      {{"-retry-failed", "in.csv"}, "-retry-failed needs -resume"},
      {{"-cache", "s.db", "-max-age", "3w"},
       R"(invalid value "3w" for -max-age: use a whole number and s, m, h or d, e.g. 30d)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const Expected<BatchCommand> command = commandOf(c.words);
    ASSERT_FALSE(command);
    EXPECT_EQ(command.failure().message, c.message);
    EXPECT_EQ(command.failure().status, 2);
    // The message already equals the expected text, so this guards the table itself: a case whose
    // expected message repeated the key's value would fail here.
    EXPECT_EQ(command.failure().message.find("s3cret"), std::string::npos);
  }
}

// An age of 0s is an accepted value, while an empty store path is refused in the table above.
TEST(CommandLine, ReadsTheStoreOptions) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> cachePath;
    std::chrono::seconds maxAge;
    bool refresh;
  };
  // The first row takes the default from its constant, the second pins its size: 24 * 90 = 2160
  // hours, that is 90 days. Changing the constant alone therefore fails the second row.
  const Case cases[] = {
      {{"in.csv"}, std::nullopt, kDefaultMaxAge, false},
      {{"-cache", "s.db", "in.csv"}, "s.db", std::chrono::hours(24 * 90), false},
      {{"-cache", "s.db", "-max-age", "12h", "-refresh", "in.csv"}, "s.db", 12h, true},
      {{"-cache=s.db", "-max-age=0s"}, "s.db", 0s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    const Expected<BatchCommand> command = commandOf(c.words);
    ASSERT_TRUE(command) << command.failure().message;
    EXPECT_EQ(command->cachePath, c.cachePath);
    EXPECT_EQ(command->maxAge, c.maxAge);
    EXPECT_EQ(command->refresh, c.refresh);
  }
}

// A command with a single flag set; the rest are defaults, so a case that uses it depends on that
// flag alone.
BatchCommand dryRun() {
  BatchCommand command;
  command.dryRun = true;
  return command;
}
BatchCommand forced() {
  BatchCommand command;
  command.force = true;
  return command;
}

// Whether the balance has to be read at all. A missing count stands for an input that cannot be
// counted beforehand, such as a pipe, and must be treated as if it had something to ask.
TEST(CommandCredits, ReadOnlyWhenTheRunCanUseThem) {
  struct Case {
    const char* name;
    BatchCommand command;
    std::optional<RequestCount> count;
    bool needed;
  };
  // RequestCount{3, 2} is 3 rows with 2 distinct requests, and the second figure decides: {3, 0}
  // has rows but nothing to send, so a plain run skips the balance. A dry run reads it even then,
  // because its line reports the credits remaining.
  const Case cases[] = {
      {"counted", {}, RequestCount{3, 2}, true},
      {"a pipe", {}, std::nullopt, true},
      {"nothing to ask", {}, RequestCount{3, 0}, false},
      {"no rows", {}, RequestCount{0, 0}, false},
      {"forced", forced(), RequestCount{3, 2}, false},
      {"forced pipe", forced(), std::nullopt, false},
      {"dry run", dryRun(), RequestCount{3, 2}, true},
      {"dry run with nothing to ask", dryRun(), RequestCount{3, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(needsCredits(c.command, c.count), c.needed);
  }
  // With both flags set the dry run wins: force alone leaves the balance unread, but the report
  // still has to name it.
  BatchCommand both = dryRun();
  both.force = true;
  EXPECT_TRUE(needsCredits(both, RequestCount{3, 0}));
  // What a store answers costs nothing.
  RequestCount stored{3, 2};
  // The figure that counts is unique less answered: 2 - 2 = 0 leaves nothing to pay for, 2 - 1 = 1
  // does.
  stored.answered = 2;
  EXPECT_FALSE(needsCredits(BatchCommand{}, stored));
  stored.answered = 1;
  EXPECT_TRUE(needsCredits(BatchCommand{}, stored));
}

// Setting answered, even to 0, marks the count as made with a store: the report then includes "0
// answered from the store", a part that is left out when the field was not set.
RequestCount withStore(uint64_t rows, uint64_t unique, uint64_t answered) {
  RequestCount count{rows, unique};
  count.answered = answered;
  return count;
}

// Feeds each count and balance to decideCredits twice, as a dry run and as a real run, so that the
// report and the refusal cannot drift apart.
TEST(CommandCredits, WithAStoreOnlyWhatItDoesNotAnswerCounts) {
  struct Case {
    RequestCount count;
    uint64_t remaining;
    std::string line;
    bool enough;
  };
  // Needed credits are unique less answered. (3, 2, 1) needs 1 and has 850; (4, 3, 0) needs 3 and
  // has 2, the one case that falls short; (4, 3, 3) needs 0, which a balance of 0 covers. The
  // second case has 1 for each noun, to pin the singular forms.
  const Case cases[] = {
      {withStore(3, 2, 1), 850,
       "3 rows, 2 unique requests, 1 answered from the store: 1 credit needed, 850 credits "
       "remaining",
       true},
      {withStore(1, 1, 0), 1,
       "1 row, 1 unique request, 0 answered from the store: 1 credit needed, 1 credit remaining",
       true},
      {withStore(4, 3, 0), 2,
       "4 rows, 3 unique requests, 0 answered from the store: 3 credits needed, 2 credits "
       "remaining",
       false},
      {withStore(4, 3, 3), 0,
       "4 rows, 3 unique requests, 3 answered from the store: 0 credits needed, 0 credits "
       "remaining",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Expected<CreditDecision> decision = decideCredits(dryRun(), c.count, c.remaining);
    // A dry run short of credits is still a success that holds a report; the shortage shows in
    // `enough`, not as a failure.
    ASSERT_TRUE(decision);
    ASSERT_TRUE(decision->dryRun);
    EXPECT_EQ(decision->dryRun->line, c.line);
    EXPECT_EQ(decision->dryRun->enough, c.enough);
    // A run is refused by the same figure.
    const Expected<CreditDecision> run = decideCredits(BatchCommand{}, c.count, c.remaining);
    EXPECT_EQ(run.ok(), c.enough);
    // Just the case (4, 3, 0) with 2 credits comes here, which is why the message can hold fixed
    // figures. Another case that falls short would need a text of its own.
    if (!run) {
      EXPECT_EQ(run.failure().message,
                "Error: not enough credits: the run needs 3, the account has 2 remaining (use "
                "-force to send anyway)");
    }
  }
}

TEST(CommandCredits, DryRunLineAndWhetherTheCreditsSuffice) {
  struct Case {
    RequestCount count;
    uint64_t remaining;
    std::string line;
    bool enough;
  };
  // Balances of 1, 2 and 3 around a need of 2 pin the comparison: an equal balance is enough. The
  // last two cases need nothing, so an empty account suffices.
  const Case cases[] = {
      {{3, 2}, 850, "3 rows, 2 unique requests: 2 credits needed, 850 credits remaining", true},
      {{3, 2}, 1, "3 rows, 2 unique requests: 2 credits needed, 1 credits remaining", false},
      {{3, 2}, 2, "3 rows, 2 unique requests: 2 credits needed, 2 credits remaining", true},
      {{3, 2}, 3, "3 rows, 2 unique requests: 2 credits needed, 3 credits remaining", true},
      {{0, 0}, 0, "0 rows, 0 unique requests: 0 credits needed, 0 credits remaining", true},
      {{2, 0}, 0, "2 rows, 0 unique requests: 0 credits needed, 0 credits remaining", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Expected<CreditDecision> decision = decideCredits(dryRun(), c.count, c.remaining);
    ASSERT_TRUE(decision);
    ASSERT_TRUE(decision->dryRun);
    EXPECT_EQ(decision->dryRun->line, c.line);
    EXPECT_EQ(decision->dryRun->enough, c.enough);
    // A budget limits what a run may send; a dry run asks none of its rows and gets none.
    EXPECT_FALSE(decision->budget);
  }
}

// A counted input can be judged as a whole before anything is sent. An uncounted one cannot be
// refused up front, so it goes ahead with the balance as its limit.
TEST(CommandCredits, ACountedRunIsRefusedAPipeGetsABudget) {
  struct Case {
    const char* name;
    std::optional<RequestCount> count;
    uint64_t remaining;
    std::optional<std::string> refusal;
    // Absent and 0 are different: a counted run that passed the check has no budget, while a pipe
    // with an empty account has a budget of 0.
    std::optional<uint64_t> budget;
  };
  const Case cases[] = {
      {"one short", RequestCount{3, 2}, 1,
       "Error: not enough credits: the run needs 2, the account has 1 remaining (use -force to "
       "send anyway)",
       std::nullopt},
      {"none left", RequestCount{5, 5}, 0,
       "Error: not enough credits: the run needs 5, the account has 0 remaining (use -force to "
       "send anyway)",
       std::nullopt},
      {"just enough", RequestCount{3, 2}, 2, std::nullopt, std::nullopt},
      {"one more", RequestCount{3, 2}, 3, std::nullopt, std::nullopt},
      {"a pipe", std::nullopt, 7, std::nullopt, 7},
      {"a pipe and no credits", std::nullopt, 0, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expected<CreditDecision> decision = decideCredits(BatchCommand{}, c.count, c.remaining);
    if (c.refusal) {
      ASSERT_FALSE(decision);
      EXPECT_EQ(decision.failure().message, *c.refusal);
      EXPECT_EQ(decision.failure().status, 1);
      // A refused decision holds no value, so the checks below must not read one.
      continue;
    }
    ASSERT_TRUE(decision) << decision.failure().message;
    EXPECT_FALSE(decision->dryRun);
    EXPECT_EQ(decision->budget, c.budget);
  }
}

// The request body for a name without a country, and so the key under which the fake store holds
// its answer. It has to equal the run's own payload byte for byte. The name is put in unescaped,
// so it must not contain quotes or backslashes.
std::string payloadOf(const std::string& name) {
  return R"({"first_name":")" + name + R"("})";
}

// A temporary file holding `text`, read back from its start.
struct TemporaryInput {
  // If the temporary file cannot be made, `file` stays null and the write is skipped; a test
  // should assert on it before reading. The rewind is needed twice over: the position stands at
  // the end after writing, and C requires a repositioning between writing to a stream and reading
  // from it.
  explicit TemporaryInput(const std::string& text) : file(std::tmpfile()) {
    if (!file) return;
    std::fwrite(text.data(), 1, text.size(), file.get());
    std::rewind(file.get());
  }
  // Closing is also what deletes a file made by tmpfile. unique_ptr does not call its deleter on
  // null, so fclose gets no null pointer when the file could not be made.
  struct Close {
    void operator()(FILE* open) const { std::fclose(open); }
  };
  std::unique_ptr<FILE, Close> file;
};

// The count has to foresee the run: the same rows read, the same payloads formed and the same stop
// at a malformed row. Otherwise the credit check would judge a different run from the one that
// follows.
TEST(CommandCount, CountsRowsAndDistinctRequestsAsTheRunSendsThem) {
  struct Case {
    const char* name;
    QueryKind query;
    std::string input;  // header first
    uint64_t rows, unique;
  };
  // Requests are distinct by payload, not by row. Anna,US / Anna,DE / Anna,US is 3 rows and 2
  // requests for gender, but 1 for origin, which leaves the country out. A short row is filled up
  // with empty cells, so "Anna" and "Anna," are one request. A row wider than the header ends the
  // count before itself: after Anna, the row "Bob,x" leaves 1 and 1, and Cy and Dan are not
  // reached.
  const Case cases[] = {
      {"duplicates once", QueryKind::Gender, "first_name\nAnna\nBob\nAnna\n", 3, 2},
      {"header only", QueryKind::Gender, "first_name\n", 0, 0},
      {"another country, another request", QueryKind::Gender,
       "first_name,country\nAnna,US\nAnna,DE\nAnna,US\n", 3, 2},
      {"origin asks no country", QueryKind::Origin,
       "first_name,country\nAnna,US\nAnna,DE\nAnna,US\n", 3, 1},
      {"first_name and full_name differ", QueryKind::Gender, "first_name,full_name\nAnna,\n,Anna\n",
       2, 2},
      {"no identifier: a row, no request", QueryKind::Gender, "first_name,id\nAnna,1\n,2\nBob,3\n",
       3, 2},
      {"padded rows are the rows they stand for", QueryKind::Gender,
       "first_name,country\nAnna\nAnna,\n", 2, 1},
      {"padded to no identifier", QueryKind::Gender, "id,first_name\n1\n2,Anna\n", 2, 1},
      {"stops at a row wider than the header", QueryKind::Gender,
       "first_name\nAnna\nBob,x\nCy\nDan\n", 1, 1},
      {"stops at the first row already", QueryKind::Gender, "first_name,id\nAnna,1,x\nBob,2\n", 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryInput input(c.input);
    ASSERT_TRUE(input.file);
    // The reader works on a plain pointer to the file, so `input` must outlive it; being declared
    // first, it is destroyed last.
    CsvFileReader reader(input.file.get());
    CsvRecord header;
    // The header must be taken off the reader first: countRequests goes on from where the reader
    // stands and would count it as a row. Its fields also give the columns to ask by and the width
    // against which rows are measured.
    ASSERT_EQ(reader.next(header), CsvFileReader::Step::Record);
    const RequestCount count =
        countRequests(reader, c.query, findInputColumns(header.fields), header.fields.size());
    EXPECT_EQ(count.rows, c.rows);
    EXPECT_EQ(count.unique, c.unique);
  }
}

TEST(CommandCount, WithAStoreCountsTheRequestsItAnswersApart) {
  const std::string answer = R"({"gender":"female","probability":0.9})";
  FakeAnswerStore store;
  // Keyed by payload, so both rows named Anna below find the same held answer. Bob and Dee have
  // none.
  store.held = {{payloadOf("Anna"), answer}, {payloadOf("Cy"), answer}};
  TemporaryInput input("first_name,id\nAnna,1\nBob,2\nAnna,3\nCy,4\nDee,5\n,6\n");
  ASSERT_TRUE(input.file);
  CsvFileReader reader(input.file.get());
  CsvRecord header;
  ASSERT_EQ(reader.next(header), CsvFileReader::Step::Record);
  const RequestCount count =
      countRequests(reader, QueryKind::Gender, findInputColumns(header.fields), 2, {}, &store);
  // Six rows, of which the last has no name and so no request. The names Anna, Bob, Cy and Dee
  // make 4 distinct requests, the store answers Anna and Cy, and 4 - 2 = 2 remain to be paid for.
  EXPECT_EQ(count.rows, 6u);
  EXPECT_EQ(count.unique, 4u);
  EXPECT_EQ(count.answered, 2u);
  EXPECT_EQ(count.needed(), 2u);
  EXPECT_FALSE(count.storeFailure);

  FakeAnswerStore failing;
  failing.findsFail = true;
  TemporaryInput again("first_name\nAnna\nBob\n");
  CsvFileReader rereader(again.file.get());
  ASSERT_EQ(rereader.next(header), CsvFileReader::Step::Record);
  const RequestCount failed =
      countRequests(rereader, QueryKind::Gender, findInputColumns(header.fields), 1, {}, &failing);
  ASSERT_TRUE(failed.storeFailure);
  // The count carries the store's own words; the "Error: cannot use the answer store" around them
  // is added on the way to the command's outcome.
  EXPECT_EQ(failed.storeFailure->message, "the file is damaged");
  // Two names were there to look up, but the first failed lookup ends the asking.
  EXPECT_EQ(failing.finds, 1);
}

// The CSV line of an answered name when first_name is the only column: Anna gives "Anna,for
// Anna,0.5," with an empty error cell. Held answers in the store tests use the same gender and
// probability, so the line is equal whether the answer was fetched or kept.
std::string line(const std::string& name) {
  return name + ",for " + name + ",0.5,\n";
}

std::string statsBody(int64_t remaining) {
  return R"({"is_limit_reached":false,"remaining_credits":)" + std::to_string(remaining) + "}";
}

// A whole command against the fake exchanges, with its files in a
// directory of its own.
class CommandRun : public testing::Test {
 protected:
  // An empty path means that there is no directory to work in. A fatal failure in SetUp keeps the
  // test's body from running, so no test writes elsewhere by mistake.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Replaces the whole file. Binary mode keeps line ends as given, and the unnamed stream is
  // closed at the end of the statement, so the text is in the file before a run opens it.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  // Absent when the file cannot be opened, which is not the same as empty text: tests tell a file
  // that was not made from one left with nothing in it.
  std::optional<std::string> read(const std::string& name) const {
    std::ifstream file(dir_ / name, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  // A command reading in.csv.
  BatchCommand command() const {
    BatchCommand made;
    made.inputPath = path("in.csv");
    return made;
  }

  // Each call makes a new context, but its callbacks write to the fixture. The counts, texts and
  // requests therefore add up over the runs of one test, and a check on them has to allow for that
  // or clear them first.
  CommandOutcome run(const BatchCommand& command) {
    const CommandContext context{
        .apiKey = apiKey,
        .baseAddress = kBase,
        .openExchanges = [this]() -> Expected<ExchangeRunner*> {
          // Counted before a set failure is returned, so `opens` holds attempts, not successes. A
          // value of 0 shows that a run stopped before it wanted the network at all.
          ++opens;
          if (openFailure) return *openFailure;
          return &exchanges;
        },
        .environment =
            BatchEnvironment{
                .now = [this] { return exchanges.now; },
                .date = [] { return WallClock::time_point{} + std::chrono::seconds(1797364800); },
                .random01 = [] { return 0.5; },
                .interrupted =
                    [this] {
                      // Either source stops the run: the fake's own runaway flag, or its clock
                      // reaching kStart plus the set delay. A test that expects an interrupt can
                      // check `runaway` to tell the two apart.
                      return exchanges.runaway ||
                             (interruptAfter && exchanges.now >= kStart + *interruptAfter);
                    },
            },
        .writeStandardOutput =
            [this](std::string_view lines) {
              standardOutput += lines;
              return true;
            },
        .openStore = [this](const std::string& storePath,
                            std::optional<WallClock::time_point> cutoff) -> Expected<AnswerStore*> {
          // Noted before a set refusal is returned, so these fields tell that the store was asked
          // for, not that it opened.
          storeOpenedAt = storePath;
          storeCutoff = cutoff;
          // The fake holds only answers from before the run.
          store.reusesNothing =
              !cutoff || *cutoff > WallClock::time_point{} + std::chrono::seconds(1797364800);
          // Holds just the reason; the run puts the store's path and the usual beginning of an
          // error around it.
          if (storeRefusal) return Failure{*storeRefusal};
          return &store;
        },
        .warn = [this](std::string_view text) { warnings.emplace_back(text); },
    };
    return runCommand(command, context);
  }

  std::vector<std::string> urls() const {
    std::vector<std::string> started;
    for (const Started& start : exchanges.starts) started.push_back(start.url);
    return started;
  }

  const std::string apiKey = "key-1";
  // 850 credits cover every run that does not set a balance of its own. The fake reads this field
  // when a request comes in, so a test may change it at any time before that.
  Answer statsAnswer = status(200, statsBody(850));
  // The statistics request carries no first name, and that is how it is told from the queries. It
  // therefore shows up as "" in the lists of started names below.
  FakeExchanges exchanges{
      [this](const std::string& name, int) { return name.empty() ? statsAnswer : answered(name); }};
  std::optional<Failure> openFailure;
  std::optional<std::chrono::milliseconds> interruptAfter;  // on the fake clock
  int opens = 0;
  std::string standardOutput;
  FakeAnswerStore store;
  std::optional<std::string> storeRefusal;
  std::optional<std::string> storeOpenedAt;
  // Two levels: the outer one is empty until a run asks for the store, the inner one is empty when
  // the run gave no cutoff.
  std::optional<std::optional<WallClock::time_point>> storeCutoff;
  std::vector<std::string> warnings;

  // The names of the files in the directory, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // The order in which a directory is listed is not specified, so the names are sorted before
    // they are compared. A leftover working file of a run would show up in this list.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TemporaryDirectory dir_{"nomira-command-test"};
};

TEST_F(CommandRun, TooFewCreditsLeaveTheOutputAsItWasAndSendNoQuery) {
  write("in.csv", "first_name\nAnna\nBob\nCy\nAnna\n");
  write("out.csv", "what an earlier run wrote\n");
  // One credit short: Anna, Bob and Cy are 3 distinct requests, the second Anna costs nothing
  // more.
  statsAnswer = status(200, statsBody(2));
  BatchCommand refused = command();
  refused.outputPath = path("out.csv");
  const CommandOutcome outcome = run(refused);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.failure().message,
            "Error: not enough credits: the run needs 3, the account has 2 remaining (use -force "
            "to send anyway)");
  EXPECT_EQ(outcome.failure().status, 1);
  EXPECT_EQ(read("out.csv"), "what an earlier run wrote\n");
  // The single exchange is the reading of the balance; the refusal comes before a query is sent
  // and before the output is touched. Fatal, because the first entry is read next.
  ASSERT_EQ(exchanges.starts.size(), 1u);
  EXPECT_EQ(exchanges.starts[0].method, "GET");
  EXPECT_EQ(exchanges.starts[0].url, kStatsUrl);
  EXPECT_EQ(exchanges.starts[0].apiKey, "key-1");
}

TEST_F(CommandRun, ACountStoppedByAMalformedRowAsksOnlyForTheRowsBeforeIt) {
  // Two credits would not cover Anna, Cy and Dan, but the run stops at Bob's row.
  write("in.csv", "first_name\nAnna\nBob,x\nCy\nDan\n");
  statsAnswer = status(200, statsBody(1));
  const CommandOutcome outcome = run(command());
  ASSERT_TRUE(outcome) << outcome.failure().message;
  // A successful outcome holds either the result of a run or a dry run's report; the pointer is
  // null when it is the other one.
  const BatchOutcome* done = std::get_if<BatchOutcome>(&*outcome);
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->inputProblem,
            "Error: malformed CSV at line 3: the row has 2 fields, the header 1");
  EXPECT_EQ(urls(), (std::vector<std::string>{kStatsUrl, kBase + "/v2/gender"}));
  EXPECT_EQ(standardOutput, kCsvHeader + line("Anna"));
}

TEST_F(CommandRun, DryRunReportsAndStartsOnlyTheStatisticsRequest) {
  write("in.csv", "first_name,id\nAnna,1\nBob,2\nAnna,3\n");
  write("out.csv", "kept\n");
  BatchCommand dry = command();
  dry.dryRun = true;
  dry.outputPath = path("out.csv");
  const CommandOutcome outcome = run(dry);
  ASSERT_TRUE(outcome) << outcome.failure().message;
  const DryRunReport* report = std::get_if<DryRunReport>(&*outcome);
  ASSERT_NE(report, nullptr);
  // The id column makes the two Anna rows differ, yet they are one request, since the id is not
  // part of what is asked.
  EXPECT_EQ(report->line, "3 rows, 2 unique requests: 2 credits needed, 850 credits remaining");
  EXPECT_TRUE(report->enough);
  EXPECT_EQ(urls(), std::vector<std::string>{kStatsUrl});
  EXPECT_EQ(read("out.csv"), "kept\n");
  EXPECT_EQ(standardOutput, "");

  // Nor does it make the file it would write.
  dry.outputPath = path("new.csv");
  ASSERT_TRUE(run(dry));
  EXPECT_EQ(read("new.csv"), std::nullopt);
}

TEST_F(CommandRun, AFailedStatisticsRequestFailsInTheWordsOfTheStatsQuery) {
  struct Case {
    const char* name;
    Answer answer;
    std::string message;
  };
  const Case cases[] = {
      {"status 500", status(500, "body"), "API Error (500): body"},
      {"status 401", status(401, R"({"error":"invalid key"})"),
       R"(API Error (401): {"error":"invalid key"})"},
      {"transport failure",
       {Failure{"Error: cannot reach the service: connection refused"}, 10ms},
       "Error: cannot reach the service: connection refused"},
  };
  write("in.csv", "first_name\nAnna\n");
  write("out.csv", "kept\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    statsAnswer = c.answer;
    // The fixture lives through the whole loop, so without this the list compared below would also
    // hold the earlier cases' requests.
    exchanges.starts.clear();
    BatchCommand counted = command();
    counted.outputPath = path("out.csv");
    const CommandOutcome outcome = run(counted);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.failure().message, c.message);
    EXPECT_EQ(outcome.failure().status, 1);
    // Keeps an ordinary failure apart from an interrupt, which has status 130 in the next test.
    EXPECT_FALSE(outcome.failure().isInterrupt());
    EXPECT_EQ(urls(), std::vector<std::string>{kStatsUrl});
    EXPECT_EQ(read("out.csv"), "kept\n");
  }
}

TEST_F(CommandRun, AnInterruptDuringTheStatisticsRequestStopsWithStatus130) {
  write("in.csv", "first_name\nAnna\n");
  write("out.csv", "kept\n");
  // The answer takes 60 s on the fake clock and the interrupt falls due at 1 s, so it meets the
  // request while it is under way.
  statsAnswer = status(200, statsBody(850), std::nullopt, 60s);
  interruptAfter = 1s;
  BatchCommand counted = command();
  counted.outputPath = path("out.csv");
  const CommandOutcome outcome = run(counted);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.failure().isInterrupt());
  EXPECT_EQ(outcome.failure().status, 130);
  EXPECT_EQ(urls(), std::vector<std::string>{kStatsUrl});
  EXPECT_EQ(read("out.csv"), "kept\n");
  // The runaway flag would have stopped the run as well; that it is not set shows that the planned
  // interrupt did it.
  EXPECT_FALSE(exchanges.runaway);
}

TEST_F(CommandRun, ResumeAsksOnlyTheRowsLeftAndEndsWithEveryRowOnce) {
  write("in.csv", "first_name\nAnna\nBob\nCy\nDan\n");
  write("out.csv", kCsvHeader + line("Anna") + line("Bob"));
  BatchCommand resumed = command();
  resumed.outputPath = path("out.csv");
  resumed.resume = true;
  const CommandOutcome outcome = run(resumed);
  ASSERT_TRUE(outcome) << outcome.failure().message;
  ASSERT_TRUE(std::holds_alternative<BatchOutcome>(*outcome));
  EXPECT_FALSE(std::get<BatchOutcome>(*outcome).anyFailed);
  // The balance first, then the rows for which the file has no line. Anna and Bob are taken from
  // the file and not paid for again.
  EXPECT_EQ(exchanges.startedNames(), (std::vector<std::string>{"", "Cy", "Dan"}));
  EXPECT_EQ(read("out.csv"), kCsvHeader + line("Anna") + line("Bob") + line("Cy") + line("Dan"));
  EXPECT_EQ(standardOutput, "");
}

// Writing results over the input would destroy it, so this is settled before the exchanges are
// even opened.
TEST_F(CommandRun, AnOutputThatIsTheInputIsRefusedBeforeAnyRequest) {
  const std::string input = "first_name\nAnna\n";
  fs::create_directory(fs::path(path("sub")));
  struct Case {
    const char* name;
    std::string output;
  };
  const Case cases[] = {
      {"the same name", path("in.csv")},
      {"another name for it", (fs::path(path("sub")) / ".." / "in.csv").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("in.csv", input);
    BatchCommand onItself = command();
    onItself.outputPath = c.output;
    const CommandOutcome outcome = run(onItself);
    ASSERT_FALSE(outcome);
    // The message quotes the path as the user gave it, not in a resolved form.
    EXPECT_EQ(outcome.failure().message,
              "Error: the output file " + quotePath(c.output) + " is the input file");
    EXPECT_EQ(outcome.failure().status, 1);
    EXPECT_EQ(opens, 0);
    EXPECT_TRUE(exchanges.starts.empty());
    EXPECT_EQ(read("in.csv"), input);
  }
}

TEST_F(CommandRun, ExchangesThatCannotOpenGiveTheirFailureAndWriteNothing) {
  write("in.csv", "first_name\nAnna\n");
  write("out.csv", "kept\n");
  openFailure = Failure{"Error: the HTTP client could not start"};
  struct Case {
    const char* name;
    std::string output;
  };
  const Case cases[] = {{"standard output", ""}, {"an -o file", path("out.csv")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchCommand unopened = command();
    unopened.outputPath = c.output;
    const CommandOutcome outcome = run(unopened);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.failure().message, "Error: the HTTP client could not start");
    EXPECT_EQ(outcome.failure().status, 1);
    EXPECT_EQ(standardOutput, "");
    // Checked in both cases: a run that cannot open its exchanges leaves an existing file alone,
    // even when that file is its own output.
    EXPECT_EQ(read("out.csv"), "kept\n");
  }
  // One attempt for each of the two cases, with no second try after a failure.
  EXPECT_EQ(opens, 2);
  EXPECT_TRUE(exchanges.starts.empty());
}

}  // namespace

TEST_F(CommandRun, AnInterruptWhileCountingSendsNothingAndLeavesTheOutputAsItWas) {
  std::string input = "first_name\n";
  // Ten thousand different names, N0 to N9999, make the count long. A short input might be counted
  // to its end before the run looks for an interrupt.
  for (int k = 0; k < 10000; ++k) input += "N" + std::to_string(k) + "\n";
  interruptAfter = 0ms;
  struct Case {
    const char* name;
    bool force;
    bool resume;
    std::optional<std::string> existing;
  };
  // Forced runs are here because they skip the credit check: they too must stop while counting,
  // before the output is made or changed. The resumed case already holds one finished row, which
  // has to survive.
  const Case cases[] = {
      {"an existing file", false, false, "kept\n"},
      {"an existing file, forced", true, false, "kept\n"},
      {"resumed, forced", true, true, kCsvHeader + line("N0")},
      {"no file yet", false, false, std::nullopt},
      {"no file yet, forced", true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("in.csv", input);
    // Takes away what the case before left; removing a file that is not there is no error.
    std::filesystem::remove(path("out.csv"));
    if (c.existing) write("out.csv", *c.existing);
    BatchCommand counted = command();
    counted.outputPath = path("out.csv");
    counted.force = c.force;
    counted.resume = c.resume;
    const CommandOutcome outcome = run(counted);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.failure().isInterrupt());
    EXPECT_EQ(outcome.failure().status, 130);
    EXPECT_TRUE(exchanges.starts.empty());
    // Compares presence as well as content: where no file existed, none may be left behind.
    EXPECT_EQ(read("out.csv"), c.existing);
  }
}

// The run has to know whether it made the output file itself. It cannot go by the file being
// empty, because the second case has a file of the user's that was empty before the run and has to
// stay.
TEST_F(CommandRun, ARunEndedBeforeItStartsRemovesOnlyTheFileItMade) {
  write("in.csv", "first_name\nAnna\nBob\nCy\n");
  struct Case {
    const char* name;
    Answer stats;
    std::optional<std::string> existing;
  };
  // A balance of 2 is one short for Anna, Bob and Cy; the status 500 ends the run at the same
  // point for another reason.
  const Case cases[] = {
      {"too few credits, no file yet", status(200, statsBody(2)), std::nullopt},
      {"too few credits, the user's file", status(200, statsBody(2)), ""},
      {"statistics failed, no file yet", status(500, "body"), std::nullopt},
      {"statistics failed, the user's file", status(500, "body"), "kept\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path("out.csv"));
    if (c.existing) write("out.csv", *c.existing);
    statsAnswer = c.stats;
    BatchCommand refused = command();
    refused.outputPath = path("out.csv");
    ASSERT_FALSE(run(refused));
    EXPECT_EQ(read("out.csv"), c.existing);
  }
}

TEST_F(CommandRun, ResumeRefusesAFileWhoseRowsAreNotThisInputsRows) {
  // The end of a JSON line from its answer onward, with the brace that closes the line's object.
  // The two kinds differ in their keys: just the origin answer has country_of_origin.
  const std::string gender = R"("answer":{"name":"x","gender":"female","probability":0.5}})";
  const std::string origin =
      R"("answer":{"gender":"female","probability":0.5,"country_of_origin":[]}})";
  struct Case {
    const char* name;
    std::string input;
    const ResultFormat* format;
    QueryKind query;
    std::string output;
    std::string message;  // after "Error: cannot resume: "
  };
  const std::string head = "first_name,note,gender,probability,error\n";
  // Cells are compared as read, not as written: "Anna" in quotes matches Anna, so the second case
  // fails at its row 2, where Bo is not Bob. Letter case counts, as b and B in the first case
  // show. JSON lines also carry their column names and kind of answer, so a change of either is
  // reported before any cells. The last case shows that an error line is held to the input just as
  // an answered one is.
  const Case cases[] = {
      {"csv: other cells in a later row", "first_name,note\nAnna,a\nBob,b\nCy,c\n", &csvResults(),
       QueryKind::Gender, head + "Anna,a,female,0.5,\nBob,B,male,0.5,\n",
       "row 2 of the output file is not row 2 of the input"},
      {"csv: quoting may differ, the cells may not", "first_name,note\nAnna,a\nBob,b\n",
       &csvResults(), QueryKind::Gender, head + "\"Anna\",\"a\",female,0.5,\nBo,b,male,0.5,\n",
       "row 2 of the output file is not row 2 of the input"},
      {"jsonl: gender answers, an origin run", "first_name,note\nAnna,a\n", &jsonlResults(),
       QueryKind::Origin, R"({"row":1,"first_name":"Anna","note":"a",)" + gender + "\n",
       "row 1 of the output file holds gender answers, this run asks for origin"},
      {"jsonl: origin answers, a gender run", "first_name,note\nAnna,a\n", &jsonlResults(),
       QueryKind::Gender, R"({"row":1,"first_name":"Anna","note":"a",)" + origin + "\n",
       "row 1 of the output file holds origin answers, this run asks for gender"},
      {"jsonl: other columns", "first_name,other\nAnna,a\n", &jsonlResults(), QueryKind::Gender,
       R"({"row":1,"first_name":"Anna","note":"a",)" + gender + "\n",
       "row 1 of the output file holds other columns than the input's"},
      {"jsonl: more columns", "first_name\nAnna\n", &jsonlResults(), QueryKind::Gender,
       R"({"row":1,"first_name":"Anna","note":"a",)" + gender + "\n",
       "row 1 of the output file holds other columns than the input's"},
      {"jsonl: other cells", "first_name,note\nAnna,a\nBob,b\n", &jsonlResults(), QueryKind::Gender,
       R"({"row":1,"first_name":"Anna","note":"a",)" + gender + "\n" +
           R"({"row":2,"first_name":"Bob","note":"c","error":"x"})" + "\n",
       "row 2 of the output file is not row 2 of the input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("in.csv", c.input);
    write("out", c.output);
    exchanges.starts.clear();
    BatchCommand resumed = command();
    resumed.outputPath = path("out");
    resumed.resume = true;
    resumed.format = c.format;
    resumed.query = c.query;
    const CommandOutcome outcome = run(resumed);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.failure().message, "Error: cannot resume: " + c.message);
    EXPECT_EQ(outcome.failure().status, 1);
    // The file is compared with the input before the balance is asked for, so a refusal costs no
    // request.
    EXPECT_TRUE(exchanges.starts.empty());
    EXPECT_EQ(read("out"), c.output);
  }
}

TEST_F(CommandRun, ResumeKeepsJsonLinesOfThisInputWhateverTheirCells) {
  // Cells that JSON escapes, a padded row and a row without a name (an error
  // line) are all this input's rows as the run wrote them.
  const std::string head = "first_name,note\n";
  // In the file this reads as three records: a name made of A, a quote, n and a backslash, with a
  // note that runs over two lines; Bob without his second cell; and a row with a note but no name.
  const std::string done = R"("A""n\","x)"
                           "\n"
                           R"(y")"
                           "\nBob\n,z\n";
  write("in.csv", head + done);
  BatchCommand first = command();
  first.outputPath = path("out");
  first.format = &jsonlResults();
  // The lines to resume from are written by the run itself, so the test covers both directions:
  // what the format writes has to be recognised when read back.
  ASSERT_TRUE(run(first));
  const std::optional<std::string> written = read("out");
  ASSERT_TRUE(written);
  // The input grows by one row, the sole one left to ask; the rows before it must be exactly those
  // of the first run.
  write("in.csv", head + done + "Cy,c\n");
  exchanges.starts.clear();
  BatchCommand resumed = first;
  resumed.resume = true;
  const CommandOutcome outcome = run(resumed);
  ASSERT_TRUE(outcome) << outcome.failure().message;
  EXPECT_EQ(exchanges.startedNames(), (std::vector<std::string>{"", "Cy"}));
  EXPECT_EQ(read("out")->substr(0, written->size()), *written);
  // One line for each of the three rows: the line break inside the first note is escaped in JSON
  // and does not split its line.
  EXPECT_EQ(std::count(written->begin(), written->end(), '\n'), 3);
}

namespace {

// The same moment that the fixture's date callback gives. The cutoffs expected below are worked
// out from it, so the two must be changed together.
const WallClock::time_point kToday = WallClock::time_point{} + std::chrono::seconds(1797364800);

TEST_F(CommandRun, AStoreThatAnswersEverythingNeedsNoRequestAtAll) {
  write("in.csv", "first_name\nAnna\nBob\nAnna\n");
  store.held = {{payloadOf("Anna"), R"({"gender":"for Anna","probability":0.5})"},
                {payloadOf("Bob"), R"({"gender":"for Bob","probability":0.5})"}};
  BatchCommand cached = command();
  // Handed on to the openStore callback as it stands; no such file is made, because the fake store
  // answers in its place.
  cached.cachePath = "answers.db";
  cached.maxAge = std::chrono::hours(24);
  const CommandOutcome outcome = run(cached);
  ASSERT_TRUE(outcome) << outcome.failure().message;
  EXPECT_EQ(standardOutput, kCsvHeader + line("Anna") + line("Bob") + line("Anna"));
  // Not even the credits are read.
  EXPECT_TRUE(exchanges.starts.empty());
  EXPECT_EQ(storeOpenedAt, "answers.db");
  // The maximum age is counted back from the run's date: 24 hours allowed gives a cutoff one day
  // before kToday.
  EXPECT_EQ(storeCutoff, std::optional<WallClock::time_point>(kToday - std::chrono::hours(24)));
  const BatchOutcome& batch = std::get<BatchOutcome>(*outcome);
  // Counts rows, not requests: two held answers serve three rows, since Anna comes twice.
  EXPECT_EQ(batch.counters.rowsFromStore, 3u);
}

TEST_F(CommandRun, AKeptBodyThatNoLongerReadsIsCountedAsUnanswered) {
  // Bob's kept body is no answer: the run asks it again, so the count and
  // the credit check must pay for it.
  write("in.csv", "first_name\nAnna\nBob\n");
  store.held = {{payloadOf("Anna"), R"({"gender":"for Anna","probability":0.5})"},
                {payloadOf("Bob"), "<html>"}};
  BatchCommand dry = command();
  dry.cachePath = "answers.db";
  dry.dryRun = true;
  const CommandOutcome outcome = run(dry);
  ASSERT_TRUE(outcome) << outcome.failure().message;
  const DryRunReport* report = std::get_if<DryRunReport>(&*outcome);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->line,
            "2 rows, 2 unique requests, 1 answered from the store: 1 credit needed, 850 credits "
            "remaining");
}

TEST_F(CommandRun, RefreshReusesNothingAndKeepsWhatItAsks) {
  write("in.csv", "first_name\nAnna\n");
  // If this answer were reused, its gender "old" would show in the output instead of "for Anna".
  store.held = {{payloadOf("Anna"), R"({"gender":"old","probability":0.5})"}};
  BatchCommand cached = command();
  cached.cachePath = "answers.db";
  cached.refresh = true;
  const CommandOutcome outcome = run(cached);
  ASSERT_TRUE(outcome) << outcome.failure().message;
  ASSERT_TRUE(storeCutoff);
  // Nothing from before the run, what the run fetches from its next second.
  EXPECT_EQ(*storeCutoff, kToday + std::chrono::seconds(1));
  EXPECT_EQ(standardOutput, kCsvHeader + line("Anna"));
  // Refreshing bypasses held answers but still keeps the fetched one, under the same payload, for
  // later runs.
  ASSERT_EQ(store.puts.size(), 1u);
  EXPECT_EQ(store.puts[0].answer.payload, payloadOf("Anna"));
  EXPECT_EQ(store.puts[0].answer.body, R"({"gender":"for Anna","probability":0.5})");
}

TEST_F(CommandRun, AnUnusableStoreStopsTheRunBeforeAnyRequest) {
  write("in.csv", "first_name\nAnna\n");
  struct Case {
    const char* name;
    bool refused, failsWhenRead;
  } const cases[] = {{"refused when opened", true, false}, {"fails when read", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fields last from case to case; without the reset the second case would be refused on
    // opening and its failing lookup not reached.
    storeRefusal.reset();
    if (c.refused) storeRefusal = "it is not a SQLite database";
    store.findsFail = c.failsWhenRead;
    BatchCommand cached = command();
    cached.cachePath = "answers.db";
    cached.outputPath = path("out.csv");
    const CommandOutcome outcome = run(cached);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.failure().message,
              c.refused ? R"(Error: cannot use the answer store "answers.db": it is not a SQLite )"
                          "database"
                        : R"(Error: cannot use the answer store "answers.db": the file is )"
                          "damaged");
    EXPECT_EQ(outcome.failure().status, 1);
    EXPECT_EQ(opens, 0);
    EXPECT_TRUE(exchanges.starts.empty());
    // Nothing was there before, so no output file may be left either.
    EXPECT_FALSE(read("out.csv"));
  }
}

// The line of a name whose request failed: no gender, no probability and the reason in the error
// cell. A filled error cell is what marks a row for -retry-failed.
std::string failedLine(const std::string& name) {
  return name + ",,,API Error (500): down\n";
}

// Takes the command by value, so the caller's stays as it was. Resuming is set too because
// retrying builds on it: the command line refuses -retry-failed without -resume.
BatchCommand retryOf(BatchCommand command, const std::string& output) {
  command.outputPath = output;
  command.resume = true;
  command.retryFailed = true;
  return command;
}

TEST_F(CommandRun, RetryAsksTheFailedRowsAndThoseNeverReachedThenReplacesTheFile) {
  write("in.csv", "first_name\nAnna\nBob\nCy\nDan\n");
  // Anna's row as another writer left it: copied, not written anew.
  const std::string anna = "Anna,for Anna,0.50,\r\n";
  // Four states in one file: Anna and Cy answered, Bob failed, and "Da" as the start of a line
  // that was cut off. The fragment has no line end, so it does not count as a row and Dan is asked
  // afresh.
  write("out.csv", kCsvHeader + anna + failedLine("Bob") + line("Cy") + "Da");
  const CommandOutcome outcome = run(retryOf(command(), path("out.csv")));
  ASSERT_TRUE(outcome) << outcome.failure().message;
  const BatchOutcome& batch = std::get<BatchOutcome>(*outcome);
  EXPECT_EQ(exchanges.startedNames(), (std::vector<std::string>{"", "Bob", "Dan"}));
  EXPECT_EQ(read("out.csv"), kCsvHeader + anna + line("Bob") + line("Cy") + line("Dan"));
  ASSERT_TRUE(batch.retried);
  // Just Bob had failed before. Dan was asked as well, but as a row not reached earlier, and is
  // not part of these figures.
  EXPECT_EQ(batch.retried->asked, 1u);
  EXPECT_EQ(batch.retried->answered, 1u);
  EXPECT_FALSE(batch.outputLeft);
  // The finished file has taken the old one's place, with no working file left beside it.
  EXPECT_EQ(files(), (std::vector<std::string>{"in.csv", "out.csv"}));
}

TEST_F(CommandRun, ARetryDryRunCountsOnlyTheRowsToAsk) {
  write("in.csv", "first_name\nAnna\nBob\nCy\nBob\nDan\n");
  // Covers three of the five input rows, one of them failed. Left to ask are that Bob, the second
  // Bob and Dan: 3 rows, 1 failed before, 2 distinct requests.
  const std::string kept = kCsvHeader + line("Anna") + failedLine("Bob") + line("Cy");
  write("out.csv", kept);
  BatchCommand dry = retryOf(command(), path("out.csv"));
  dry.dryRun = true;
  const CommandOutcome outcome = run(dry);
  ASSERT_TRUE(outcome) << outcome.failure().message;
  const DryRunReport* report = std::get_if<DryRunReport>(&*outcome);
  ASSERT_NE(report, nullptr);
  // Bob twice (once failed, once never reached) is one request.
  EXPECT_EQ(report->line,
            "3 rows to ask (1 failed before), 2 unique requests: 2 credits needed, 850 credits "
            "remaining");
  EXPECT_EQ(read("out.csv"), kept);
}

TEST_F(CommandRun, ARetryInterruptedBeforeItsFirstRowLeavesTheFileAsItWasAndNoNewFile) {
  write("in.csv", "first_name\nAnna\nBob\nCy\n");
  const std::string kept = kCsvHeader + failedLine("Anna") + failedLine("Bob") + line("Cy");
  write("out.csv", kept);
  interruptAfter = std::chrono::milliseconds(10);  // as the statistics answer arrives
  const CommandOutcome outcome = run(retryOf(command(), path("out.csv")));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.failure().status, 130);
  // The balance was read, but no query followed. Bob and Anna keep their failed lines, as an
  // unfinished retry must not replace the file.
  EXPECT_EQ(exchanges.startedNames(), std::vector<std::string>{""});
  EXPECT_EQ(read("out.csv"), kept);
  EXPECT_EQ(files(), (std::vector<std::string>{"in.csv", "out.csv"}));
}

TEST_F(CommandRun, AStoreOnlyReadIsSaidOnceBeforeARunAndNotForADryRun) {
  write("in.csv", "first_name\nAnna\nBob\n");
  store.readsOnly = true;
  store.held = {{payloadOf("Anna"), R"({"gender":"for Anna","probability":0.5})"}};
  BatchCommand cached = command();
  cached.cachePath = "answers.db";
  BatchCommand dry = cached;
  // The dry run comes first because warnings add up: the list has to be empty after it and hold
  // exactly one after the real run.
  dry.dryRun = true;
  ASSERT_TRUE(run(dry));
  EXPECT_TRUE(warnings.empty());
  const CommandOutcome outcome = run(cached);
  ASSERT_TRUE(outcome) << outcome.failure().message;
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          R"(Warning: the answer store "answers.db" is read-only: answers it )"
                          "holds are used, new answers are not kept"}));
  // A store that cannot be written to still serves: Anna comes from it, Bob is fetched, and both
  // lines look alike.
  EXPECT_EQ(standardOutput, kCsvHeader + line("Anna") + line("Bob"));
}

}  // namespace
