#include "batch/resume.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Cells = std::vector<std::string>;
// The plan, or the refusal's message.
using PlanOrRefusal = std::variant<ResumePlan, std::string>;

PlanOrRefusal planOf(Expected<ResumePlan> scanned) {
  if (scanned) return *scanned;
  EXPECT_EQ(scanned.failure().status, 1);
  return scanned.failure().message;
}

const Cells kHeader = {"first_name", "note", "gender", "probability", "error"};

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

void expectEveryChunking(BatchFormat format, const std::vector<ResumeCase>& cases) {
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t chunk = 1; chunk <= c.file.size() + 1; ++chunk) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      EXPECT_EQ(scan(format, c.file, chunk), c.outcome);
    }
  }
}

constexpr std::string_view kCsvHead = "first_name,note,gender,probability,error\n";

TEST(ResumeScanner, CsvKeepsWholeRowsUnderTheSameHeader) {
  const std::string head(kCsvHead);
  const std::string row1 = "Anna,,female,0.98,\n";
  const std::string row2 = "Bo,\"multi\nline, \"\"quoted\"\"\",male,0.9,\n";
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

TEST(ResumeScanner, JsonLinesCountsWholeLinesOfConsecutiveRows) {
  const std::string row1 = "{\"row\":1,\"first_name\":\"Anna\",\"answer\":{\"gender\":\"f\"}}\n";
  const std::string row2 = "{\"row\":2,\"first_name\":\"Bo\",\"error\":\"API Error (500): x\"}\n";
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

}  // namespace
