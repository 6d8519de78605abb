// Reading nomira-batch's results, CSV or JSON lines, fed in chunks of any
// size, one row at a time: memory holds the row being read and the unread
// rest of the last chunk, never the file. Pure: bytes in, rows or a message
// out.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv.hpp"
#include "summary/validation.hpp"

// What an answer says of the gender: female, male, or anything else
// (another value, or none), which counts as unknown.
enum class GenderGuess { Female, Male, Unknown };

struct CountryChance {
  std::string code;
  double probability = 0;
};

// One result row, as much of it as the figures use.
struct ResultRow {
  size_t line = 0;      // where the row starts, from 1
  std::string group;    // the -by column's cell; empty without -by
  bool failed = false;  // a non-empty error
  GenderGuess gender = GenderGuess::Unknown;
  double probability = 0;                // for `gender`; only for Female and Male
  std::vector<CountryChance> countries;  // the country-of-origin list, in its order
  Label label = Label::None;             // the truth column's, with one
};

class ResultReader {
 public:
  enum class Step {
    Row,        // `row` holds the next row
    NeedInput,  // feed() more, or finish()
    End,        // the input ended after the last row
    Failed,     // see message(); every later call fails the same way
  };

  // `groupColumn`: the input column whose values group the figures;
  // `truthColumn`: the column that labels rows with their true gender.
  explicit ResultReader(std::optional<std::string> groupColumn,
                        std::optional<std::string> truthColumn = std::nullopt);

  void feed(std::string_view chunk);
  void finish();
  Step next(ResultRow& row);

  // Failed: the whole message, such as
  // `Error: malformed CSV at line 3: ...`.
  const std::string& message() const { return message_; }

  // CSV only, once the header is read: its names, where the result columns
  // begin, and the cells of the row last returned.
  bool isCsv() const { return format_ == Format::Csv; }
  const std::vector<std::string>& header() const { return header_; }
  size_t inputColumnCount() const { return genderAt_; }
  const std::vector<std::string>& cells() const { return record_.fields; }
  bool sawByteOrderMark() const { return csv_.sawByteOrderMark(); }

 private:
  enum class Format { Unknown, Csv, Jsonl };

  Step fail(std::string message);
  bool detectFormat();
  Step nextCsv(ResultRow& row);
  Step readCsvHeader();
  Step nextJsonl(ResultRow& row);
  Step readJsonLine(std::string_view line, ResultRow& row);
  Step endOfJsonLines();

  std::optional<std::string> groupColumn_;
  std::optional<std::string> truthColumn_;
  Format format_ = Format::Unknown;
  bool finished_ = false;
  bool failed_ = false;
  std::string message_;

  // Until the format is known: the bytes read so far.
  std::string pending_;

  // CSV: the reader, the header's result columns and the -by column.
  CsvReader csv_;
  CsvRecord record_;
  bool headerRead_ = false;
  size_t fieldCount_ = 0;
  size_t genderAt_ = 0;
  size_t probabilityAt_ = 0;
  std::optional<size_t> originAt_;
  size_t errorAt_ = 0;
  size_t groupAt_ = 0;
  size_t truthAt_ = 0;
  std::vector<std::string> header_;

  // JSON lines: the unread input and the number of the next line.
  std::string input_;
  size_t pos_ = 0;
  size_t line_ = 1;
  // Whether rows were read, and whether any line held the truth member.
  bool jsonRowsRead_ = false;
  bool truthSeen_ = false;
};

// The longest JSON line taken, so that a hostile file cannot exhaust memory.
inline constexpr size_t kMaxJsonLineBytes = size_t{64} << 20;
