/*
 * Rebuilds output files as strings and checks what a resumed batch may keep of them. The first
 * half feeds a file to a ResumeScanner in pieces and compares finish() with a plan (bytes to keep,
 * rows in them, a flag) or a refusal message. The second half drives a KeptRowChecker the way a
 * reader would: ask about an input row, feed more of the file when the answer is neither a match
 * nor a refusal, and ask again. Both repeat their cases at many chunk sizes, because the result
 * must not depend on where a read happens to end.
 */
#include "batch/resume.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Cells = std::vector<std::string>;
// The plan, or the refusal's message.
using PlanOrRefusal = std::variant<ResumePlan, std::string>;

// Folds both results into one comparable value, so a case table can hold plans and messages side
// by side. The status check is non-fatal: a wrong status is reported and the message is still
// compared.
PlanOrRefusal planOf(Expected<ResumePlan> scanned) {
  if (scanned) return *scanned;
  EXPECT_EQ(scanned.failure().status, 1);
  return scanned.failure().message;
}

const Cells kHeader = {"first_name", "note", "gender", "probability", "error"};

// Feeds without looking at the scanner in between, so a refusal found early has to survive later
// feeds until finish(). An empty file is never fed at all. `chunkSize` must be at least 1, or the
// loop would not advance; substr shortens the last piece.
PlanOrRefusal scan(BatchFormat format, std::string_view file, size_t chunkSize) {
  ResumeScanner scanner(format, kHeader);
  for (size_t pos = 0; pos < file.size(); pos += chunkSize) {
    scanner.feed(file.substr(pos, chunkSize));
  }
  return planOf(scanner.finish());
}

struct ResumeCase {
  std::string_view name;
  std::string file;
  PlanOrRefusal outcome;
};

// Small chunks split quotes, CRLF pairs and row numbers between two feeds, which is where a
// scanner that loses state would give another plan.
void expectEveryChunking(BatchFormat format, const std::vector<ResumeCase>& cases) {
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra 1 matters for the empty file: its size is 0, so the bound becomes 1 and the case
    // still runs once.
    for (size_t chunk = 1; chunk <= c.file.size() + 1; ++chunk) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      EXPECT_EQ(scan(format, c.file, chunk), c.outcome);
    }
  }
}

// 41 bytes with its newline, and the same columns as kHeader. The byte counts expected below build
// on that length.
constexpr std::string_view kCsvHead = "first_name,note,gender,probability,error\n";

TEST(ResumeScanner, CsvKeepsWholeRowsUnderTheSameHeader) {
  const std::string head(kCsvHead);
  const std::string row1 = "Anna,,female,0.98,\n";
  // One record over two physical lines, with a comma and doubled quotes inside the quoted field.
  // Counting newlines would see two rows here.
  const std::string row2 = "Bo,\"multi\nline, \"\"quoted\"\"\",male,0.9,\n";
  // The flag is true while the file has no whole header, and then nothing is kept. Otherwise the
  // kept size ends after the last complete record: 41 bytes of header and 19 of row1 give 60,
  // whatever torn text follows. In the last case the header is 46 bytes, from 41 plus four quotes
  // and a carriage return; it matches because fields are compared after unquoting.
  const std::vector<ResumeCase> cases = {
      {"empty file", "", ResumePlan{0, 0, true}},
      {"torn header", "first_name,no", ResumePlan{0, 0, true}},
      {"header only", head, ResumePlan{head.size(), 0, false}},
      {"whole rows", head + row1 + row2, ResumePlan{(head + row1 + row2).size(), 2, false}},
      {"a torn last row is cut", head + row1 + "Bo,x,ma",
       ResumePlan{(head + row1).size(), 1, false}},
      {"a row torn inside its quotes is cut", head + row1 + "Bo,\"multi\nli",
       ResumePlan{(head + row1).size(), 1, false}},
      {"quoting may differ", "\"first_name\",note,gender,\"probability\",error\r\n" + row1,
       ResumePlan{46 + row1.size(), 1, false}},
  };
  expectEveryChunking(BatchFormat::Csv, cases);
}

TEST(ResumeScanner, CsvRefusesAnotherRunsFile) {
  const std::string head(kCsvHead);
  const std::vector<ResumeCase> cases = {
      {"other columns", "first_name,gender,probability,error\nAnna,f,1,\n",
       "Error: cannot resume: the output file's header is not the one this run writes"},
      {"other letter case", "First_Name,note,gender,probability,error\n",
       "Error: cannot resume: the output file's header is not the one this run writes"},
      {"origin columns", "first_name,note,gender,probability,country_of_origin,error\n",
       "Error: cannot resume: the output file's header is not the one this run writes"},
      {"a row of another width", head + "Anna,,f,1,\nBo,,m,1\n",
       "Error: cannot resume: line 3 of the output file has 4 fields, its header 5"},
      {"malformed", head + "Anna,x\"y\",f,1,\nBo,,m,1,\n",
       "Error: cannot resume: malformed CSV in the output file at line 2: quote inside an "
       "unquoted field"},
  };
  expectEveryChunking(BatchFormat::Csv, cases);
}

// JSON Lines has no header, so the flag stays false even for an empty file. Line n has to be row
// n, which catches gaps, repeats and files of another kind.
TEST(ResumeScanner, JsonLinesCountsWholeLinesOfConsecutiveRows) {
  const std::string row1 = "{\"row\":1,\"first_name\":\"Anna\",\"answer\":{\"gender\":\"f\"}}\n";
  const std::string row2 = "{\"row\":2,\"first_name\":\"Bo\",\"error\":\"API Error (500): x\"}\n";
  // The row number must be read to its end: `{"row":10` begins with the same characters as row 1
  // and is still refused. A torn line is cut without a refusal, even as the first one.
  const std::vector<ResumeCase> cases = {
      {"empty file", "", ResumePlan{0, 0, false}},
      {"whole lines", row1 + row2, ResumePlan{(row1 + row2).size(), 2, false}},
      {"a torn last line is cut", row1 + "{\"row\":2,\"first", ResumePlan{row1.size(), 1, false}},
      {"a torn first line", "{\"ro", ResumePlan{0, 0, false}},
      {"rows out of sequence", row2,
       "Error: cannot resume: line 1 of the output file is not row 1 of a batch"},
      {"row 1 twice", row1 + row1,
       "Error: cannot resume: line 2 of the output file is not row 2 of a batch"},
      {"row 10 is not row 1", "{\"row\":10,\"x\":\"\"}\n",
       "Error: cannot resume: line 1 of the output file is not row 1 of a batch"},
      {"a CSV file", std::string(kCsvHead),
       "Error: cannot resume: line 1 of the output file is not row 1 of a batch"},
  };
  expectEveryChunking(BatchFormat::Jsonl, cases);
}

// A short torn record is cut, but one that never closes has to hit a limit. The open quote is
// followed by 65 blocks of 1 MiB, so no record ends and the plan turns into a refusal.
TEST(ResumeScanner, AnEndlessTornRecordIsRefusedNotHeld) {
  ResumeScanner scanner(BatchFormat::Csv, kHeader);
  scanner.feed(kCsvHead);
  scanner.feed("\"never closed");
  const std::string block(1 << 20, 'x');
  for (int k = 0; k < 65; ++k) scanner.feed(block);
  EXPECT_EQ(planOf(scanner.finish()),
            PlanOrRefusal("Error: cannot resume: the output file ends in a record "
                          "longer than any this program writes"));
}

// Checks the kept rows, fed in chunks of `chunkSize`, against `inputRows`:
// the number of rows matched, then the refusal if any.
std::pair<size_t, std::string> checkKept(BatchFormat format, QueryKind query, std::string_view file,
                                         const std::vector<Cells>& inputRows, size_t chunkSize) {
  // The checker is given the input's columns alone; the answer and error columns in the file are
  // not cells to compare with the input.
  KeptRowChecker checker(format, query, Cells{"first_name", "note"});
  size_t fed = 0;
  size_t matched = 0;
  for (const Cells& cells : inputRows) {
    for (;;) {
      // Rows are numbered from 1. The same row is asked about again after each feed, and the first
      // call comes before anything was fed.
      const KeptRowChecker::Step step = checker.check(matched + 1, cells);
      if (step == KeptRowChecker::Step::Matched) break;
      if (step == KeptRowChecker::Step::Refused) return {matched, checker.refusal()};
      // `fed` can pass the end after a short last chunk, hence >=. The test also guards substr,
      // which throws when its start lies beyond the string. The text lacks the usual prefix, so it
      // cannot equal an expected refusal.
      if (fed >= file.size()) return {matched, "ran out of the file"};
      checker.feed(file.substr(fed, chunkSize));
      fed += chunkSize;
    }
    ++matched;
  }
  return {matched, ""};
}

TEST(KeptRowChecker, KeepsOnlyTheRowsOfThisInputAndQuery) {
  // The cells hold a comma, quotes and a newline, so they match only if CSV quoting and JSON
  // escapes are undone before comparing.
  const std::vector<Cells> input = {{"Anna", "a,\"b\""}, {"Bo", "x\ny"}};
  // The two answers are made to mislead a plain text search: the gender answer has
  // country_of_origin as a value, and the origin answer has a blank between that member's name and
  // its colon. Both strings also close the row object that json1 and json2 leave open.
  const std::string genderAnswer = R"("answer":{"name":"country_of_origin","gender":"f"}})";
  const std::string originAnswer = R"("answer":{"gender":"f","country_of_origin" :[]}})";
  const std::string json1 = R"({"row":1,"first_name":"Anna","note":"a,\"b\"",)";
  const std::string json2 = R"({"row":2,"first_name":"Bo","note":"x\ny",)";
  struct Case {
    std::string_view name;
    BatchFormat format;
    QueryKind query;
    std::string file;
    size_t matched;
    std::string refusal;  // after "Error: cannot resume: "
  };
  const std::string csvHead = "first_name,note,gender,probability,error\n";
  // `matched` counts the rows accepted before the refusal, so a wrong row 2 gives 1. A row with an
  // error in place of an answer fits the query and is kept. In the last case one trailing blank in
  // the note is enough to make it another row.
  const Case cases[] = {
      {"csv rows of this input", BatchFormat::Csv, QueryKind::Gender,
       csvHead + "Anna,\"a,\"\"b\"\"\",f,1,\n\"Bo\",\"x\ny\",,,API Error (500): x\n", 2, ""},
      {"csv: another row 2", BatchFormat::Csv, QueryKind::Gender,
       csvHead + "Anna,\"a,\"\"b\"\"\",f,1,\nBo,x,f,1,\n", 1,
       "row 2 of the output file is not row 2 of the input"},
      {"csv: another row 1", BatchFormat::Csv, QueryKind::Gender, csvHead + "Ann,x,f,1,\n", 0,
       "row 1 of the output file is not row 1 of the input"},
      {"jsonl: gender answers and errors to a gender run", BatchFormat::Jsonl, QueryKind::Gender,
       json1 + genderAnswer + "\n" + json2 + R"("error":"API Error (500): x"})" + "\n", 2, ""},
      {"jsonl: origin answers to an origin run", BatchFormat::Jsonl, QueryKind::Origin,
       json1 + originAnswer + "\n" + json2 + originAnswer + "\n", 2, ""},
      {"jsonl: origin answers to a gender run", BatchFormat::Jsonl, QueryKind::Gender,
       json1 + originAnswer + "\n", 0,
       "row 1 of the output file holds origin answers, this run asks for gender"},
      {"jsonl: a name that is a member's, to an origin run", BatchFormat::Jsonl, QueryKind::Origin,
       json1 + genderAnswer + "\n", 0,
       "row 1 of the output file holds gender answers, this run asks for origin"},
      {"jsonl: another member name", BatchFormat::Jsonl, QueryKind::Gender,
       R"({"row":1,"first_name":"Anna","notes":"a,\"b\"",)" + genderAnswer + "\n", 0,
       "row 1 of the output file holds other columns than the input's"},
      {"jsonl: a member more", BatchFormat::Jsonl, QueryKind::Gender,
       json1 + R"("id":"1",)" + genderAnswer + "\n", 0,
       "row 1 of the output file holds other columns than the input's"},
      {"jsonl: another cell", BatchFormat::Jsonl, QueryKind::Gender,
       json1 + genderAnswer + "\n" + R"({"row":2,"first_name":"Bo","note":"x\ny ",)" +
           genderAnswer + "\n",
       1, "row 2 of the output file is not row 2 of the input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t chunk = 1; chunk <= c.file.size(); ++chunk) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      const auto [matched, refusal] = checkKept(c.format, c.query, c.file, input, chunk);
      EXPECT_EQ(matched, c.matched);
      EXPECT_EQ(refusal, c.refusal.empty() ? "" : "Error: cannot resume: " + c.refusal);
    }
  }
}

}  // namespace
