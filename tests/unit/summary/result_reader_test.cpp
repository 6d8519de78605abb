/*
 * Checks the reader that turns a batch's results, as CSV or JSON lines, into rows for the summary.
 * The reader is pulled: a caller asks for the next row, feeds bytes when told that input is
 * needed, and says when the input has ended. A helper drives that loop and collects rows, message
 * and warning, so most tests compare whole outcomes for both formats and several piece sizes.
 * Others drive the reader directly to see its cells and delimiter, and a randomised test carries
 * what was read on through the tally and the report writers.
 */
#include "summary/result_reader.hpp"

#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "summary/svg_chart.hpp"
#include "summary/table.hpp"
#include "summary/tally.hpp"

namespace {

// What one run over an input gave. Rows read before a failure are kept, so a non-empty message may
// stand beside rows.
struct Read {
  std::vector<ResultRow> rows;
  std::string message;  // empty: ended
  std::string warning;  // at the end: a line left out
};

// Feeds `input` in pieces of `piece` bytes (0: whole), as a file is read.
Read readAll(const std::string& input, std::optional<std::string> by = std::nullopt,
             size_t piece = 0, std::optional<std::string> truth = std::nullopt) {
  // Asks first and feeds only on NeedInput, so one piece may yield several rows, or none when it
  // ends in the middle of a line. `row` is reused by each call, which is why a copy is collected.
  ResultReader reader(std::move(by), std::move(truth));
  Read read;
  size_t fed = 0;
  ResultRow row;
  for (;;) {
    // `continue` goes round the outer loop for the next row, while the `break` for NeedInput
    // leaves just the switch and falls to the feeding below.
    switch (reader.next(row)) {
      case ResultReader::Step::Row:
        read.rows.push_back(row);
        continue;
      case ResultReader::Step::End:
        // The warning is asked for at the end, as it concerns the last line, which cannot be
        // judged before the input is over.
        read.warning = reader.warning();
        return read;
      case ResultReader::Step::Failed:
        read.message = reader.message();
        return read;
      case ResultReader::Step::NeedInput:
        break;
    }
    // Reached only when the reader has used up what it was fed. After finish() it must answer with
    // a row, the end or a failure; asking for input for good would keep this loop running. An
    // empty input comes here at once and is never fed.
    if (fed == input.size()) {
      reader.finish();
      continue;
    }
    // The last piece may be shorter: 10 bytes in pieces of 7 are fed as 7 and then 3.
    const size_t size = piece == 0 ? input.size() : std::min(piece, input.size() - fed);
    reader.feed(std::string_view(input).substr(fed, size));
    fed += size;
  }
}

// What a row says, in one comparable line.
std::string describe(const ResultRow& row) {
  // The line number comes first and the group stands in brackets, so tests can cut off the prefix.
  // std::to_string prints six decimals, turning 0.975 into "0.975000". A failed row ends after
  // "failed", and an unknown gender shows no probability. `blank` and `label` are not shown; the
  // tests that need them look at the row.
  std::string text = std::to_string(row.line) + " [" + row.group + "] ";
  if (row.failed) return text + "failed";
  text += row.gender == GenderGuess::Female ? "female"
          : row.gender == GenderGuess::Male ? "male"
                                            : "unknown";
  if (row.gender != GenderGuess::Unknown) text += " " + std::to_string(row.probability);
  for (const CountryChance& country : row.countries) {
    text += " " + country.code + ":" + std::to_string(country.probability);
  }
  return text;
}

std::vector<std::string> described(const Read& read) {
  std::vector<std::string> lines;
  for (const ResultRow& row : read.rows) lines.push_back(describe(row));
  return lines;
}

// One row for each outcome: two answered, one with empty answer cells, one failed, and one with
// the word "unknown". The error text holds a comma inside quotes, which must not split the cell.
const std::string kGenderCsv =
    "id,first_name,dept,gender,probability,error\n"
    "1,Anna,x,female,0.975,\n"
    "2,Jonas,y,male,0.962,\n"
    "3,Kim,x,,,\n"
    "4,,y,,,\"Error: the row has no first_name, full_name or email\"\n"
    "5,Sam,x,unknown,0,\n";

// The same five rows as kGenderCsv. Here the missing answer is a null gender, and the answers
// carry members that the reader has to pass over, such as the echoed first_name and the nested
// details.
const std::string kGenderJsonl =
    "{\"row\":1,\"id\":\"1\",\"first_name\":\"Anna\",\"dept\":\"x\",\"answer\":"
    "{\"first_name\":\"Anna\",\"gender\":\"female\",\"probability\":0.975}}\n"
    "{\"row\":2,\"id\":\"2\",\"first_name\":\"Jonas\",\"dept\":\"y\",\"answer\":"
    "{\"gender\":\"male\",\"probability\":0.962,\"details\":{\"duration\":\"1ms\"}}}\n"
    "{\"row\":3,\"id\":\"3\",\"first_name\":\"Kim\",\"dept\":\"x\",\"answer\":"
    "{\"gender\":null,\"probability\":0}}\n"
    "{\"row\":4,\"id\":\"4\",\"first_name\":\"\",\"dept\":\"y\",\"error\":\"Error: the row has "
    "no first_name, full_name or email\"}\n"
    "{\"row\":5,\"id\":\"5\",\"first_name\":\"Sam\",\"dept\":\"x\",\"answer\":"
    "{\"gender\":\"unknown\",\"probability\":0}}\n";

const std::vector<std::string> kGenderRows = {"2 [x] female 0.975000", "3 [y] male 0.962000",
                                              "4 [x] unknown", "5 [y] failed", "6 [x] unknown"};

// The same results as a spreadsheet set to another language saves them.
std::string separatedBy(std::string text, char delimiter) {
  // Replaces commas inside quotes too. That does not disturb the comparison, since the only such
  // comma is in the error text and describe() leaves that text out.
  for (char& c : text) {
    if (c == ',') c = delimiter;
  }
  return text;
}

// Every variant must give the same five rows, whatever the line ends, the delimiter, a byte order
// mark, blank lines between JSON lines, or the places where the input is cut.
TEST(ResultReader, ReadsCsvAndJsonLinesAlikeInAnyChunking) {
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      {"csv", kGenderCsv},
      {"csv, CRLF and a byte order mark", "\xEF\xBB\xBF" +
                                              [] {
                                                // Writes each line feed as CR LF, so the mark and
                                                // the line ends are both those of a spreadsheet's
                                                // file.
                                                std::string crlf;
                                                for (char c : kGenderCsv)
                                                  crlf += c == '\n' ? std::string("\r\n")
                                                                    : std::string(1, c);
                                                return crlf;
                                              }()},
      {"csv with semicolons", separatedBy(kGenderCsv, ';')},
      {"csv with tabs", separatedBy(kGenderCsv, '\t')},
      {"jsonl", kGenderJsonl},
      {"jsonl after a byte order mark and a blank line", "\xEF\xBB\xBF \n" + kGenderJsonl},
      {"jsonl, CRLF and blank lines",
       [] {
         // Each line feed becomes CR LF plus an empty line, so a blank line follows every result
         // and also stands at the end.
         std::string text;
         for (char c : kGenderJsonl) text += c == '\n' ? std::string("\r\n\n") : std::string(1, c);
         return text;
       }()},
  };
  for (const Case& c : cases) {
    // 0 feeds everything at once, 1 cuts between all bytes, even within the byte order mark and CR
    // LF, and 7 cuts at places that shift from line to line.
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const Read read = readAll(c.input, std::string("dept"), piece);
      EXPECT_EQ(read.message, "");
      // Stops on a wrong count, because the loop below uses the same index for the expected rows.
      ASSERT_EQ(read.rows.size(), kGenderRows.size());
      for (size_t k = 0; k < read.rows.size(); ++k) {
        // Everything but the line number, which JSON lines count without a header.
        const std::string got = describe(read.rows[k]);
        // Compares from the first space on: "2 [x] female 0.975000" and "1 [x] female 0.975000"
        // both become " [x] female 0.975000".
        EXPECT_EQ(got.substr(got.find(' ')), kGenderRows[k].substr(kGenderRows[k].find(' ')));
      }
    }
  }
}

// Found from the header, or given; the reader says which, for a sample
// written of the rows.
TEST(ResultReader, ReadsCsvWithTheDelimiterFoundOrGiven) {
  const std::string semicolons = separatedBy(kGenderCsv, ';');
  // First with no delimiter, so that it is found from the header, then with the right one given;
  // both must end alike.
  for (const std::optional<char> given : {std::optional<char>(), std::optional<char>(';')}) {
    ResultReader reader(std::nullopt, std::nullopt, given);
    reader.feed(semicolons);
    reader.finish();
    ResultRow row;
    // The header is read on the way to the first row, so the delimiter and the cells are asked for
    // after next() has returned it.
    ASSERT_EQ(reader.next(row), ResultReader::Step::Row) << reader.message();
    EXPECT_EQ(reader.delimiter(), ';');
    // All cells of the row just returned, as text and in the header's order, the empty error cell
    // included.
    EXPECT_EQ(reader.cells(), (std::vector<std::string>{"1", "Anna", "x", "female", "0.975", ""}));
  }
  // A given delimiter is taken at its word: split at commas, this header is a single field, so it
  // does not end in the result columns. The reader does not fall back on searching.
  ResultReader commas(std::nullopt, std::nullopt, ',');
  commas.feed(semicolons);
  commas.finish();
  ResultRow row;
  EXPECT_EQ(commas.next(row), ResultReader::Step::Failed);
  EXPECT_TRUE(commas.message().starts_with("Error: not a result of nomira-batch: the header "))
      << commas.message();
}

// A row the batch carried through blank is neither answered nor failed:
// in CSV every cell is empty, in JSON lines it says "blank": true.
TEST(ResultReader, ReadsBlankRowsAsBlank) {
  // The third row has nothing but an error, so it is failed and not blank: one filled cell is
  // enough to tell the two apart.
  const std::string csv =
      "id;first_name;gender;probability;error\r\n;;;;\r\n1;Anna;female;0.9;\r\n;;;;x\r\n";
  const std::string jsonl =
      R"({"row":1,"id":"","first_name":"","blank":true})"
      "\n"
      R"({"row":2,"id":"1","first_name":"Anna","answer":{"gender":"female","probability":0.9}})"
      "\n"
      R"({"row":3,"id":"","first_name":"","error":"x"})"
      "\n";
  // Both formats must set the same flags, with the middle row showing that an ordinary answer sets
  // none.
  for (const std::string& input : {csv, jsonl}) {
    const Read read = readAll(input);
    ASSERT_EQ(read.message, "");
    ASSERT_EQ(read.rows.size(), 3u);
    EXPECT_TRUE(read.rows[0].blank);
    EXPECT_FALSE(read.rows[0].failed);
    EXPECT_FALSE(read.rows[1].blank);
    EXPECT_FALSE(read.rows[2].blank);
    EXPECT_TRUE(read.rows[2].failed);
  }
  // A line with none of answer, error and blank stays malformed.
  const Read none = readAll(R"({"row":1,"id":"","blank":false})"
                            "\n");
  // "blank": false says nothing about the row, so it cannot stand in for a missing answer or
  // error.
  EXPECT_EQ(
      none.message,
      "Error: line 1: not a result of nomira-batch: it has neither an \"answer\" nor an \"error\"");
}

TEST(ResultReader, CountsLinesAsTheFileHasThem) {
  // No -by column is given here, so the group between the brackets is empty.
  EXPECT_EQ(described(readAll(kGenderCsv)).front(), "2 [] female 0.975000");
  EXPECT_EQ(described(readAll(kGenderJsonl)).back(), "5 [] unknown");
  // A byte order mark starts no line of its own.
  EXPECT_EQ(described(readAll("\xEF\xBB\xBF\n" + kGenderJsonl)).back(), "6 [] unknown");
  // A quoted line break spans two lines; the row after it starts on the third.
  const Read read = readAll("name,gender,probability,error\n\"a\nb\",male,1,\nc,female,0.5,\n");
  EXPECT_EQ(described(read),
            (std::vector<std::string>{"2 [] male 1.000000", "4 [] female 0.500000"}));
}

// CSV packs the countries into one cell as "SE:0.31 NO:0.12", JSON lines hold them as a list of
// objects; both must give the same codes and chances in the same order. An empty cell and an empty
// list both mean no countries.
TEST(ResultReader, ReadsCountriesOfOrigin) {
  const std::string csv =
      "first_name,gender,probability,country_of_origin,error\n"
      "Anna,female,0.98,SE:0.31 NO:0.12 FI:0.07,\n"
      "Bo,male,0.5,,\n"
      "X,,,,API Error (500): down\n";
  const std::string jsonl =
      "{\"row\":1,\"first_name\":\"Anna\",\"answer\":{\"gender\":\"female\",\"probability\":0.98,"
      "\"country_of_origin\":[{\"country_name\":\"Sweden\",\"country\":\"SE\",\"probability\":0.31}"
      ","
      "{\"country\":\"NO\",\"probability\":0.12},{\"country\":\"FI\",\"probability\":0.07}]}}\n"
      "{\"row\":2,\"first_name\":\"Bo\",\"answer\":{\"gender\":\"male\",\"probability\":0.5,"
      "\"country_of_origin\":[]}}\n"
      "{\"row\":3,\"first_name\":\"X\",\"error\":\"API Error (500): down\"}\n";
  const std::vector<std::string> expected = {"female 0.980000 SE:0.310000 NO:0.120000 FI:0.070000",
                                             "male 0.500000", "failed"};
  for (const std::string& input : {csv, jsonl}) {
    std::vector<std::string> got;
    for (const std::string& line : described(readAll(input)))
      got.push_back(line.substr(line.find("] ") + 2));
    EXPECT_EQ(got, expected) << input;
  }
}

TEST(ResultReader, EmptyInputsHoldNoRows) {
  // Nothing at all, blank lines, a mark alone, and a header without rows: each ends normally, not
  // as something that is no result.
  for (const std::string input : {"", "\n\n", "\xEF\xBB\xBF", "a,gender,probability,error\n"}) {
    const Read read = readAll(input);
    EXPECT_EQ(read.message, "") << input;
    EXPECT_TRUE(read.rows.empty()) << input;
  }
}

TEST(ResultReader, NamesWhatIsWrongAndWhere) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::string> by;
    std::string message;
  };
  // The result columns are looked for at the end of the header, so "gender,probability,error,id"
  // is refused although it has them all. A row that names a gender needs a probability, hence the
  // complaint about an empty one.
  const Case cases[] = {
      {"not a result", "id,first_name\n1,Anna\n", std::nullopt,
       "Error: not a result of nomira-batch: the header \"id,first_name\" does not end in the "
       "columns gender, probability (country_of_origin) and error"},
      {"result columns not at the end", "gender,probability,error,id\n", std::nullopt,
       "Error: not a result of nomira-batch: the header \"gender,probability,error,id\" does not "
       "end in the columns gender, probability (country_of_origin) and error"},
      {"no -by column", "id,gender,probability,error\n", "dept",
       "Error: the input has no column \"dept\" for -by: its header is "
       "\"id,gender,probability,error\""},
      {"a row too wide", "id,gender,probability,error\n1,male,1,\n2,male,1,,x\n", std::nullopt,
       "Error: malformed CSV at line 3: 5 fields where the header has 4"},
      {"an unclosed quote", "id,gender,probability,error\n1,male,1,\n\"2,male,1,\n", std::nullopt,
       "Error: malformed CSV at line 3: unclosed quote"},
      {"a probability that is not a number", "id,gender,probability,error\n1,male,high,\n",
       std::nullopt, "Error: line 2: the probability \"high\" is not a number from 0 to 1"},
      {"a probability above 1", "id,gender,probability,error\n1,male,1.5,\n", std::nullopt,
       "Error: line 2: the probability \"1.5\" is not a number from 0 to 1"},
      {"no probability", "id,gender,probability,error\n1,female,,\n", std::nullopt,
       "Error: line 2: the probability \"\" is not a number from 0 to 1"},
      {"a country list that is not one",
       "n,gender,probability,country_of_origin,error\na,male,1,SE 0.3,\n", std::nullopt,
       "Error: line 2: the country_of_origin cell \"SE 0.3\" is not a list of "
       "country:probability"},
      {"a JSON probability in a string",
       "{\"row\":1,\"answer\":{\"gender\":\"male\",\"probability\":\"0.9\"}}\n", std::nullopt,
       "Error: line 1: the probability is not a number: cannot decode string into "},
      {"a JSON probability above 1",
       "{\"row\":1,\"answer\":{\"gender\":\"male\",\"probability\":2}}\n", std::nullopt,
       "Error: line 1: the probability \"2\" is not a number from 0 to 1"},
      {"a malformed JSON line", "{\"row\":1,\"answer\":{}}\n{\"row\":2,\n", std::nullopt,
       "Error: malformed JSON line at line 2: "},
      {"a JSON line of something else", "{\"name\":\"Anna\"}\n", std::nullopt,
       "Error: line 1: not a result of nomira-batch: it has no \"row\" member"},
      {"a JSON line without the -by member", "{\"row\":1,\"error\":\"x\"}\n", "dept",
       "Error: line 1: the line has no member \"dept\" for -by"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Read as one piece; these messages are compared with the reader's, including the line each
    // fault is on.
    const Read read = readAll(c.input, c.by);
    // The JSON reader's own descriptions follow the prefixes checked here.
    EXPECT_EQ(read.message.substr(0, c.message.size()), c.message);
    EXPECT_FALSE(read.message.empty());
  }
}

}  // namespace

namespace {

// Inputs made of the pieces results are made of, in random order and cut at
// random places: every one ends in rows or a message, and the figures of
// whatever was read print, whatever the bytes.
TEST(ResultReader, AnyBytesEndInRowsOrAMessage) {
  // Fragments of both formats, mixed with awkward ones: a stray quote, a lone CR, a byte that is
  // never valid in UTF-8, and numbers such as 1e308, -0 and nan. The NUL is built with an explicit
  // length, since "\0" alone would make an empty string.
  const std::string pieces[] = {"id,gender,probability,country_of_origin,error\n",
                                "{\"row\":1,",
                                "\"answer\":{",
                                "}",
                                "\n",
                                "female,",
                                "male,",
                                "0.5,",
                                "1e308,",
                                "-0,",
                                "SE:0.3 NO:",
                                "\"",
                                ",",
                                "\r",
                                "\xEF\xBB\xBF",
                                "\xFF",
                                "\"gender\":\"female\",\"probability\":0.9",
                                "\"error\":\"x\"",
                                "nan",
                                "[",
                                std::string("\0", 1)};
  // The seed is fixed and the standard defines this generator's sequence, so each run on a
  // platform tries the same inputs and a failure can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    // From 0 to 11 pieces, so the empty input comes up as well.
    const size_t count = random() % 12;
    for (size_t k = 0; k < count; ++k) input += pieces[random() % std::size(pieces)];
    const std::optional<std::string> by =
        random() % 2 ? std::optional<std::string>("gender") : std::nullopt;
    // Cuts the input into pieces of 1 to 5 bytes, which often splits a number, an escape or the
    // byte order mark.
    const Read read = readAll(input, by, 1 + random() % 5);
    Tally tally(by, 0.8);
    for (const ResultRow& row : read.rows) {
      // The range matters for rows with a known gender; failed and unknown ones are let through
      // without a look at it. A NaN would be caught here, as it fails both comparisons, while -0
      // passes as equal to 0.
      ASSERT_TRUE(row.failed || row.gender == GenderGuess::Unknown ||
                  (row.probability >= 0 && row.probability <= 1))
          << input;
      tally.add(row);
    }
    // Also reached when the reader stopped with a message, or gave no row at all: the tally then
    // holds what was read up to there, and each of the four writers must still produce some text.
    const Summary summary = tally.summary(3);
    EXPECT_FALSE(textTable(summary).empty());
    EXPECT_FALSE(jsonReport(summary).empty());
    EXPECT_FALSE(csvTable(summary).empty());
    EXPECT_FALSE(svgChart(summary).empty());
  }
}

// Keeps the order of the rows, so a test can compare the labels of a whole input at once.
std::vector<Label> labelsOf(const Read& read) {
  std::vector<Label> labels;
  for (const ResultRow& row : read.rows) labels.push_back(row.label);
  return labels;
}

// The label is found by the column's name, wherever it stands, and with it the result columns need
// not be the last. Spaces around the value and its case do not count: " FEMALE " is Female. An
// empty cell or an absent member is None, any other word such as "x" is Other, and a failed row
// still gets its label.
TEST(ResultReader, ReadsTheTruthColumn) {
  struct Case {
    std::string name;
    std::string input;
  };
  // A join may add the column after the results' own, or the user may have
  // it among the input's; JSON lines may carry it on some lines only.
  const Case cases[] = {
      {"after the results' columns",
       "name,gender,probability,error,truth\nA,female,0.9,,Female\nB,male,0.8,,\nC,,,boom,x\n"},
      {"among the input's",
       "name,truth,gender,probability,error\nA,female,female,0.9,\nB,,male,0.8,\nC,x,,,boom\n"},
      {"JSON lines",
       "{\"row\":1,\"truth\":\" FEMALE \",\"answer\":{\"gender\":\"female\",\"probability\":0.9}}\n"
       "{\"row\":2,\"answer\":{\"gender\":\"male\",\"probability\":0.8}}\n"
       "{\"row\":3,\"truth\":\"x\",\"error\":\"boom\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = readAll(c.input, std::nullopt, 0, "truth");
    // Must hold before rows[0] is used below; with an early failure there might be no row.
    ASSERT_EQ(read.message, "");
    EXPECT_EQ(labelsOf(read), (std::vector<Label>{Label::Female, Label::None, Label::Other}));
    // Shows that the extra column does not shift the answer's own: 0.9 is still read as the
    // probability.
    EXPECT_EQ(read.rows[0].probability, 0.9);
  }
}

TEST(ResultReader, RefusesATruthColumnTheResultsLack) {
  // A CSV header lists the columns, so the message can quote them.
  EXPECT_EQ(
      readAll("name,gender,probability,error\nA,female,0.9,\n", std::nullopt, 0, "Truth").message,
      "Error: the results have no column \"Truth\" for -truth; they have: "
      "\"name,gender,probability,error\"");
  // JSON lines have no header, and a label may be missing on some lines, so the column counts as
  // absent only when no line has it. The empty answer is accepted here; what fails is the name
  // "label", as the member is called "truth".
  EXPECT_EQ(
      readAll("{\"row\":1,\"truth\":\"male\",\"answer\":{}}\n", std::nullopt, 0, "label").message,
      "Error: the results have no column \"label\" for -truth: no line has a member of that "
      "name");
  // Without -truth a column after the results' own is no result of the batch.
  EXPECT_NE(readAll("name,gender,probability,error,truth\nA,female,0.9,,\n").message, "");
}

// The batch writes its members exactly so: a column spelled otherwise is an
// input column, whatever its case; a line must hold an answer or an error.
TEST(ResultReader, ReadsTheBatchsMemberNamesExactly) {
  // A good answer shared by several cases, so what differs between them is the other member on the
  // line.
  const std::string female = R"("answer":{"gender":"female","probability":0.9})";
  struct Case {
    std::string name;
    std::string input;
    std::optional<std::string> by;
    std::string described;  // the row, or the message
  };
  // A member "ERROR" or "Answer" beside a real answer neither fails the row nor replaces its
  // answer, and -by "Dept" does not find "dept". A null answer counts as none. A country listed
  // twice is refused in both formats, though CSV treats it as a malformed cell and JSON names the
  // country.
  const Case cases[] = {
      {"an input column ERROR", "{\"row\":1,\"ERROR\":\"x\"," + female + "}\n", std::nullopt,
       "1 [] female 0.900000"},
      {"an input column Answer", "{\"row\":1,\"Answer\":\"x\"," + female + "}\n", std::nullopt,
       "1 [] female 0.900000"},
      {"-by Dept, a member dept", "{\"row\":1,\"dept\":\"x\"," + female + "}\n",
       std::string("Dept"), "Error: line 1: the line has no member \"Dept\" for -by"},
      {"neither answer nor error", "{\"row\":1}\n", std::nullopt,
       "Error: line 1: not a result of nomira-batch: it has neither an \"answer\" nor an "
       "\"error\""},
      {"a null answer", "{\"row\":1,\"answer\":null}\n", std::nullopt,
       "Error: line 1: not a result of nomira-batch: it has neither an \"answer\" nor an "
       "\"error\""},
      {"a country twice in JSON",
       "{\"row\":1,\"answer\":{\"country_of_origin\":[{\"country\":\"SE\",\"probability\":0.7},"
       "{\"country\":\"SE\",\"probability\":0.7}]}}\n",
       std::nullopt, "Error: line 1: the country \"SE\" is listed twice in country_of_origin"},
      {"a country twice in CSV",
       "name,gender,probability,country_of_origin,error\nA,,,SE:0.7 SE:0.7,\n", std::nullopt,
       "Error: line 2: the country_of_origin cell \"SE:0.7 SE:0.7\" is not a list of "
       "country:probability"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read read = readAll(c.input, c.by);
    // The expected text itself tells which outcome is meant: a description of a row starts with
    // its line number, so it cannot be mistaken for an error.
    if (c.described.starts_with("Error:")) {
      EXPECT_EQ(read.message, c.described);
    } else {
      // A failure here shows the message instead of reaching into an empty list of rows.
      ASSERT_EQ(read.message, "");
      ASSERT_EQ(read.rows.size(), 1u);
      EXPECT_EQ(describe(read.rows[0]), c.described);
    }
  }
}

// An interrupted write leaves a last line that is cut short and has no line feed. The rows before
// it are still good, so the input ends normally with one row and a warning that names the line.
TEST(ResultReader, LeavesOutATornLastLineWithAWarning) {
  const std::string whole = "{\"row\":1,\"answer\":{\"gender\":\"male\",\"probability\":0.8}}\n";
  // The decision must not hang on the cut: with pieces of one byte the reader sees an incomplete
  // line again and again and may not call it torn until the input has ended.
  for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
    SCOPED_TRACE(piece);
    const Read torn = readAll(whole + "{\"row\":2,\"answ", std::nullopt, piece);
    EXPECT_EQ(torn.message, "");
    EXPECT_EQ(torn.rows.size(), 1u);
    EXPECT_EQ(torn.warning,
              "Warning: line 2 ends without a line feed and is no whole JSON line: it is left out");
  }
  // A whole last line without a line feed is a row; a torn line elsewhere
  // stays an error.
  const Read unended = readAll(whole.substr(0, whole.size() - 1));
  // The missing line feed alone is no reason to drop a line; the JSON has to be incomplete too.
  EXPECT_EQ(unended.rows.size(), 1u);
  EXPECT_EQ(unended.warning, "");
  // This line is just as incomplete but is closed by a line feed and followed by another, so it is
  // not a cut-off end and stops the reading.
  EXPECT_NE(readAll("{\"row\":2,\"answ\n" + whole).message, "");
}

}  // namespace
