/*
 * Follows one row's answer from the response body to the written output line. answeredRow()
 * decodes a body into text cells and a one-line JSON answer, or into a failed row when it cannot;
 * failedRow() builds a failed row from a message. csvResultLine() and jsonResultLine() then join
 * such a result with the row's input cells, while outputHeader() and jsonMemberNames() supply the
 * matching column and member names. The expectations are exact strings, so a change in quoting,
 * escaping or number text shows up here.
 */
#include "batch/results.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_reader.hpp"
#include "core/text.hpp"

namespace {

using Cells = std::vector<std::string>;

struct AnswerCase {
  std::string_view name;
  QueryKind query;
  std::string_view body;
  // In column order: gender, probability, for an origin query the country list, and last the
  // error, which is empty when the row succeeded.
  Cells cells;
  std::string_view answer;  // as written into a JSON line; empty when failed
};

// Numbers are compared as text because they must survive unchanged: 1.00 stays 1.00 and 9.75E-1
// keeps its exponent. With probability given as 0.1, then 0.20, then null, the cell ends as 0.20,
// since a later value replaces but null does not. The JSON answer still holds all three members.
TEST(BatchResults, AnswersBecomeColumnsWithNumbersAsWritten) {
  const std::vector<AnswerCase> cases = {
      {"gender",
       QueryKind::Gender,
       R"({"first_name":"Theresa","gender":"female","probability":0.975,"details":{"duration":"18ms"}})",
       {"female", "0.975", ""},
       R"({"first_name":"Theresa","gender":"female","probability":0.975,"details":{"duration":"18ms"}})"},
      {"numbers never re-rounded",
       QueryKind::Gender,
       R"({"gender":"male","probability":1.00})",
       {"male", "1.00", ""},
       R"({"gender":"male","probability":1.00})"},
      {"exponent kept",
       QueryKind::Gender,
       R"({"probability":9.75E-1})",
       {"", "9.75E-1", ""},
       R"({"probability":9.75E-1})"},
      {"member names in any case",
       QueryKind::Gender,
       R"({"GENDER":"f","Probability":0.5})",
       {"f", "0.5", ""},
       R"({"GENDER":"f","Probability":0.5})"},
      {"a later member replaces, null keeps",
       QueryKind::Gender,
       R"({"probability":0.1,"probability":0.20,"probability":null})",
       {"", "0.20", ""},
       R"({"probability":0.1,"probability":0.20,"probability":null})"},
      {"absent members give empty cells", QueryKind::Gender, "{}", {"", "", ""}, "{}"},
      {"top-level null", QueryKind::Gender, "null", {"", "", ""}, "null"},
      {"escapes resolved in texts",
       QueryKind::Gender,
       R"({"gender":"f\u00e9\n"})",
       {"f\xc3\xa9\n", "", ""},
       R"({"gender":"f\u00e9\n"})"},
      {"white space and line breaks leave the answer's line",
       QueryKind::Gender,
       "\r\n {\n  \"gender\": \"f\",\r\n  \"probability\": 0.5\n}\n \t",
       {"f", "0.5", ""},
       "{  \"gender\": \"f\",  \"probability\": 0.5}"},
      {"origin",
       QueryKind::Origin,
       R"({"first_name":"Anna","gender":"female","probability":0.98,"country_of_origin":[)"
       R"({"country_name":"Sweden","country":"SE","probability":0.31},)"
       R"({"country_name":"Norway","country":"NO","probability":0.12},)"
       R"({"country_name":"Finland","country":"FI","probability":0.070}]})",
       {"female", "0.98", "SE:0.31 NO:0.12 FI:0.070", ""},
       ""},
      {"origin: entries as received, gaps kept",
       QueryKind::Origin,
       R"({"country_of_origin":[{"country":"SE"},null,{"probability":1e-2}]})",
       {"", "", "SE: : :1e-2", ""},
       ""},
      {"origin: null list",
       QueryKind::Origin,
       R"({"country_of_origin":null})",
       {"", "", "", ""},
       ""},
      {"origin: a later list replaces",
       QueryKind::Origin,
       R"({"country_of_origin":[{"country":"A"},{"country":"B"}],"country_of_origin":[{"country":"C","probability":0}]})",
       {"", "", "C:0", ""},
       ""},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RowResult result = answeredRow(c.query, c.body);
    // Even null and {} count as answered: they give empty cells, not an error.
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.cells, c.cells);
    // The origin cases leave the expected answer empty, which here means it is not compared.
    if (!c.answer.empty()) {
      EXPECT_EQ(result.answer, c.answer);
    }
  }
}

// Whether every byte of `text` belongs to a valid UTF-8 character.
bool validUtf8(std::string_view text) {
  // The step is left out of the loop header because it depends on each character's length, from
  // one to four bytes.
  for (size_t pos = 0; pos < text.size();) {
    char32_t ignored = 0;
    // Only the length matters here; 0 means that no valid character starts at this byte.
    const size_t length = decodeUtf8(text.substr(pos), ignored);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

TEST(BatchResults, InvalidUtf8InAnswersBecomesReplacementCharacters) {
  struct Case {
    std::string_view name;
    std::string_view body;
    std::string_view gender;  // the cell: decoded, each bad byte U+FFFD
    std::string_view answer;  // in the JSON line: each bad byte \ufffd
  };
  const Case cases[] = {
      {"a truncated sequence", "{\"gender\":\"f\xe2\x82\"}", "f\xef\xbf\xbd\xef\xbf\xbd",
       R"({"gender":"f\ufffd\ufffd"})"},
      {"an overlong form", "{\"gender\":\"\xc0\xaf\"}", "\xef\xbf\xbd\xef\xbf\xbd",
       R"({"gender":"\ufffd\ufffd"})"},
      {"a lone continuation byte", "{\"gender\":\"a\x80z\"}", "a\xef\xbf\xbdz",
       R"({"gender":"a\ufffdz"})"},
      {"an encoded surrogate", "{\"gender\":\"\xed\xa0\x80\"}",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", R"({"gender":"\ufffd\ufffd\ufffd"})"},
      {"beyond U+10FFFF", "{\"gender\":\"\xf4\x90\x80\x80\"}",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd",
       R"({"gender":"\ufffd\ufffd\ufffd\ufffd"})"},
      {"in a member the columns do not show", "{\"x\":\"\xff\",\"gender\":\"m\"}", "m",
       R"({"x":"\ufffd","gender":"m"})"},
      {"in a member name", "{\"\xfe\":1,\"gender\":\"m\"}", "m", R"({"\ufffd":1,"gender":"m"})"},
      {"valid characters kept byte for byte",
       "{\"gender\":\"Zo\xc3\xab \xe6\x97\xa5 \xf0\x9f\x98\x80 \xe2\x80\xa8\"}",
       "Zo\xc3\xab \xe6\x97\xa5 \xf0\x9f\x98\x80 \xe2\x80\xa8",
       "{\"gender\":\"Zo\xc3\xab \xe6\x97\xa5 \xf0\x9f\x98\x80 \xe2\x80\xa8\"}"},
      {"escapes kept as written", R"({"gender":"\u00e9\ud800"})", "\xc3\xa9\xef\xbf\xbd",
       R"({"gender":"\u00e9\ud800"})"},
  };
  const Cells names = {"first_name"};
  const Cells input = {"Anna"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RowResult result = answeredRow(QueryKind::Gender, c.body);
    // Ends the test at the first failed row, as the comparisons below only make sense for a
    // decoded answer.
    ASSERT_FALSE(result.failed);
    EXPECT_EQ(result.cells[0], c.gender);
    EXPECT_EQ(result.answer, c.answer);
    // Kept in a named string because the view taken of it below must not outlive its text.
    const std::string line = jsonResultLine(1, names, input, result);
    EXPECT_TRUE(validUtf8(line)) << line;
    // The last byte is the line feed that ends the record, so it is cut off before the object is
    // validated.
    EXPECT_TRUE(validateJson(std::string_view(line).substr(0, line.size() - 1)).ok()) << line;
    EXPECT_TRUE(validUtf8(csvResultLine(input, result, FormulaCells::AsTheyAre)));
  }
}

// A failed row keeps its query's number of cells, three for gender and four for origin, with the
// message in the last, so columns stay aligned. Nothing decoded earlier survives: the body with
// gender f and probability 1e400 leaves the gender cell empty. The type of details.duration is
// checked too, though no column shows it.
TEST(BatchResults, UndecodableAnswersFailWithTheSingleQueryMessage) {
  const std::vector<AnswerCase> cases = {
      {"empty body",
       QueryKind::Gender,
       "",
       {"", "", "Error parsing JSON: unexpected end of JSON input: expected a value"},
       ""},
      {"HTML",
       QueryKind::Gender,
       "<html>",
       {"", "",
        "Error parsing JSON: invalid character \"<\" at offset 0: expected the beginning of a "
        "value"},
       ""},
      {"string probability",
       QueryKind::Gender,
       R"({"probability":"0.9"})",
       {"", "", "Error parsing JSON: cannot decode string into field probability of type number"},
       ""},
      {"out of range",
       QueryKind::Gender,
       R"({"gender":"f","probability":1e400})",
       {"", "",
        "Error parsing JSON: cannot decode number 1e400 into field probability of type number: "
        "out of range"},
       ""},
      {"a member the columns do not show is still read",
       QueryKind::Gender,
       R"({"gender":"f","details":{"duration":5}})",
       {"", "",
        "Error parsing JSON: cannot decode number 5 into field details.duration of type string"},
       ""},
      {"top-level array",
       QueryKind::Gender,
       "[]",
       {"", "", "Error parsing JSON: cannot decode array into the top-level value of type object"},
       ""},
      {"origin: an object for the list",
       QueryKind::Origin,
       R"({"country_of_origin":{}})",
       {"", "", "",
        "Error parsing JSON: cannot decode object into field country_of_origin of type array"},
       ""},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RowResult result = answeredRow(c.query, c.body);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(result.cells, c.cells);
    // The JSON answer must be empty on failure, so no part of a rejected body is kept.
    EXPECT_EQ(result.answer, "");
  }
}

// The error column is present for both kinds of query and comes last, so a successful line ends in
// a comma and an empty cell.
TEST(BatchResults, CsvLinesCarryTheInputThenTheResult) {
  const Cells header = {"first_name", "note"};
  EXPECT_EQ(outputHeader(header, QueryKind::Gender, FormulaCells::AsTheyAre),
            (Cells{"first_name", "note", "gender", "probability", "error"}));
  EXPECT_EQ(outputHeader(header, QueryKind::Origin, FormulaCells::AsTheyAre),
            (Cells{"first_name", "note", "gender", "probability", "country_of_origin", "error"}));

  // A comma, a quote and a line break in one cell: the cell must be wrapped in quotes and its
  // inner quotes doubled, while the line break stays as it is.
  const Cells input = {"Anna", "a, \"b\"\nc"};
  EXPECT_EQ(csvResultLine(
                input, answeredRow(QueryKind::Gender, R"({"gender":"female","probability":0.98})"),
                FormulaCells::AsTheyAre),
            "Anna,\"a, \"\"b\"\"\nc\",female,0.98,\n");
  // Four commas follow the note: gender, probability and country list are empty, and the error
  // comes after them.
  EXPECT_EQ(csvResultLine(input, failedRow(QueryKind::Origin, "API Error (500): oops, sorry"),
                          FormulaCells::AsTheyAre),
            "Anna,\"a, \"\"b\"\"\nc\",,,,\"API Error (500): oops, sorry\"\n");
}

TEST(BatchResults, CellsThatMayRunAsFormulas) {
  struct Case {
    std::string_view cell;
    bool formula;
  };
  const Case cases[] = {
      {"=1+1", true},        {"+1", true},      {"-2+3+cmd|' /C calc'!A0", true},
      {"@SUM(A1:A2)", true}, {"\tx", true},     {"\rx", true},
      {"=", true},           {"-", true},       {"-x", true},
      {"-1.", true},         {"-01", true},     {"-1e", true},
      {"-.5", true},         {"- 1", true},     {"-0", false},
      {"-0.0", false},       {"-12.50", false}, {"-1e-3", false},
      {"-1E+30", false},     {"", false},       {"Anna", false},
      {"a=b", false},        {" =1", false},    {"'=1", false},
      {"0.98", false},       {"\nx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(mayRunAsFormula(c.cell), c.formula);
    // Defusing adds one apostrophe in front. A cell that already starts with one, like '=1, is no
    // formula and gains no second.
    EXPECT_EQ(outputCell(c.cell, FormulaCells::Defused),
              c.formula ? "'" + std::string(c.cell) : std::string(c.cell));
    EXPECT_EQ(outputCell(c.cell, FormulaCells::AsTheyAre), c.cell);
  }
}

// The apostrophe goes in before CSV quoting, so it lands inside the quotes, as in "'=HYPERLINK.
// That also changes which cells need quotes: a leading tab is quoted as it is, but not once the
// apostrophe stands before it. A probability of -0.0 is a plain number and stays unchanged.
TEST(BatchResults, DefusedCsvLinesQuoteEveryFormulaCell) {
  struct Case {
    std::string_view name;
    Cells input;
    RowResult result;
    FormulaCells formulas;
    std::string_view line;
  };
  // The raw string with cmd() needs its own delimiter x, since the text holds a closing
  // parenthesis followed by a quote, which would end a plain raw string early.
  const Case cases[] = {
      {"input cells, quoted by CSV where needed",
       {"=HYPERLINK(\"x\")", "@a", "\tb", "\rc", "+1", "plain"},
       answeredRow(QueryKind::Gender, R"({"gender":"female","probability":0.98})"),
       FormulaCells::Defused,
       "\"'=HYPERLINK(\"\"x\"\")\",'@a,'\tb,\"'\rc\",'+1,plain,female,0.98,\n"},
      {"answer cells",
       {"Anna"},
       answeredRow(QueryKind::Gender, R"x({"gender":"=cmd()","probability":-0.0})x"),
       FormulaCells::Defused,
       "Anna,'=cmd(),-0.0,\n"},
      {"origin's list",
       {"Anna"},
       answeredRow(QueryKind::Origin,
                   R"({"gender":"f","country_of_origin":[{"country":"+X","probability":1}]})"),
       FormulaCells::Defused,
       "Anna,f,,'+X:1,\n"},
      {"the error",
       {"Anna"},
       failedRow(QueryKind::Gender, "-not a number"),
       FormulaCells::Defused,
       "Anna,,,'-not a number\n"},
      {"as they are by default",
       {"=1+1", "\tb"},
       answeredRow(QueryKind::Gender, R"({"gender":"@x"})"),
       FormulaCells::AsTheyAre,
       "=1+1,\"\tb\",@x,,\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(csvResultLine(c.input, c.result, c.formulas), c.line);
  }
  // Header cells are defused by the same rule: =id gets the apostrophe, while the name -1 is a
  // number and does not.
  EXPECT_EQ(
      outputHeader(Cells{"=id", "first_name", "-1"}, QueryKind::Gender, FormulaCells::Defused),
      (Cells{"'=id", "first_name", "-1", "gender", "probability", "error"}));
}

// The names row, answer and error belong to the line itself, so an input column with one of them
// takes the next free suffix, counted from 2. Names are settled from left to right: in error,
// error_2, error, the first becomes error_2, the second finds that taken and becomes error_2_2,
// and the third moves on to error_3. Case matters, so ROW is free.
TEST(BatchResults, JsonMemberNamesKeepTheLinesOwnMembersFree) {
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

TEST(BatchResults, JsonLinesCarryTheRowTheInputAndTheAnswerOrError) {
  const Cells header = {"first_name", "row", "note", "note", "note_2"};
  // Names line up with the input cells by position, so they must come from the same header as the
  // row. The second note becomes note_2, which pushes the real note_2 to note_2_2.
  const Cells names = jsonMemberNames(header);
  EXPECT_EQ(names, (Cells{"first_name", "row_2", "note", "note_2", "note_2_2"}));

  const Cells input = {"Zoë", "7", "<&>", "", "\x01"};
  // Input cells are written as strings, even the numeric 7, while the line's own row is a number.
  // The answer is embedded as JSON, not as a quoted string, without the white space around it.
  EXPECT_EQ(
      jsonResultLine(12, names, input, answeredRow(QueryKind::Gender, " {\"gender\":\"f\"}\r\n")),
      "{\"row\":12,\"first_name\":\"Zoë\",\"row_2\":\"7\",\"note\":\"\\u003c\\u0026\\u003e\","
      "\"note_2\":\"\",\"note_2_2\":\"\\u0001\",\"answer\":{\"gender\":\"f\"}}\n");
  // A failed row has an error member in place of answer, with the quotes in its message escaped.
  EXPECT_EQ(jsonResultLine(1, names, input, failedRow(QueryKind::Gender, "API Error (404): \"x\"")),
            "{\"row\":1,\"first_name\":\"Zoë\",\"row_2\":\"7\",\"note\":\"\\u003c\\u0026\\u003e\","
            "\"note_2\":\"\",\"note_2_2\":\"\\u0001\",\"error\":\"API Error (404): \\\"x\\\"\"}\n");
  // A null body is still an answer: the line carries a null answer member and no error.
  EXPECT_EQ(jsonResultLine(3, names, input, answeredRow(QueryKind::Gender, "null")),
            "{\"row\":3,\"first_name\":\"Zoë\",\"row_2\":\"7\",\"note\":\"\\u003c\\u0026\\u003e\","
            "\"note_2\":\"\",\"note_2_2\":\"\\u0001\",\"answer\":null}\n");
}

}  // namespace
