/*
 * Feeds reply bodies to answeredRow and checks both forms of the row that comes back: the cells
 * for the columns, and the answer text for a JSON line. A gender row has three cells and an origin
 * row four, with the last kept for the error message. One table holds bodies that decode, one
 * holds bodies with bytes that are not UTF-8, and one holds bodies that must fail. The middle
 * table also passes its rows through jsonResultLine and csvResultLine, since the finished lines
 * must be valid too.
 */
#include "batch/results.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/csv_results.hpp"
#include "core/json_reader.hpp"
#include "core/jsonl_results.hpp"
#include "core/text.hpp"

namespace {

using Cells = std::vector<std::string>;

// One body with the row expected from it. The number of cells depends on the query: gender,
// probability and error for Gender, with the country list before the error for Origin.
struct AnswerCase {
  std::string_view name;
  QueryKind query;
  std::string_view body;
  Cells cells;
  std::string_view answer;  // as written into a JSON line; empty when failed
};

// Numbers are compared as text, so a detour through a floating-point value would show: 1.00 must
// not become 1, nor 0.20 become 0.2.
TEST(BatchResults, AnswersBecomeColumnsWithNumbersAsWritten) {
  // In an origin list each entry becomes country:probability, and spaces join the entries. A
  // missing half stays empty and the colon remains, so SE without a probability, a null entry and
  // a lone 1e-2 give "SE: : :1e-2". In the white space case, the outer blanks are trimmed and the
  // inner line breaks removed, but the indentation stays: hence two spaces after the opening
  // brace.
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
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.cells, c.cells);
    // The origin cases leave the expected answer empty although their rows succeed, so for them
    // just the cells are compared.
    if (!c.answer.empty()) {
      EXPECT_EQ(result.answer, c.answer);
    }
  }
}

// Whether every byte of `text` belongs to a valid UTF-8 character.
bool validUtf8(std::string_view text) {
  // The header has no step: each pass moves on by the length of the character just decoded. Empty
  // text runs no pass and counts as valid.
  for (size_t pos = 0; pos < text.size();) {
    char32_t ignored = 0;
    const size_t length = decodeUtf8(text.substr(pos), ignored);
    // A length of zero marks a byte that starts no valid character. It would also leave pos where
    // it is, so without this return the loop would not end.
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

// Replacement goes byte by byte, not once per broken sequence: the two bytes e2 82 give two
// replacement characters, and f4 90 80 80 gives four. The cell holds each as the UTF-8 bytes ef bf
// bd, while the JSON answer holds the six ASCII characters of the escape.
TEST(BatchResults, InvalidUtf8InAnswersBecomesReplacementCharacters) {
  struct Case {
    std::string_view name;
    std::string_view body;
    std::string_view gender;  // the cell: decoded, each bad byte U+FFFD
    std::string_view answer;  // in the JSON line: each bad byte \ufffd
  };
  // The last case shows where the two forms part. A lone surrogate written as an escape is plain
  // ASCII, so the answer keeps it as it came, but the decoded cell cannot hold it and gets U+FFFD.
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
    // A failed row has an error in place of an answer, so the checks below would mean nothing.
    // ASSERT leaves the whole test here, and later cases do not run.
    ASSERT_FALSE(result.failed);
    EXPECT_EQ(result.cells[0], c.gender);
    EXPECT_EQ(result.answer, c.answer);
    const std::string line = jsonResultLine(1, names, input, result);
    EXPECT_TRUE(validUtf8(line)) << line;
    // The view leaves out the line's last byte, so the JSON value must be complete without it.
    EXPECT_TRUE(validateJson(std::string_view(line).substr(0, line.size() - 1)).ok()) << line;
    // The CSV line is built from the same row, whose cells are decoded text rather than the answer
    // as written, so it needs a check of its own.
    EXPECT_TRUE(validUtf8(csvResultLine(input, result, FormulaCells::AsTheyAre)));
  }
}

// A failure empties the other cells even when part of the body could be read: with gender "f" and
// probability 1e400, which is beyond the range of a double, the gender cell is empty too. The
// details.duration case fails on a member that has no column, so the whole body has to fit the
// expected types.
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
    // Compared in each case here, without the condition used for answered rows: a failed row must
    // carry no answer text.
    EXPECT_EQ(result.answer, "");
  }
}

}  // namespace
