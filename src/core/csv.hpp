// CSV (RFC 4180): a streaming reader, a writer, finding the delimiter a file
// uses, and finding where the last whole record of a written file ends. Pure: bytes in, records or
// descriptions out; nothing here reads a file, and failures are values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The delimiters a file may use between cells: the comma; the semicolon,
// which spreadsheets write where the comma is the decimal mark (French,
// German, Italian, Spanish and other settings); the tab of "Text (Tab
// delimited)" files.
inline constexpr char kCsvDelimiters[] = {',', ';', '\t'};

// The delimiter of a file whose header line begins `text` (the header ends
// at the first line break outside quotes; a byte order mark and empty lines
// before it are skipped): the one of kCsvDelimiters that splits it into the most cells
// outside quotes, the earlier one on a tie. A header with none is one
// column: the comma.
char detectCsvDelimiter(std::string_view text);
// How messages and -delimiter name a delimiter: ",", ";" or "tab".
std::string_view csvDelimiterName(char delimiter);
// The delimiter -delimiter names, if it is one of kCsvDelimiters.
std::optional<char> csvDelimiterNamed(std::string_view name);

struct CsvRecord {
  std::vector<std::string> fields;  // never empty
  size_t line = 0;                  // the line the record starts on, from 1

  bool operator==(const CsvRecord&) const = default;
};

struct CsvError {
  size_t line = 0;  // from 1
  std::string message;

  bool operator==(const CsvError&) const = default;
};

// Bounds on one record, so that a hostile file cannot exhaust memory: with
// the defaults a record takes a few MiB at most.
struct CsvLimits {
  size_t maxRecordBytes = size_t{1} << 20;  // its bytes before the line break
  size_t maxFields = 16384;
};

// Reads CSV fed in chunks of any size and yields whole records. It holds only
// the unread rest of the last chunk and the record being read.
//
// The rules, RFC 4180 with these choices:
// - Fields are separated by one delimiter (a comma unless told otherwise),
//   which is given, or found from the header line by detectCsvDelimiter().
// - A field is quoted when its first byte is a double quote; inside, two
//   quotes stand for one, and delimiters, CR and LF are data, kept as they
//   are.
// - A record ends at LF, CRLF or a lone CR outside quotes (files from old
//   spreadsheets end lines with CR alone), or at the end of the input.
// - Lines are counted the same way, inside quotes too.
// - A UTF-8 byte order mark at the very start is skipped.
// - An empty line is skipped: it holds no field, not even an empty one. A
//   record of one empty field is written as "".
// - Spaces are data, also around quoted fields, so `"a" ,b` is malformed.
// - Strict: a quote inside an unquoted field and text after a closing quote
//   are errors, not data. Both mean the file was written by something that
//   does not quote properly, and taking such a line as data could shift the
//   columns of every row after it without a word.
// No check is made on the bytes themselves: fields may hold any byte.
class CsvReader {
 public:
  enum class Step {
    Record,     // `record` holds the next record
    NeedInput,  // every byte fed so far is used: feed() more, or finish()
    End,        // the input ended after the last record
    Failed,     // see error(); every later call fails the same way
  };

  // `delimiter`: nullopt finds it from the header line, which is then read
  // whole (up to the record limit) before the first record is given.
  explicit CsvReader(CsvLimits limits = {}, std::optional<char> delimiter = ',');

  // Adds the next chunk of input (copied). Feed after next() asked for input,
  // or the unread input piles up.
  void feed(std::string_view chunk);
  // Says that no more input follows.
  void finish();

  // Reads the next record into `record`, reusing its list's storage.
  Step next(CsvRecord& record);

  const CsvError& error() const { return error_; }
  // Whether the input began with a UTF-8 byte order mark (known once the
  // first record or the end has been read).
  bool sawByteOrderMark() const { return sawByteOrderMark_; }
  // The delimiter in use (when found from the header, known once the first
  // record or the end has been read; a comma until then).
  char delimiter() const { return delimiter_.value_or(','); }

 private:
  enum class State {
    RecordStart,    // between records: nothing of the next one read yet
    FieldStart,     // a field has begun, none of its bytes read yet
    Unquoted,       // inside an unquoted field
    Quoted,         // inside a quoted field
    QuoteInQuoted,  // a quote read inside a quoted field: closing or doubled
  };

  bool skipByteOrderMark();
  bool findDelimiter();
  void readRecordStart();
  void readFieldStart();
  void readUnquoted(CsvRecord& record);
  void readQuoted();
  void readQuoteInQuoted(CsvRecord& record);
  Step readEndOfInput(CsvRecord& record);

  size_t ordinaryRun(bool delimiterStops) const;
  void takeOrdinary(size_t length);
  void takeLineBreak(char c);
  bool addRecordBytes(size_t count);
  bool startField();
  void emitRecord(CsvRecord& record);
  void fail(size_t line, std::string message);

  CsvLimits limits_;
  std::optional<char> delimiter_;  // nullopt: not found yet
  std::string input_;
  size_t pos_ = 0;  // the first unread byte of input_
  bool finished_ = false;
  bool byteOrderMarkChecked_ = false;
  bool sawByteOrderMark_ = false;
  bool failed_ = false;
  bool recordReady_ = false;
  State state_ = State::RecordStart;

  std::vector<std::string> fields_;  // of the record being read
  size_t recordBytes_ = 0;
  size_t recordLine_ = 0;
  size_t quoteLine_ = 0;  // where the open quoted field began

  size_t line_ = 1;
  bool afterCr_ = false;  // the last byte read was a CR: an LF now ends no new line
  CsvError error_;
};

// Appends one field, in double quotes when it holds the delimiter, a comma
// (whatever the delimiter: harmless, and safe for a reader that takes the
// file for comma separated), a quote, CR or LF; also when it begins or ends
// with a space or tab, so that tools that trim unquoted fields keep them, and
// when it begins with a byte order mark, which a reader would otherwise drop
// at the start of a file.
void appendCsvField(std::string& out, std::string_view field, char delimiter = ',');

// Appends one record as one line of CSV ending in "\n". A single empty field
// is written as "" so that the line is not taken for an empty one; no fields
// at all give an empty line, which readers skip.
void appendCsvLine(std::string& out, std::span<const std::string> fields, char delimiter = ',');
std::string csvLine(std::span<const std::string> fields, char delimiter = ',');

// Finds where the last whole record of a CSV file ends, so that a line torn
// by an interrupted write can be cut off: the offset just after the last line
// break outside quotes, or 0. Fed the file in chunks, in order. Quotes are
// only counted, which is exact for well-formed CSV; anything kept that is
// malformed still fails when read.
class CsvWholeRecords {
 public:
  void feed(std::string_view chunk);
  uint64_t end() const { return end_; }

 private:
  uint64_t offset_ = 0;
  uint64_t end_ = 0;
  bool inQuotes_ = false;
};

// The same for a file held whole.
uint64_t wholeRecordsEnd(std::string_view bytes);
