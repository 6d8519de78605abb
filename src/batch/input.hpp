// Reading CSV records from an open file or standard input, a chunk at a
// time, so that memory does not grow with the input.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/csv.hpp"

class CsvFileReader {
 public:
  enum class Step { Record, End, Malformed, ReadError };

  explicit CsvFileReader(FILE* file);
  // Reads `ahead`, bytes already read from `file`, before the rest of it;
  // a null `file`: nothing follows them.
  CsvFileReader(FILE* file, std::string_view ahead);
  // The next record, or why there is none.
  Step next(CsvRecord& record);
  // Malformed: where and why.
  const CsvError& error() const { return reader_.error(); }

 private:
  FILE* file_;
  CsvReader reader_;
  std::vector<char> buffer_;
};
