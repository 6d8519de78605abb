// Reading nomira-batch's results, in whichever result format they are,
// fed in chunks of any size, one row at a time: memory holds the row being
// read and the unread rest of the last chunk, never the file. The first
// byte that is neither blank nor a byte order mark picks the format's
// reader. Pure: bytes in, rows or a message out.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result_format.hpp"

class ResultReader {
 public:
  using Step = ResultRowReader::Step;

  // `groupColumn`: the input column whose values group the figures;
  // `truthColumn`: the column that labels rows with their true gender;
  // `delimiter`: between the cells of CSV results (nullopt: found from
  // their header).
  explicit ResultReader(std::optional<std::string> groupColumn,
                        std::optional<std::string> truthColumn = std::nullopt,
                        std::optional<char> delimiter = std::nullopt);

  void feed(std::string_view chunk);
  void finish();
  Step next(ResultRow& row);

  // Failed: the whole message, such as
  // `Error: malformed CSV at line 3: ...`.
  const std::string& message() const;
  // At the end: a line left out without failing, or empty.
  const std::string& warning() const;

  // Once a row or the end is read: how messages call the results' format,
  // and whether its rows are cells as the user sees them; then (see
  // ResultRowReader) the header, where the result columns begin, the cells
  // of the row last returned, and whether a byte order mark began the file.
  std::string_view formatDescription() const;
  bool givesCells() const;
  const std::vector<std::string>& header() const;
  size_t inputColumnCount() const;
  const std::vector<std::string>& cells() const;
  bool sawByteOrderMark() const;
  char delimiter() const;

 private:
  bool detectFormat();

  std::optional<std::string> groupColumn_;
  std::optional<std::string> truthColumn_;
  std::optional<char> delimiter_;
  bool finished_ = false;
  // Until the format is known: the bytes read so far.
  std::string pending_;
  const ResultFormat* format_ = nullptr;
  std::unique_ptr<ResultRowReader> rows_;
};
