#include "core/result_format.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/csv_results.hpp"
#include "core/jsonl_results.hpp"

namespace {

TEST(ResultFormat, ReadsLabels) {
  struct Case {
    std::string cell;
    Label label;
  };
  const Case cases[] = {
      {"female", Label::Female}, {"FEMALE", Label::Female}, {" Female\t", Label::Female},
      {"male", Label::Male},     {"Male\r\n", Label::Male}, {"", Label::None},
      {"  ", Label::None},       {"x", Label::Other},       {"nonbinary", Label::Other},
      {"f", Label::Other},       {"males", Label::Other},   {"fe male", Label::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(labelOf(c.cell), c.label) << c.cell;
}

TEST(ResultFormat, ResultColumnsEndInTheError) {
  EXPECT_EQ(std::vector<std::string_view>(resultColumnNames(QueryKind::Gender).begin(),
                                          resultColumnNames(QueryKind::Gender).end()),
            (std::vector<std::string_view>{"gender", "probability", "error"}));
  EXPECT_EQ(std::vector<std::string_view>(resultColumnNames(QueryKind::Origin).begin(),
                                          resultColumnNames(QueryKind::Origin).end()),
            (std::vector<std::string_view>{"gender", "probability", "country_of_origin", "error"}));
}

// The records a splitter gives for `file` fed in chunks of `chunkSize`.
std::vector<std::string> split(const ResultFormat& format, std::string_view file,
                               size_t chunkSize) {
  const std::unique_ptr<KeptRowSplitter> splitter = format.keptRowSplitter();
  std::vector<std::string> records;
  for (size_t pos = 0; pos < file.size(); pos += chunkSize) {
    splitter->feed(file.substr(pos, chunkSize));
    while (std::optional<std::string> record = splitter->next()) records.push_back(*record);
  }
  splitter->finish();
  while (std::optional<std::string> record = splitter->next()) records.push_back(*record);
  return records;
}

TEST(KeptRowSplitter, GivesEachRecordAsWrittenInEveryChunking) {
  struct Case {
    std::string_view name;
    const ResultFormat& format;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"csv",
       csvResults(),
       {"\xEF\xBB\xBF"
        "a,b\n",
        "x,y\n", "z,w\n"}},
      {"csv: line breaks, commas and quotes in quotes",
       csvResults(),
       {"a,b\n", "\"x\ny\",\"1,\"\"2\"\"\"\n", "\"\r\n\",z\n"}},
      {"csv: CRLF and a lone CR", csvResults(), {"a,b\r\n", "x,y\r", "z,w\n"}},
      // Empty lines belong to the record before them.
      {"csv: empty lines", csvResults(), {"a,b\n\n", "x,y\r\n\r\n\n", "z,w\n"}},
      {"csv: a last record without a line break", csvResults(), {"a,b\n", "x,y"}},
      {"json lines", jsonlResults(), {"{\"row\":1,\"a\":\"\\\"x\\r\"}\n", "{\"row\":2}\n"}},
      // A quote in JSON is no CSV quote, and CR is no line break there.
      {"json lines: quotes", jsonlResults(), {"{\"a\":\"\\\"\r\"}\n", "{\"b\":1}\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file;
    for (const std::string& record : c.records) file += record;
    for (size_t chunk = 1; chunk <= file.size(); ++chunk) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      EXPECT_EQ(split(c.format, file, chunk), c.records);
    }
  }
}

// Which kept rows -retry-failed asks again: those with an error, and no
// row without one (an answered row, or one with every cell empty).
TEST(KeptRowChecker, SaysWhichRowsFailed) {
  struct Case {
    std::string_view name;
    const ResultFormat& format;
    std::string file;
  };
  const std::vector<std::string> header = {"first_name"};
  const std::vector<std::vector<std::string>> rows = {{"A"}, {"B"}, {""}, {"D"}};
  const std::vector<bool> failed = {false, true, false, true};
  const Case cases[] = {
      {"csv", csvResults(),
       "first_name,gender,probability,error\nA,f,0.5,\nB,,,\"Error: x,\ny\"\n,,,\nD,,,e\n"},
      {"json lines", jsonlResults(),
       "{\"row\":1,\"first_name\":\"A\",\"answer\":{\"error\":1}}\n"
       "{\"row\":2,\"first_name\":\"B\",\"error\":\"x\"}\n"
       "{\"row\":3,\"first_name\":\"\",\"answer\":{}}\n"
       "{\"row\":4,\"first_name\":\"D\",\"error\":\"\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<KeptRowChecker> checker =
        c.format.keptRowChecker({QueryKind::Gender, header});
    checker->feed(c.file);
    for (size_t k = 0; k < rows.size(); ++k) {
      ASSERT_EQ(checker->check(k + 1, rows[k]), KeptRowChecker::Step::Matched)
          << checker->refusal();
      EXPECT_EQ(checker->lastRowFailed(), failed[k]) << "row " << k + 1;
    }
  }
}

}  // namespace
