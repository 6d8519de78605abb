// What a result format of nomira-batch is: the lines a run writes, how a
// later run reads a kept file back to resume it, and how nomira-summary reads
// its rows. Each format is one module (`csv_results`, `jsonl_results`) that
// implements this interface; `result_formats` names them. Nothing else asks
// which format a file is in. Pure: bytes in, lines, plans or rows out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/service.hpp"

// CSV cells that a spreadsheet may run as a formula (they begin with "=",
// "+", "-", "@", a tab or a CR) are written as they are, or after a single
// quote, which makes a spreadsheet show them as text.
enum class FormulaCells { AsTheyAre, Defused };

// The columns a run adds after the input's: gender, probability, (for
// origin queries) country_of_origin, and error, always last.
std::span<const std::string_view> resultColumnNames(QueryKind query);

// A row's result. On success `cells` hold the result columns with an empty
// error and `answer` holds the answer as one line of JSON, every byte that
// starts no valid UTF-8 character written as \ufffd; on failure every
// cell is empty but the error, and `answer` is empty. A blank row (every
// input cell empty) is neither: every cell is empty, and nothing was asked.
struct RowResult {
  std::vector<std::string> cells;
  std::string answer;
  bool failed = false;
  bool blank = false;
};

// What a run writes and checks its output by, fixed for the run.
struct ResultLayout {
  QueryKind query = QueryKind::Gender;
  std::span<const std::string> inputHeader;  // the input's names (read while constructing)
  FormulaCells formulas = FormulaCells::AsTheyAre;
  char delimiter = ',';  // CSV only: between cells, as the input has it
};

// Writes one run's output.
class ResultWriter {
 public:
  virtual ~ResultWriter() = default;
  // What a new output begins with before its first row (after a UTF-8 byte
  // order mark when `byteOrderMark`, where the format has a header); empty
  // when the format has none.
  virtual std::string header(bool byteOrderMark) const = 0;
  // One row's whole line, ending in "\n". `rowNumber` counts data rows of
  // the input from 1.
  virtual std::string line(uint64_t rowNumber, std::span<const std::string> inputCells,
                           const RowResult& result) const = 0;
};

struct ResumePlan {
  uint64_t keepBytes = 0;    // cut the file to this length, then append
  uint64_t rowsDone = 0;     // rows written in full: skip this many input rows
  bool writeHeader = false;  // the kept part holds no header yet (a format with one)

  bool operator==(const ResumePlan&) const = default;
};

// Reads an output file an earlier run left, fed in chunks, in order, holding
// only the bytes of the record being read: which whole rows it holds, where
// a torn last line begins, and whether it was written for the same columns.
class KeptFileScanner {
 public:
  virtual ~KeptFileScanner() = default;
  virtual void feed(std::string_view chunk) = 0;
  // The plan, or why the file cannot be resumed ("Error: cannot resume: ...").
  [[nodiscard]] virtual Expected<ResumePlan> finish() = 0;
};

// Reads back the rows a planned resumption keeps, one at a time, to check
// that each is the input row it stands for: a file of another run must not
// be continued. Fed the kept bytes of the output file in order.
class KeptRowChecker {
 public:
  enum class Step {
    Matched,    // the next kept row is the input row
    NeedInput,  // feed() more of the file
    Refused,    // see refusal()
  };

  virtual ~KeptRowChecker() = default;
  virtual void feed(std::string_view chunk) = 0;
  // Checks the next kept row, number `row`, against the input row's cells
  // (padded to the header's width). After NeedInput, feed and ask again.
  virtual Step check(uint64_t row, std::span<const std::string> cells) = 0;
  // The whole message ("Error: cannot resume: ...") once refused.
  virtual const std::string& refusal() const = 0;
  // After Matched: whether that row has an error (a non-empty error cell, an
  // "error" member), the rows -retry-failed asks again.
  virtual bool lastRowFailed() const = 0;
};

// Splits the kept bytes of an output file (whole records, as a resume plan
// keeps them) into its records exactly as written, the header first where
// the format has one, so that a run writing the file anew copies the rows
// it keeps byte for byte. An empty line is part of the record before it.
// Holds only the records not yet taken.
class KeptRowSplitter {
 public:
  virtual ~KeptRowSplitter() = default;
  virtual void feed(std::string_view chunk) = 0;
  // Says that the kept bytes end here: the last record is whole.
  virtual void finish() = 0;
  // The next record's bytes, its line break included; nullopt: feed() more,
  // or, after finish(), none is left.
  virtual std::optional<std::string> next() = 0;
};

// What an answer says of the gender: female, male, or anything else
// (another value, or none), which counts as unknown.
enum class GenderGuess { Female, Male, Unknown };

// What a cell of the truth column says: nothing, one of the two genders a
// guess can give, or another gender, for which a two-gender guess is wrong by
// construction.
enum class Label { None, Female, Male, Other };

// "female" or "male" in any case, blanks around ignored; an empty or blank
// cell is no label; anything else is another gender.
Label labelOf(std::string_view cell);

struct CountryChance {
  std::string code;
  double probability = 0;
};

// One result row, as much of it as nomira-summary's figures use.
struct ResultRow {
  size_t line = 0;      // where the row starts, from 1
  std::string group;    // the -by column's cell; empty without -by
  bool failed = false;  // a non-empty error
  GenderGuess gender = GenderGuess::Unknown;
  double probability = 0;                // for `gender`; only for Female and Male
  std::vector<CountryChance> countries;  // the country-of-origin list, in its order
  Label label = Label::None;             // the truth column's, with one
  // Every cell empty (a spreadsheet's trailing delimiters), or "blank": true:
  // carried through by the batch, never asked; neither answered nor failed.
  bool blank = false;
};

// The longest JSON line taken, so that a hostile file cannot exhaust memory.
inline constexpr size_t kMaxJsonLineBytes = size_t{64} << 20;

// Reads a batch's results fed in chunks of any size, one row at a time:
// memory holds the row being read and the unread rest of the last chunk,
// never the file.
class ResultRowReader {
 public:
  enum class Step {
    Row,        // `row` holds the next row
    NeedInput,  // feed() more, or finish()
    End,        // the input ended after the last row
    Failed,     // see message(); every later call fails the same way
  };

  virtual ~ResultRowReader() = default;
  virtual void feed(std::string_view chunk) = 0;
  virtual void finish() = 0;
  virtual Step next(ResultRow& row) = 0;
  // Failed: the whole message, such as `Error: malformed CSV at line 3: ...`.
  virtual const std::string& message() const = 0;
  // A line left out without failing the read (a torn last line), said once
  // the input ends; empty when there is none.
  virtual const std::string& warning() const;

  // Whether the rows are cells as the user sees them in a spreadsheet (a
  // labels file is matched by them, a sample is written of them). Then, once
  // the header is read: its names, where the result columns begin, the cells
  // of the row last returned, and whether the file began with a byte order
  // mark; otherwise nothing.
  virtual bool givesCells() const { return false; }
  virtual const std::vector<std::string>& header() const;
  virtual size_t inputColumnCount() const { return 0; }
  virtual const std::vector<std::string>& cells() const;
  virtual bool sawByteOrderMark() const { return false; }
  // The delimiter between the cells, once the header is read.
  virtual char delimiter() const { return ','; }
};

// One result format.
class ResultFormat {
 public:
  virtual ~ResultFormat() = default;

  // The value of nomira-batch's -format that picks it.
  virtual std::string_view name() const = 0;
  // How messages call files of it ("CSV", "JSON lines").
  virtual std::string_view description() const = 0;
  // Whether a file whose first byte (past a byte order mark and blanks) is
  // `first` is in this format; nullopt: the file holds no such byte.
  virtual bool claims(std::optional<char> first) const = 0;

  virtual std::unique_ptr<ResultWriter> writer(const ResultLayout& layout) const = 0;
  virtual std::unique_ptr<KeptFileScanner> keptFileScanner(const ResultLayout& layout) const = 0;
  virtual std::unique_ptr<KeptRowChecker> keptRowChecker(const ResultLayout& layout) const = 0;
  virtual std::unique_ptr<KeptRowSplitter> keptRowSplitter() const = 0;
  // `groupColumn`: the input column whose values group the figures;
  // `truthColumn`: the column that labels rows with their true gender;
  // `delimiter`: between cells, where the format has them (nullopt: found
  // from the header).
  virtual std::unique_ptr<ResultRowReader> rowReader(std::optional<std::string> groupColumn,
                                                     std::optional<std::string> truthColumn,
                                                     std::optional<char> delimiter) const = 0;
};

// What the formats' readers share.
namespace result_format {
// A splitter of records that end at a line break: with `csvQuotes`, only
// one outside double quotes, and a CR as well as an LF (CRLF being one).
std::unique_ptr<KeptRowSplitter> lineSplitter(bool csvQuotes);
// "Error: cannot resume: " and `reason`.
std::string cannotResume(std::string_view reason);
// "row N of the output file is not row N of the input".
std::string otherRow(uint64_t row);
GenderGuess guessOf(std::string_view gender);
std::string notAProbability(size_t line, std::string_view text);
// `what`: the columns the results have, or why there are none to name.
std::string noTruthColumn(std::string_view column, std::string_view what);
}  // namespace result_format
