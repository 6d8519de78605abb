#include "core/jsonl_results.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kept_results.hpp"

namespace {

using kept_results::Cells;
using kept_results::KeptCase;
using kept_results::PlanCase;

TEST(JsonlResults, MemberNamesKeepTheLinesOwnMembersFree) {
  struct Case {
    const char* name;
    Cells header;
    Cells names;
  };
  const Case cases[] = {
      {"plain names", {"first_name", "note"}, {"first_name", "note"}},
      {"row", {"first_name", "row"}, {"first_name", "row_2"}},
      {"answer", {"answer", "first_name"}, {"answer_2", "first_name"}},
      {"error", {"first_name", "error"}, {"first_name", "error_2"}},
      {"taken suffix", {"error", "error_2", "error"}, {"error_2", "error_2_2", "error_3"}},
      {"case kept apart", {"Error", "ROW"}, {"Error", "ROW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jsonMemberNames(c.header), c.names);
  }
}

TEST(JsonlResults, LinesCarryTheRowTheInputAndTheAnswerOrError) {
  const Cells header = {"first_name", "row", "note", "note", "note_2"};
  const Cells names = jsonMemberNames(header);
  EXPECT_EQ(names, (Cells{"first_name", "row_2", "note", "note_2", "note_2_2"}));

  const Cells input = {"Zoë", "7", "<&>", "", "\x01"};
  EXPECT_EQ(jsonResultLine(12, names, input, RowResult{{"f", "", ""}, R"({"gender":"f"})", false}),
            "{\"row\":12,\"first_name\":\"Zoë\",\"row_2\":\"7\",\"note\":\"\\u003c\\u0026\\u003e\","
            "\"note_2\":\"\",\"note_2_2\":\"\\u0001\",\"answer\":{\"gender\":\"f\"}}\n");
  EXPECT_EQ(
      jsonResultLine(1, names, input, RowResult{{"", "", "API Error (404): \"x\""}, "", true}),
      "{\"row\":1,\"first_name\":\"Zoë\",\"row_2\":\"7\",\"note\":\"\\u003c\\u0026\\u003e\","
      "\"note_2\":\"\",\"note_2_2\":\"\\u0001\",\"error\":\"API Error (404): \\\"x\\\"\"}\n");
  EXPECT_EQ(jsonResultLine(3, names, input, RowResult{{"", "", ""}, "null", false}),
            "{\"row\":3,\"first_name\":\"Zoë\",\"row_2\":\"7\",\"note\":\"\\u003c\\u0026\\u003e\","
            "\"note_2\":\"\",\"note_2_2\":\"\\u0001\",\"answer\":null}\n");
}

// A blank row has neither an answer nor an error, and says so; a resumed
// run keeps it as a row written.
TEST(JsonlResults, ABlankRowSaysSoInPlaceOfAnAnswer) {
  const Cells header = {"first_name", "note"};
  RowResult blank{{"", "", ""}, "", false, true};
  const std::string line = jsonResultLine(5, jsonMemberNames(header), Cells{"", ""}, blank);
  EXPECT_EQ(line, R"({"row":5,"first_name":"","note":"","blank":true})"
                  "\n");
  const std::string first = R"({"row":1,"first_name":"","note":"","blank":true})"
                            "\n";
  kept_results::expectEveryChunking(jsonlResults(),
                                    {{"a blank row", first, ResumePlan{first.size(), 1, false}}});
  kept_results::expectKeptInEveryChunking(
      jsonlResults(), {{"", ""}, {"", ""}},
      {{"blank rows", QueryKind::Gender,
        first + R"({"row":2,"first_name":"","note":"","blank":true})" + "\n", 2, ""},
       {"blank but false", QueryKind::Gender,
        R"({"row":1,"first_name":"","note":"","blank":false})"
        "\n",
        0, "row 1 of the output file holds other columns than the input's"}});
}

TEST(JsonlResults, TheWriterHasNoHeaderAndNumbersRowsAsGiven) {
  const Cells header = {"first_name"};
  const std::unique_ptr<ResultWriter> writer =
      jsonlResults().writer({QueryKind::Gender, header, FormulaCells::Defused});
  EXPECT_EQ(writer->header(false), "");
  EXPECT_EQ(writer->header(true), "");
  EXPECT_EQ(writer->line(40, Cells{"=Anna"}, RowResult{{"f", "", ""}, "{}", false}),
            "{\"row\":40,\"first_name\":\"=Anna\",\"answer\":{}}\n");
}

TEST(JsonlResults, AKeptFileCountsWholeLinesOfConsecutiveRows) {
  const std::string row1 = "{\"row\":1,\"first_name\":\"Anna\",\"answer\":{\"gender\":\"f\"}}\n";
  const std::string row2 = "{\"row\":2,\"first_name\":\"Bo\",\"error\":\"API Error (500): x\"}\n";
  const std::vector<PlanCase> cases = {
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
      {"a CSV file", "first_name,note,gender,probability,error\n",
       "Error: cannot resume: line 1 of the output file is not row 1 of a batch"},
  };
  kept_results::expectEveryChunking(jsonlResults(), cases);
}

TEST(JsonlResults, KeptRowsAreTheRowsOfThisInputAndQuery) {
  const std::vector<Cells> input = {{"Anna", "a,\"b\""}, {"Bo", "x\ny"}};
  const std::string genderAnswer = R"("answer":{"name":"country_of_origin","gender":"f"}})";
  const std::string originAnswer = R"("answer":{"gender":"f","country_of_origin" :[]}})";
  const std::string json1 = R"({"row":1,"first_name":"Anna","note":"a,\"b\"",)";
  const std::string json2 = R"({"row":2,"first_name":"Bo","note":"x\ny",)";
  const std::vector<KeptCase> cases = {
      {"gender answers and errors to a gender run", QueryKind::Gender,
       json1 + genderAnswer + "\n" + json2 + R"("error":"API Error (500): x"})" + "\n", 2, ""},
      {"origin answers to an origin run", QueryKind::Origin,
       json1 + originAnswer + "\n" + json2 + originAnswer + "\n", 2, ""},
      {"origin answers to a gender run", QueryKind::Gender, json1 + originAnswer + "\n", 0,
       "row 1 of the output file holds origin answers, this run asks for gender"},
      {"a name that is a member's, to an origin run", QueryKind::Origin,
       json1 + genderAnswer + "\n", 0,
       "row 1 of the output file holds gender answers, this run asks for origin"},
      {"another member name", QueryKind::Gender,
       R"({"row":1,"first_name":"Anna","notes":"a,\"b\"",)" + genderAnswer + "\n", 0,
       "row 1 of the output file holds other columns than the input's"},
      {"a member more", QueryKind::Gender, json1 + R"("id":"1",)" + genderAnswer + "\n", 0,
       "row 1 of the output file holds other columns than the input's"},
      {"another cell", QueryKind::Gender,
       json1 + genderAnswer + "\n" + R"({"row":2,"first_name":"Bo","note":"x\ny ",)" +
           genderAnswer + "\n",
       1, "row 2 of the output file is not row 2 of the input"},
  };
  kept_results::expectKeptInEveryChunking(jsonlResults(), input, cases);
}

}  // namespace
