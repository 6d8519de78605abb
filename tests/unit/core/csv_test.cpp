/*
 * Checks the CSV reader, the search for the delimiter, the line writer and the scanner for whole
 * records, mostly by tables of cases. The reader is pulled: next() yields a record, asks for
 * input, ends or fails, and the caller answers a request with feed() or, when nothing is left,
 * finish(). The same tables are read whole, split at each position and byte by byte, since the way
 * input arrives must not alter records, line numbers or errors. Later tests join the parts,
 * reading back what csvLine wrote and cutting written text at each length.
 */
#include "core/csv.hpp"

#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.hpp"

// GoogleTest finds PrintTo by the namespace of its argument's type, so both overloads stay outside
// the unnamed namespace below; inside it they would not be found and failures would print raw
// bytes.
void PrintTo(const CsvRecord& record, std::ostream* out) {
  *out << "line " << record.line << ":";
  for (const std::string& field : record.fields) *out << " " << quote(field);
}

void PrintTo(const CsvError& error, std::ostream* out) {
  *out << "line " << error.line << ": " << error.message;
}

namespace {

using namespace std::literals;

// Holds the records returned before the end or the failure, so a test can see that good records
// ahead of a bad one are still delivered.
struct ReadResult {
  std::vector<CsvRecord> records;
  std::optional<CsvError> error;

  bool operator==(const ReadResult&) const = default;
};

// Drives a reader the way a program reading a stream does: next() until it
// asks for input, then the next piece, then finish() when none is left.
ReadResult readPieces(std::span<const std::string_view> pieces, CsvLimits limits = {},
                      std::optional<char> delimiter = ',') {
  CsvReader reader(limits, delimiter);
  ReadResult result;
  size_t nextPiece = 0;
  // One record is reused for each call of next(), and push_back stores a copy of it before the
  // next call overwrites it.
  CsvRecord record;
  for (;;) {
    switch (reader.next(record)) {
      case CsvReader::Step::Record:
        result.records.push_back(record);
        break;
      case CsvReader::Step::NeedInput:
        if (nextPiece < pieces.size()) {
          reader.feed(pieces[nextPiece++]);
        } else {
          // After this the loop relies on the reader to reach End or Failed; records still held
          // back, such as a last line without a break, come out first.
          reader.finish();
        }
        break;
      case CsvReader::Step::End:
        return result;
      case CsvReader::Step::Failed:
        result.error = reader.error();
        return result;
    }
  }
}

ReadResult readWhole(std::string_view input, CsvLimits limits = {},
                     std::optional<char> delimiter = ',') {
  const std::string_view pieces[] = {input};
  return readPieces(pieces, limits, delimiter);
}

// A cut of 0 or of the full size makes one piece empty. It must not exceed the size, because
// substr throws beyond the end.
ReadResult readSplitAt(std::string_view input, size_t cut, std::optional<char> delimiter = ',') {
  const std::string_view pieces[] = {input.substr(0, cut), input.substr(cut)};
  return readPieces(pieces, {}, delimiter);
}

ReadResult readByteByByte(std::string_view input, std::optional<char> delimiter = ',') {
  // Empty input gives no pieces at all, so the reader goes from its first request straight to
  // finish().
  std::vector<std::string_view> pieces;
  for (size_t k = 0; k < input.size(); ++k) pieces.push_back(input.substr(k, 1));
  return readPieces(pieces, {}, delimiter);
}

// The number beside each record's fields is the line on which the record starts, counted from 1. A
// case without an error must reach the end of its input.
struct ReadCase {
  std::string_view name;
  std::string_view input;
  std::vector<CsvRecord> records;
  std::optional<CsvError> error = std::nullopt;
};

const std::vector<ReadCase>& wellFormedCases() {
  static const std::vector<ReadCase> cases = {
      {"empty input", "", {}},
      {"LF endings", "a,b\nc,d\n", {{{"a", "b"}, 1}, {{"c", "d"}, 2}}},
      {"CRLF endings", "a,b\r\nc,d\r\n", {{{"a", "b"}, 1}, {{"c", "d"}, 2}}},
      {"lone CR endings", "a,b\rc,d\r", {{{"a", "b"}, 1}, {{"c", "d"}, 2}}},
      {"mixed endings", "a\r\nb\nc\rd", {{{"a"}, 1}, {{"b"}, 2}, {{"c"}, 3}, {{"d"}, 4}}},
      {"last line without a break", "a,b\nc,d", {{{"a", "b"}, 1}, {{"c", "d"}, 2}}},
      {"empty fields",
       ",\na,\n,b\n,,",
       {{{"", ""}, 1}, {{"a", ""}, 2}, {{"", "b"}, 3}, {{"", "", ""}, 4}}},
      {"one empty quoted field", "\"\"\n\"\"", {{{""}, 1}, {{""}, 2}}},
      {"quoted fields", "\"a\",\"b c\"\n", {{{"a", "b c"}, 1}}},
      {"comma inside quotes", "\"Doe, Jane\",x\n", {{{"Doe, Jane", "x"}, 1}}},
      {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", {{{"say \"hi\"", "\""}, 1}}},
      {"quoted field last without a break", "a,\"b\"", {{{"a", "b"}, 1}}},
      {"LF inside quotes", "\"x\ny\",z\nnext\n", {{{"x\ny", "z"}, 1}, {{"next"}, 3}}},
      {"CRLF inside quotes is kept", "\"x\r\ny\"\r\nq\r\n", {{{"x\r\ny"}, 1}, {{"q"}, 3}}},
      {"lone CR inside quotes", "\"x\ry\"\nq", {{{"x\ry"}, 1}, {{"q"}, 3}}},
      {"blank lines are skipped", "\n\na\n\r\n\nb\n\n", {{{"a"}, 3}, {{"b"}, 6}}},
      {"spaces are data", " a , b \n\" q \"\n", {{{" a ", " b "}, 1}, {{" q "}, 2}}},
      {"a line of one space is a record", " \n", {{{" "}, 1}}},
      {"byte order mark skipped",
       "\xEF\xBB\xBFname,email\nA,a@x\n",
       {{{"name", "email"}, 1}, {{"A", "a@x"}, 2}}},
      {"byte order mark before a quote", "\xEF\xBB\xBF\"a\"\n", {{{"a"}, 1}}},
      {"byte order mark alone", "\xEF\xBB\xBF", {}},
      {"only the first byte order mark", "\xEF\xBB\xBF\xEF\xBB\xBFx\n", {{{"\xEF\xBB\xBFx"}, 1}}},
      {"byte order mark later is data", "a\n\xEF\xBB\xBF\n", {{{"a"}, 1}, {{"\xEF\xBB\xBF"}, 2}}},
      {"part of a byte order mark is data", "\xEF\xBB", {{{"\xEF\xBB"}, 1}}},
      {"UTF-8 and odd bytes pass through", "Zoë,\xff\x01\n", {{{"Zoë", "\xff\x01"}, 1}}},
      {"NUL is data", "a\0b\n"sv, {{{"a\0b"s}, 1}}},
  };
  return cases;
}

const std::vector<ReadCase>& malformedCases() {
  static const std::vector<ReadCase> cases = {
      {"unclosed quote", "a,\"b\nc\n", {}, CsvError{1, "unclosed quote"}},
      {"unclosed quote after records",
       "ok\nfine\n\"x\n\ny",
       {{{"ok"}, 1}, {{"fine"}, 2}},
       CsvError{3, "unclosed quote"}},
      {"unclosed quote at the very end", "a\n\"", {{{"a"}, 1}}, CsvError{2, "unclosed quote"}},
      {"doubled quote does not close", "\"a\"\"", {}, CsvError{1, "unclosed quote"}},
      {"quote inside an unquoted field",
       "a\"b\n",
       {},
       CsvError{1, "quote inside an unquoted field"}},
      {"quote ending an unquoted field",
       "ok\nab\"\n",
       {{{"ok"}, 1}},
       CsvError{2, "quote inside an unquoted field"}},
      {"quote after a leading space",
       " \"a\"\n",
       {},
       CsvError{1, "quote inside an unquoted field"}},
      {"text after a closing quote", "\"a\"b\n", {}, CsvError{1, "text after a closing quote"}},
      {"space after a closing quote", "\"a\" ,b\n", {}, CsvError{1, "text after a closing quote"}},
      {"text after a quoted field over lines",
       "h\r\n\"multi\r\nline\"x\r\n",
       {{{"h"}, 1}},
       CsvError{3, "text after a closing quote"}},
  };
  return cases;
}

void expectRead(const ReadCase& c, const ReadResult& result) {
  // Records and error are compared apart, so a failure shows which of the two is wrong and both
  // are reported.
  EXPECT_EQ(result.records, c.records);
  EXPECT_EQ(result.error, c.error);
}

TEST(CsvReader, ReadsWellFormedInput) {
  for (const ReadCase& c : wellFormedCases()) {
    SCOPED_TRACE(c.name);
    expectRead(c, readWhole(c.input));
  }
}

TEST(CsvReader, ReportsMalformedInputWithItsLineAfterTheRecordsBefore) {
  for (const ReadCase& c : malformedCases()) {
    SCOPED_TRACE(c.name);
    expectRead(c, readWhole(c.input));
  }
}

TEST(CsvReader, ChunkBoundariesChangeNothing) {
  for (const auto* table : {&wellFormedCases(), &malformedCases()}) {
    for (const ReadCase& c : *table) {
      SCOPED_TRACE(c.name);
      // The bound is inclusive so that both ends are tried. In "a,b\r\nc,d\r\n" a cut at 4 parts
      // the CR from its LF, and the reader must still count one line break there.
      for (size_t cut = 0; cut <= c.input.size(); ++cut) {
        SCOPED_TRACE("split at " + std::to_string(cut));
        expectRead(c, readSplitAt(c.input, cut));
      }
      SCOPED_TRACE("byte by byte");
      // Here a byte order mark, a CRLF and a doubled quote each arrive over several calls, more
      // than a single cut can cause.
      expectRead(c, readByteByByte(c.input));
    }
  }
}

std::string withDelimiter(std::string_view text, char delimiter) {
  std::string out(text);
  for (char& c : out) {
    if (c == ',') c = delimiter;
  }
  return out;
}

// Every case again with the comma replaced by another delimiter, in the
// input and in the fields alike: the rules are the same for each.
TEST(CsvReader, ReadsEachDelimiterByTheSameRules) {
  for (const char delimiter : {';', '\t'}) {
    SCOPED_TRACE(std::string(csvDelimiterName(delimiter)));
    for (const auto* table : {&wellFormedCases(), &malformedCases()}) {
      for (const ReadCase& c : *table) {
        SCOPED_TRACE(c.name);
        // The tables are shared constants, so the expected records are changed in a copy. The
        // expected error needs no change, as its message does not name the delimiter.
        ReadCase changed = c;
        for (CsvRecord& record : changed.records) {
          // Commas that are data are replaced as well: "Doe, Jane" becomes "Doe; Jane" in input
          // and expectation, so quoting is tested against the new delimiter.
          for (std::string& field : record.fields) field = withDelimiter(field, delimiter);
        }
        const std::string input = withDelimiter(c.input, delimiter);
        expectRead(changed, readWhole(input, {}, delimiter));
        expectRead(changed, readByteByByte(input, delimiter));
      }
    }
  }
}

TEST(CsvReader, TakesOnlyItsOwnDelimiterAsOne) {
  // One text holds all three delimiters, and each setting splits it at a different place into two
  // fields, leaving the other two characters as data.
  EXPECT_EQ(readWhole("a;b,c\td\n", {}, ','), (ReadResult{{{{"a;b", "c\td"}, 1}}, {}}));
  EXPECT_EQ(readWhole("a;b,c\td\n", {}, ';'), (ReadResult{{{{"a", "b,c\td"}, 1}}, {}}));
  EXPECT_EQ(readWhole("a;b,c\td\n", {}, '\t'), (ReadResult{{{{"a;b,c", "d"}, 1}}, {}}));
}

struct DetectCase {
  std::string_view name;
  std::string_view text;
  char delimiter;
};

// Only the first line that is not empty counts, and quoted text is not searched. In a,b;c;d the
// semicolon makes three cells and the comma two, so the semicolon wins; a,b;c makes two either way
// and goes to the comma. After a doubled byte order mark the second mark is itself the header, one
// cell wide, so the comma is chosen although the next line has a semicolon.
const DetectCase kDetectCases[] = {
    {"commas", "id,first_name,email\n", ','},
    {"semicolons", "id;first_name;email\r\n", ';'},
    {"tabs", "id\tfirst_name\temail\n", '\t'},
    {"one column", "first_name\n", ','},
    {"empty input", "", ','},
    {"a header without a line break", "a;b", ';'},
    {"only the header line counts", "a;b\n1,2,3,4,5\n", ';'},
    {"empty lines before the header are skipped", "\r\n\na\tb\n", '\t'},
    {"delimiters inside quotes do not count", "\"a;b;c;d\",e,f\n", ','},
    {"a quoted line break is inside the header", "\"a\nb\";c;d\n1,2,3,4,5,6\n", ';'},
    {"the most cells win", "a,b;c;d\n", ';'},
    {"a tie goes to the comma", "a,b;c\n", ','},
    {"a tie goes to the semicolon before the tab", "a;b\tc\n", ';'},
    {"a byte order mark is no cell", "\xEF\xBB\xBFid;name\n", ';'},
    {"empty lines after a byte order mark are skipped", "\xEF\xBB\xBF\r\nid;name\n", ';'},
    {"a second byte order mark is a cell", "\xEF\xBB\xBF\xEF\xBB\xBF\r\nid;name\n", ','},
    {"decimal commas of a later row change nothing", "name;score\nAnna;1,5\n", ';'},
    {"empty cells count as cells", ";;\n", ';'},
};

TEST(CsvDelimiter, IsTheOneThatSplitsTheHeaderIntoTheMostCells) {
  for (const DetectCase& c : kDetectCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detectCsvDelimiter(c.text), c.delimiter);
  }
}

// The reader finds it from the header line, however the chunks split it,
// and reads every record with it.
TEST(CsvDelimiter, IsFoundByTheReaderFromTheHeaderLine) {
  for (const DetectCase& c : kDetectCases) {
    SCOPED_TRACE(c.name);
    const std::string_view pieces[] = {c.text};
    // Passing nullopt asks the reader to find the delimiter itself. The result must equal a read
    // in which the expected delimiter was given.
    const ReadResult whole = readPieces(pieces, {}, std::nullopt);
    EXPECT_EQ(whole, readWhole(c.text, {}, c.delimiter));
    EXPECT_EQ(readByteByByte(c.text, std::nullopt), whole);
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      // A cut may fall inside the header line, so the reader may not settle on a delimiter from
      // the first piece alone.
      EXPECT_EQ(readSplitAt(c.text, cut, std::nullopt), whole) << "split at " << cut;
    }
  }
  CsvReader reader({}, std::nullopt);
  // The semicolon is quoted and the comma stands in a later row, so the tab is the only character
  // that splits this header.
  reader.feed("\xEF\xBB\xBF\"a;b\"\tc\r\n1,5\t2\r\n");
  reader.finish();
  CsvRecord record;
  ASSERT_EQ(reader.next(record), CsvReader::Step::Record);
  // The delimiter is known by the time the first record has been returned.
  EXPECT_EQ(reader.delimiter(), '\t');
  EXPECT_EQ(record.fields, (std::vector<std::string>{"a;b", "c"}));
  ASSERT_EQ(reader.next(record), CsvReader::Step::Record);
  EXPECT_EQ(record.fields, (std::vector<std::string>{"1,5", "2"}));
}

// A header line longer than a record may be is not waited for without end:
// the delimiter is found from the first bytes, and the record then fails.
TEST(CsvDelimiter, IsFoundWithinTheRecordLimit) {
  // The header is 104 bytes without a line break, against a limit of 16; its two semicolons are
  // within the first 4 bytes.
  const std::string header = "a;b;" + std::string(100, 'x');
  const std::string_view pieces[] = {header, "\n"};
  CsvReader reader({.maxRecordBytes = 16}, std::nullopt);
  reader.feed(header);
  CsvRecord record;
  // The failure comes from the first call of next(), with no line break seen and finish() not
  // called.
  EXPECT_EQ(reader.next(record), CsvReader::Step::Failed);
  EXPECT_EQ(reader.delimiter(), ';');
  // Once more through the reading loop, to check the error: the message gives the limit, not the
  // length of the record.
  EXPECT_EQ(readPieces(pieces, {.maxRecordBytes = 16}, std::nullopt).error,
            (CsvError{1, "record longer than 16 bytes"}));
}

TEST(CsvDelimiter, IsNamedAsTheOptionNamesIt) {
  for (const char delimiter : kCsvDelimiters) {
    EXPECT_EQ(csvDelimiterNamed(csvDelimiterName(delimiter)), delimiter);
  }
  // The tab goes by a word, and the character itself is not accepted as a name. Unknown and empty
  // names give nullopt rather than a default.
  EXPECT_EQ(csvDelimiterName('\t'), "tab");
  EXPECT_EQ(csvDelimiterNamed("\t"), std::nullopt);
  EXPECT_EQ(csvDelimiterNamed("|"), std::nullopt);
  EXPECT_EQ(csvDelimiterNamed(""), std::nullopt);
}

TEST(CsvReader, EmptyChunksChangeNothing) {
  // An empty piece is not the end of input; only finish() is. The pieces split the byte order mark
  // and a quoted field, and joined they read a,"b" and a line feed.
  const std::string_view pieces[] = {"", "\xEF", "", "\xBB\xBF", "", "a,\"b", "", "\"\n", ""};
  const ReadResult expected{{{{"a", "b"}, 1}}, std::nullopt};
  EXPECT_EQ(readPieces(pieces), expected);
}

// Whether the input began with the mark, told to the writer of its results,
// whichever way the chunks split it.
TEST(CsvReader, SaysWhetherTheInputBeganWithAByteOrderMark) {
  const std::pair<std::string_view, bool> cases[] = {
      {"\xEF\xBB\xBF"
       "a\n",
       true},
      {"\xEF\xBB\xBF", true},
      {"a\n", false},
      {"\xEF\xBB", false},
      {"a\n\xEF\xBB\xBF\n", false},
      {"", false},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(input));
    for (size_t cut = 0; cut <= input.size(); ++cut) {
      CsvReader reader;
      reader.feed(input.substr(0, cut));
      CsvRecord record;
      // Takes what the first piece allows before the second is fed, so the reader has to hold back
      // an unfinished mark. At a cut of 1 it has seen only the first of the three bytes.
      while (reader.next(record) == CsvReader::Step::Record) {
      }
      reader.feed(input.substr(cut));
      reader.finish();
      while (reader.next(record) == CsvReader::Step::Record) {
      }
      // Asked only after the input has ended: two bytes of the mark followed by the end must give
      // false, and the mark alone must give true.
      EXPECT_EQ(reader.sawByteOrderMark(), expected) << "split at " << cut;
    }
  }
}

struct LimitCase {
  std::string_view name;
  // The first number limits the bytes of a record, the second its fields.
  CsvLimits limits;
  std::string_view input;
  std::vector<CsvRecord> records;
  std::optional<CsvError> error;
};

TEST(CsvReader, RefusesRecordsBeyondItsLimits) {
  const LimitCase cases[] = {
      {"at the byte limit",
       {8, 16},
       "12345678\n\"123456\"\n",
       {{{"12345678"}, 1}, {{"123456"}, 2}},
       std::nullopt},
      {"one byte over",
       {8, 16},
       "12345678\n123456789\n",
       {{{"12345678"}, 1}},
       CsvError{2, "record longer than 8 bytes"}},
      {"separators and quotes count",
       {8, 16},
       "a,b,c,d,e\n",
       {},
       CsvError{1, "record longer than 8 bytes"}},
      {"line breaks inside quotes count, reported where the record starts",
       {8, 16},
       "x\n\"1\n2\n3\n4\n\"\n",
       {{{"x"}, 1}},
       CsvError{2, "record longer than 8 bytes"}},
      {"at the field limit",
       {100, 3},
       "a,b,c\n,,\n",
       {{{"a", "b", "c"}, 1}, {{"", "", ""}, 2}},
       std::nullopt},
      {"one field over",
       {100, 3},
       "a,b,c\na,b,c,d\n",
       {{{"a", "b", "c"}, 1}},
       CsvError{2, "record of more than 3 fields"}},
      {"an empty field after a last comma counts",
       {100, 3},
       "a,b,c,",
       {},
       CsvError{1, "record of more than 3 fields"}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult expected{c.records, c.error};
    EXPECT_EQ(readWhole(c.input, c.limits), expected);
  }
}

// A file without a line break must fail once the limit is passed, without the
// reader holding the rest of it.
TEST(CsvReader, HostileRecordFailsAsSoonAsItPassesTheLimit) {
  CsvReader reader(CsvLimits{1 << 16, 16});
  const std::string chunk(4096, 'a');
  CsvRecord record;
  size_t fed = 0;
  CsvReader::Step step = reader.next(record);
  // The bound of 16 MiB ends the loop even if the reader never fails, so the test cannot run on
  // without end.
  while (step == CsvReader::Step::NeedInput && fed < (1 << 24)) {
    reader.feed(chunk);
    fed += chunk.size();
    step = reader.next(record);
  }
  ASSERT_EQ(step, CsvReader::Step::Failed);
  // Sixteen chunks of 4096 make 65536 bytes, exactly the limit, and are still accepted; the
  // seventeenth brings the total to 69632 and must fail at once.
  EXPECT_EQ(fed, (1 << 16) + chunk.size());
  EXPECT_EQ(reader.error(), (CsvError{1, "record longer than 65536 bytes"}));
}

TEST(CsvReader, StaysFailed) {
  CsvReader reader;
  CsvRecord record;
  ASSERT_EQ(reader.next(record), CsvReader::Step::NeedInput);
  reader.feed("ok\nbad\"\nlater\n");
  ASSERT_EQ(reader.next(record), CsvReader::Step::Record);
  ASSERT_EQ(reader.next(record), CsvReader::Step::Failed);
  // Neither more input nor finish() revives the reader. The line "later", which was already fed,
  // is not returned, and the error keeps its first line and message.
  reader.feed("more\n");
  reader.finish();
  EXPECT_EQ(reader.next(record), CsvReader::Step::Failed);
  EXPECT_EQ(reader.error(), (CsvError{2, "quote inside an unquoted field"}));
}

TEST(CsvReader, EndsOnlyOnceFinished) {
  CsvReader reader;
  CsvRecord record;
  reader.feed("a");
  // Without a line break the field could still go on, so the reader waits; finish() turns the a
  // into a record.
  EXPECT_EQ(reader.next(record), CsvReader::Step::NeedInput);
  reader.finish();
  ASSERT_EQ(reader.next(record), CsvReader::Step::Record);
  EXPECT_EQ(record, (CsvRecord{{"a"}, 1}));
  EXPECT_EQ(reader.next(record), CsvReader::Step::End);
  // End is repeated when asked again, not replaced by another request for input.
  EXPECT_EQ(reader.next(record), CsvReader::Step::End);
}

// --- writing ---------------------------------------------------------------

struct WriteCase {
  std::vector<std::string> fields;
  std::string_view line;
};

TEST(CsvLine, QuotesOnlyWhatNeedsIt) {
  // Beyond commas, quotes and line breaks, a space or tab at either end of a field calls for
  // quotes, and so does a byte order mark at its start, which a reader could take for the file's
  // own. One lone empty field is written as "", since an empty line would be skipped on reading;
  // two empty fields need no quotes because the comma shows them. A record without fields gives an
  // empty line.
  const WriteCase cases[] = {
      {{"a", "b"}, "a,b\n"},
      {{"Zoë", "a b", "x@y.z"}, "Zoë,a b,x@y.z\n"},
      {{"Doe, Jane"}, "\"Doe, Jane\"\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
      {{"\""}, "\"\"\"\"\n"},
      {{"x\ny", "x\r\ny", "x\r"}, "\"x\ny\",\"x\r\ny\",\"x\r\"\n"},
      {{" a", "a ", "\ta", "a\t"}, "\" a\",\"a \",\"\ta\",\"a\t\"\n"},
      {{"\xEF\xBB\xBFx", "x\xEF\xBB\xBF"}, "\"\xEF\xBB\xBFx\",x\xEF\xBB\xBF\n"},
      {{""}, "\"\"\n"},
      {{"", ""}, ",\n"},
      {{"a", "", "b"}, "a,,b\n"},
      {{}, "\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.fields));
    EXPECT_EQ(csvLine(c.fields), c.line);
  }
}

// A field holding the delimiter in use is quoted; one holding a comma is
// too, whatever the delimiter, for readers that take any file for comma
// separated; the other delimiters are data.
TEST(CsvLine, QuotesTheDelimiterInUseAndCommas) {
  // One field for each delimiter and an empty one last: x;y is quoted only under the semicolon and
  // the field with the tab only under the tab, while 1,5 is quoted under all three.
  const std::vector<std::string> fields = {"a", "1,5", "x;y", "p\tq", ""};
  EXPECT_EQ(csvLine(fields, ','), "a,\"1,5\",x;y,p\tq,\n");
  EXPECT_EQ(csvLine(fields, ';'), "a;\"1,5\";\"x;y\";p\tq;\n");
  EXPECT_EQ(csvLine(fields, '\t'), "a\t\"1,5\"\tx;y\t\"p\tq\"\t\n");
  // The rule for a single empty field holds for the other delimiters too.
  EXPECT_EQ(csvLine(std::vector<std::string>{""}, ';'), "\"\"\n");
}

TEST(CsvLine, ReadsBackAsWritten) {
  const std::vector<std::vector<std::string>> records = {
      {"a;b", "c\td", "1,5"},
      {"\t", ";", "x; y"},
      {"first_name", "email", "note"},
      {"Zoë", "z@x", "says \"hi\", twice"},
      {""},
      {"", ""},
      {" padded ", "\tx", "y\t"},
      {"multi\nline", "crlf\r\ninside", "lone\rcr"},
      {"\xEF\xBB\xBFmark", "\"", "\"\""},
      {std::string("nul\0inside", 10), "\xff", ","},
  };
  // First in the file too, where a byte order mark would be dropped; with
  // each delimiter, given to the reader or found by it.
  for (const char delimiter : kCsvDelimiters) {
    for (size_t first = 0; first < records.size(); ++first) {
      std::string text;
      std::vector<CsvRecord> expected;
      for (size_t k = 0; k < records.size(); ++k) {
        // Starts at a different record each time and wraps round, so each of the ten comes first
        // once while the others still follow.
        const std::vector<std::string>& fields = records[(first + k) % records.size()];
        text += csvLine(fields, delimiter);
        // The line of a record depends on the rotation and on breaks inside earlier fields, so it
        // is set to 0 here and in the records read back, and only the fields are compared.
        expected.push_back({fields, 0});
      }
      ReadResult given = readWhole(text, {}, delimiter);
      for (CsvRecord& record : given.records) record.line = 0;
      EXPECT_EQ(given, (ReadResult{expected, std::nullopt}))
          << "starting with record " << first << ", delimiter " << csvDelimiterName(delimiter);
      // Found by the reader from a header of plain names.
      const std::vector<std::string> header = {"id", "name", "note"};
      // Has to come after the comparison above, which expects no header. The header is needed
      // because a first record such as one empty field looks the same under each delimiter, and
      // the comma would win; three plain names split only at the delimiter in use.
      expected.insert(expected.begin(), {header, 0});
      ReadResult found = readWhole(csvLine(header, delimiter) + text, {}, std::nullopt);
      for (CsvRecord& record : found.records) record.line = 0;
      EXPECT_EQ(found, (ReadResult{expected, std::nullopt}))
          << "starting with record " << first << ", delimiter " << csvDelimiterName(delimiter)
          << " found";
    }
  }
}

// --- whole records ---------------------------------------------------------

struct WholeCase {
  std::string_view bytes;
  // The offset just past the line break of the last whole record, or 0 if there is none; cutting
  // the bytes there leaves whole records only.
  uint64_t end;
};

TEST(CsvWholeRecords, FindsTheEndOfTheLastWholeRecord) {
  // Unlike the reader, which takes a last line without a break as a record, the scanner treats it
  // as torn: "a,b" gives 0. A break inside quotes ends nothing, so the closed record ends at 17
  // while the torn one leaves the end at 2, after the header. A lone CR already completes a
  // record, so "h\r" gives 2.
  const WholeCase cases[] = {
      {"", 0},
      {"a,b", 0},
      {"a,b\n", 4},
      {"h\na,b", 2},
      {"h\na,b\n", 6},
      {"h\r\na\r\n", 6},
      {"h\r", 2},
      {"h\n\"torn\ninside", 2},
      {"h\n\"whole\ninside\"\n", 17},
      {"h\n\"a,\"\"b\"\"\n", 2},     // torn after a doubled quote
      {"h\n\"a,\"\"b\"\"\"\n", 12},  // the same, closed
      {"h\n\"\"\nx", 5},             // an empty quoted field
      {"h\n\n\n", 4},                // blank lines are whole
  };
  for (const WholeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(wholeRecordsEnd(c.bytes), c.end);
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      CsvWholeRecords scanner;
      scanner.feed(c.bytes.substr(0, cut));
      // State inside quotes, and after a quote that may be the first of a doubled pair, must carry
      // over from the first piece to the second.
      scanner.feed(c.bytes.substr(cut));
      EXPECT_EQ(scanner.end(), c.end) << "split at " << cut;
    }
  }
}

TEST(CsvWholeRecords, CutsATornWriteBackToWholeRecords) {
  const std::vector<std::vector<std::string>> records = {
      {"name", "gender"}, {"Ann, \"A\"", "female"}, {"two\nlines", ""}, {"Bo", "male"}};
  std::string text;
  // Offsets just past each written record; here they are 12, 32, 45 and 53.
  std::vector<size_t> ends;
  for (const auto& fields : records) {
    text += csvLine(fields);
    ends.push_back(text.size());
  }
  size_t whole = 0;
  for (size_t length = 0; length <= text.size(); ++length) {
    // Keeps whole equal to the number of records that fit in length bytes. A single step is
    // enough, because length grows by one and no two records end at the same offset.
    if (whole < ends.size() && ends[whole] == length) ++whole;
    const uint64_t end = wholeRecordsEnd(std::string_view(text).substr(0, length));
    // A tear at 31 falls back to 12, while at 32 the second record is complete and the end moves
    // to 32.
    ASSERT_EQ(end, whole == 0 ? 0 : ends[whole - 1]) << "torn at " << length;
    // The cut text must also satisfy the reader. At a length of 40 the tear lies inside the quotes
    // of the third record; cut back to 32 bytes, the text reads as two records without an unclosed
    // quote.
    const ReadResult kept = readWhole(std::string_view(text).substr(0, end));
    EXPECT_FALSE(kept.error);
    EXPECT_EQ(kept.records.size(), whole);
  }
}

}  // namespace
