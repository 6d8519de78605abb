/*
 * Checks how answers become lines of CSV output and how a partly written output file is taken up
 * again. Lines are built from an input row and a RowResult, either by the free functions
 * outputHeader and csvResultLine or by a ResultWriter made for one layout. For resuming, file
 * contents go through the scanner that the same csvResults() object supplies, and the outcome is
 * either a plan of what to keep or a refusal text. Kept rows are then compared with the input
 * rows. Writing and resuming share the layout of query kind, input header, formula handling and
 * delimiter, so the tests vary it on both sides.
 */
#include "core/csv_results.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/csv.hpp"
#include "kept_results.hpp"

namespace {

using kept_results::Cells;
using kept_results::KeptCase;
using kept_results::PlanCase;
using kept_results::PlanOrRefusal;

// The caller lists the result cells itself, with the empty error cell last: three cells for a
// Gender row, four for an Origin row. The last member is false here and true in failed().
RowResult answered(Cells cells) {
  return RowResult{std::move(cells), "{}", false};
}

// Starts with that many empty cells and overwrites the last one, the error column, so failed(4, m)
// gives three empty cells and then m. The count must be at least 1, because back() on an empty
// list is undefined.
RowResult failed(size_t columns, std::string message) {
  RowResult result{Cells(columns), "", true};
  result.cells.back() = std::move(message);
  return result;
}

TEST(CsvResults, LinesCarryTheInputThenTheResult) {
  const Cells header = {"first_name", "note"};
  // The result columns follow the input's own, and error stays last for both kinds; Origin puts
  // country_of_origin just before it.
  EXPECT_EQ(outputHeader(header, QueryKind::Gender, FormulaCells::AsTheyAre),
            (Cells{"first_name", "note", "gender", "probability", "error"}));
  EXPECT_EQ(outputHeader(header, QueryKind::Origin, FormulaCells::AsTheyAre),
            (Cells{"first_name", "note", "gender", "probability", "country_of_origin", "error"}));

  // The second cell holds a comma, quotes and a line feed at once, so it must come out quoted with
  // its inner quotes doubled.
  const Cells input = {"Anna", "a, \"b\"\nc"};
  EXPECT_EQ(csvResultLine(input, answered({"female", "0.98", ""}), FormulaCells::AsTheyAre),
            "Anna,\"a, \"\"b\"\"\nc\",female,0.98,\n");
  // Four result cells make four commas after the note: three empty cells, then the message, which
  // is quoted because of its own comma.
  EXPECT_EQ(
      csvResultLine(input, failed(4, "API Error (500): oops, sorry"), FormulaCells::AsTheyAre),
      "Anna,\"a, \"\"b\"\"\nc\",,,,\"API Error (500): oops, sorry\"\n");
}

TEST(CsvResults, TheWriterBeginsWithTheHeaderAfterAByteOrderMarkWhenAsked) {
  // The column named =note shows whether the writer passes its formula setting on to the header as
  // well as to the rows.
  const Cells header = {"first_name", "=note"};
  const std::unique_ptr<ResultWriter> plain =
      csvResults().writer({QueryKind::Origin, header, FormulaCells::AsTheyAre});
  EXPECT_EQ(plain->header(false), "first_name,=note,gender,probability,country_of_origin,error\n");
  // The literal is split after the mark because a hex escape takes in every hex digit that
  // follows, and the f of first_name is one.
  EXPECT_EQ(plain->header(true),
            "\xEF\xBB\xBF"
            "first_name,=note,gender,probability,country_of_origin,error\n");
  const std::unique_ptr<ResultWriter> defused =
      csvResults().writer({QueryKind::Gender, header, FormulaCells::Defused});
  EXPECT_EQ(defused->header(false), "first_name,'=note,gender,probability,error\n");
  // The row number 7 leaves no trace in the CSV line; only the input cells and the result cells
  // do.
  EXPECT_EQ(defused->line(7, Cells{"Anna", "+1"}, answered({"female", "0.5", ""})),
            "Anna,'+1,female,0.5,\n");
}

// The output is separated as the input is, so that the spreadsheet that
// wrote the input opens it; a cell holding the delimiter or a comma is
// quoted.
TEST(CsvResults, TheWriterSeparatesCellsByTheInputsDelimiter) {
  const Cells header = {"first_name", "score"};
  // The cell 1,5 is expected in quotes under all three delimiters, since a comma is quoted even
  // where it separates nothing.
  const Cells input = {"Anna", "1,5"};
  struct Case {
    char delimiter;
    std::string_view head;
    std::string_view answeredLine;
    std::string_view failedLine;
  };
  const Case cases[] = {
      {',', "first_name,score,gender,probability,error\n", "Anna,\"1,5\",female,0.98,\n",
       "Anna,\"1,5\",,,\"API Error (500): a; b, c\"\n"},
      {';', "first_name;score;gender;probability;error\n", "Anna;\"1,5\";female;0.98;\n",
       "Anna;\"1,5\";;;\"API Error (500): a; b, c\"\n"},
      {'\t', "first_name\tscore\tgender\tprobability\terror\n", "Anna\t\"1,5\"\tfemale\t0.98\t\n",
       "Anna\t\"1,5\"\t\t\t\"API Error (500): a; b, c\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(csvDelimiterName(c.delimiter)));
    // The fourth member of the layout is the delimiter. Layouts elsewhere in these tests that
    // leave it out expect commas.
    const std::unique_ptr<ResultWriter> writer =
        csvResults().writer({QueryKind::Gender, header, FormulaCells::AsTheyAre, c.delimiter});
    EXPECT_EQ(writer->header(false), c.head);
    EXPECT_EQ(writer->line(1, input, answered({"female", "0.98", ""})), c.answeredLine);
    // The message holds both a semicolon and a comma, so it is quoted in each case. With three
    // result cells, two empty ones stand before it.
    EXPECT_EQ(writer->line(2, input, failed(3, "API Error (500): a; b, c")), c.failedLine);
  }
}

// The first character decides, with one exception: a minus sign that begins a complete plain
// number is harmless. So -12.50 and -1e-3 pass, while -1., -01, -1e, -.5 and "- 1" are not
// complete numbers and count as formulas. A leading plus counts even in +1. A leading tab or
// carriage return counts, but a leading line feed or space does not.
TEST(CsvResults, CellsThatMayRunAsFormulas) {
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
    // Defusing puts one single quote in front and changes nothing else: =1+1 becomes '=1+1, while
    // -0.0 comes back as it was.
    EXPECT_EQ(outputCell(c.cell, FormulaCells::Defused),
              c.formula ? "'" + std::string(c.cell) : std::string(c.cell));
    EXPECT_EQ(outputCell(c.cell, FormulaCells::AsTheyAre), c.cell);
  }
}

TEST(CsvResults, DefusedLinesQuoteEveryFormulaCell) {
  struct Case {
    std::string_view name;
    Cells input;
    RowResult result;
    FormulaCells formulas;
    std::string_view line;
  };
  // The defusing quote goes in before CSV quoting is decided. A cell of tab and b therefore stays
  // bare when defused, because the tab no longer leads, but is quoted in the last case, where it
  // does. The carriage return forces quotes either way, and they go outside the single quote.
  // Result cells and error messages get the same treatment as input cells.
  const Case cases[] = {
      {"input cells, quoted by CSV where needed",
       {"=HYPERLINK(\"x\")", "@a", "\tb", "\rc", "+1", "plain"},
       answered({"female", "0.98", ""}),
       FormulaCells::Defused,
       "\"'=HYPERLINK(\"\"x\"\")\",'@a,'\tb,\"'\rc\",'+1,plain,female,0.98,\n"},
      {"answer cells",
       {"Anna"},
       answered({"=cmd()", "-0.0", ""}),
       FormulaCells::Defused,
       "Anna,'=cmd(),-0.0,\n"},
      {"origin's list",
       {"Anna"},
       answered({"f", "", "+X:1", ""}),
       FormulaCells::Defused,
       "Anna,f,,'+X:1,\n"},
      {"the error",
       {"Anna"},
       failed(3, "-not a number"),
       FormulaCells::Defused,
       "Anna,,,'-not a number\n"},
      {"as they are by default",
       {"=1+1", "\tb"},
       answered({"@x", "", ""}),
       FormulaCells::AsTheyAre,
       "=1+1,\"\tb\",@x,,\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(csvResultLine(c.input, c.result, c.formulas), c.line);
  }
  // Header names follow the cell rule too: =id gets the quote, while a column named -1 is a plain
  // number and stays.
  EXPECT_EQ(
      outputHeader(Cells{"=id", "first_name", "-1"}, QueryKind::Gender, FormulaCells::Defused),
      (Cells{"'=id", "first_name", "-1", "gender", "probability", "error"}));
}

// The header line expected for a Gender run over the input columns first_name and note; it is 41
// bytes long with its line feed.
constexpr std::string_view kCsvHead = "first_name,note,gender,probability,error\n";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

TEST(CsvResults, AKeptFileKeepsWholeRowsUnderTheSameHeader) {
  const std::string head(kCsvHead);
  // This row is 19 bytes, so the header and this row together make 60, the length to keep when the
  // row after it is torn.
  const std::string row1 = "Anna,,female,0.98,\n";
  // The line feed inside the quotes belongs to the cell, so this text counts as one row although
  // it covers two lines.
  const std::string row2 = "Bo,\"multi\nline, \"\"quoted\"\"\",male,0.9,\n";
  const std::string bom(kByteOrderMark);
  // Each plan gives the bytes to keep, the whole rows among them and a flag that is true just
  // where not even the header is whole. A mark in front counts towards the bytes: 3 + 41 + 19 =
  // 63. The header is compared by its cells, not its bytes: with two names quoted and a CRLF
  // ending it takes 40 + 4 + 2 = 46 bytes and still matches.
  const std::vector<PlanCase> cases = {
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
      // Chunks of one and two bytes split the mark.
      {"a byte order mark before the header", bom + head + row1 + "Bo,x",
       ResumePlan{(bom + head + row1).size(), 1, false}},
      {"a torn byte order mark", bom.substr(0, 2), ResumePlan{0, 0, true}},
      {"a byte order mark and a torn header", bom + "first_", ResumePlan{0, 0, true}},
  };
  kept_results::expectEveryChunking(csvResults(), cases);
}

TEST(CsvResults, AKeptFileOfAnotherRunIsRefused) {
  const std::string head(kCsvHead);
  const std::vector<PlanCase> cases = {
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
      {"a mark doubled", std::string(kByteOrderMark) + std::string(kByteOrderMark) + head,
       "Error: cannot resume: the output file's header is not the one this run writes"},
  };
  kept_results::expectEveryChunking(csvResults(), cases);
}

// A kept file is read with the delimiter this run writes; one separated by
// another is refused with both named, whichever way its header is quoted.
TEST(CsvResults, AKeptFileMustUseTheDelimiterThisRunWrites) {
  // The cell 1,5 stands bare here although the writer would quote it; with semicolons as
  // separators it still reads as one cell.
  const std::string semicolons = "first_name;note;gender;probability;error\r\nAnna;1,5;f;1;\r\n";
  const ResultLayout semicolon{QueryKind::Gender, kept_results::kInputHeader,
                               FormulaCells::AsTheyAre, ';'};
  kept_results::expectEveryChunking(
      csvResults(), {{"semicolons", semicolons, ResumePlan{semicolons.size(), 1, false}}},
      semicolon);
  // No layout is given, so the run writes commas; the refusal names the separators instead of
  // reporting a different header.
  kept_results::expectEveryChunking(
      csvResults(),
      {{"semicolons for commas", semicolons,
        "Error: cannot resume: the output file's cells are separated by \";\", this run "
        "separates them by \",\" (the input's delimiter, or the one -delimiter gives)"}});
  const ResultLayout tab{QueryKind::Gender, kept_results::kInputHeader, FormulaCells::AsTheyAre,
                         '\t'};
  // The first file is recognised as separated by commas even behind a byte order mark. The second
  // does use tabs but lacks the note column, so it gets the ordinary header refusal.
  kept_results::expectEveryChunking(
      csvResults(),
      {{"commas for tabs", std::string(kByteOrderMark) + std::string(kCsvHead),
        "Error: cannot resume: the output file's cells are separated by \",\", this run "
        "separates them by tabs (the input's delimiter, or the one -delimiter gives)"},
       {"another header with the same delimiter", "first_name\tgender\tprobability\terror\n",
        "Error: cannot resume: the output file's header is not the one this run writes"}},
      tab);
  // Each case gives the number of leading rows that match the input and the refusal, empty if
  // there is none. In the second file the unquoted Bo;x;y reads as a note of x, not x;y, so only
  // row 1 is kept.
  const std::vector<Cells> input = {{"Anna", "1,5"}, {"Bo", "x;y"}};
  kept_results::expectKeptInEveryChunking(
      csvResults(), input,
      {{"rows separated by semicolons", QueryKind::Gender,
        semicolons + "Bo;\"x;y\";;;API Error (500): x\r\n", 2, ""},
       {"a row read with its delimiter", QueryKind::Gender, semicolons + "Bo;x;y;;;\n", 1,
        "row 2 of the output file is not row 2 of the input"}},
      kept_results::kInputHeader, FormulaCells::AsTheyAre, ';');
}

TEST(CsvResults, AnEndlessTornRecordIsRefusedNotHeld) {
  const std::unique_ptr<KeptFileScanner> scanner =
      csvResults().keptFileScanner({QueryKind::Gender, kept_results::kInputHeader});
  // A whole header comes first, so that the refusal is about the open record and not about a torn
  // header.
  scanner->feed(kCsvHead);
  scanner->feed("\"never closed");
  const std::string block(1 << 20, 'x');
  // The quote is never closed, so these 65 MiB all belong to one record. The refusal is collected
  // from finish(), after the feeding is over.
  for (int k = 0; k < 65; ++k) scanner->feed(block);
  EXPECT_EQ(kept_results::planOf(scanner->finish()),
            PlanOrRefusal("Error: cannot resume: the output file ends in a record "
                          "longer than any this program writes"));
}

TEST(CsvResults, KeptRowsAreTheRowsOfThisInput) {
  const std::vector<Cells> input = {{"Anna", "a,\"b\""}, {"Bo", "x\ny"}};
  const std::string head(kCsvHead);
  const std::string bom(kByteOrderMark);
  // Only the input's columns are compared, by value: a quoted "Bo" equals Bo, and an error row
  // matches as well as an answered one. The count stops at the first row that differs, so a
  // different row 1 keeps nothing.
  const std::vector<KeptCase> cases = {
      {"rows of this input", QueryKind::Gender,
       head + "Anna,\"a,\"\"b\"\"\",f,1,\n\"Bo\",\"x\ny\",,,API Error (500): x\n", 2, ""},
      {"after a byte order mark", QueryKind::Gender,
       bom + head + "Anna,\"a,\"\"b\"\"\",f,1,\nBo,\"x\ny\",f,1,\n", 2, ""},
      {"another row 2", QueryKind::Gender, head + "Anna,\"a,\"\"b\"\"\",f,1,\nBo,x,f,1,\n", 1,
       "row 2 of the output file is not row 2 of the input"},
      {"another row 1", QueryKind::Gender, head + "Ann,x,f,1,\n", 0,
       "row 1 of the output file is not row 1 of the input"},
  };
  kept_results::expectKeptInEveryChunking(csvResults(), input, cases);
}

// A run with -defuse-formulas writes the header and the cells with a quote
// before each that may run as a formula; resuming it with the option must
// read them back as the input's, and without it must refuse the file.
TEST(CsvResults, AFileWrittenWithDefusedFormulasResumes) {
  const Cells header = {"first_name", "-note"};
  // The third row is not written in full: its -0.5 is a plain number and needs no quote, and its
  // line serves as the torn end below.
  const std::vector<Cells> input = {{"=Anna", "+1"}, {"Bo", "@x"}, {"Cy", "-0.5"}};
  const ResultLayout defused{QueryKind::Gender, header, FormulaCells::Defused};
  const std::unique_ptr<ResultWriter> writer = csvResults().writer(defused);
  std::string file = writer->header(false);
  EXPECT_EQ(file, "first_name,'-note,gender,probability,error\n");
  file += writer->line(1, input[0], answered({"female", "0.5", ""}));
  // The message keeps its -x, since the hyphen is not the cell's first character.
  file += writer->line(2, input[1], failed(3, "API Error (500): -x"));
  EXPECT_EQ(file,
            "first_name,'-note,gender,probability,error\n'=Anna,'+1,female,0.5,\n"
            "Bo,'@x,,,API Error (500): -x\n");
  // The whole part is 43 + 23 + 29 = 95 bytes, the torn tail adds 5, and the plan must cut back to
  // 95 with 2 rows.
  const std::string torn = file + "Cy,-0";

  kept_results::expectEveryChunking(
      csvResults(), {{"defused", torn, ResumePlan{file.size(), 2, false}}}, defused);
  // Without defusing, this run would write -note where the file has '-note, so the headers differ.
  kept_results::expectEveryChunking(
      csvResults(),
      {{"as they are", torn,
        "Error: cannot resume: the output file's header is not the one this run writes"}},
      {QueryKind::Gender, header, FormulaCells::AsTheyAre});

  const std::vector<Cells> kept = {input[0], input[1]};
  kept_results::expectKeptInEveryChunking(csvResults(), kept,
                                          {{"defused", QueryKind::Gender, file, 2, ""}}, header,
                                          FormulaCells::Defused);
  // Here the refusal names row 1 and not the header: the first cell reads '=Anna, which without
  // defusing is not the input's =Anna.
  kept_results::expectKeptInEveryChunking(csvResults(), kept,
                                          {{"as they are", QueryKind::Gender, file, 0,
                                            "row 1 of the output file is not row 1 of the input"}},
                                          header, FormulaCells::AsTheyAre);
}

}  // namespace
