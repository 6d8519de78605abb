// Planning the resumption of a batch from the output file an earlier run
// left: which whole rows it holds, where a torn last line begins, and
// whether it was written for the same columns. Pure: fed the file's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/results.hpp"
#include "core/csv.hpp"
#include "core/expected.hpp"
#include "core/service.hpp"

struct ResumePlan {
  uint64_t keepBytes = 0;    // cut the file to this length, then append
  uint64_t rowsDone = 0;     // rows written in full: skip this many input rows
  bool writeHeader = false;  // CSV only: the kept part holds no header yet

  bool operator==(const ResumePlan&) const = default;
};

// Reads an output file fed in chunks, in order, holding only the bytes of
// the record being read.
// - CSV: the file is cut after its last whole record; what is kept must
//   begin with exactly the header this run writes (compared field by field,
//   so the quoting may differ) and every row must have as many fields.
// - JSON lines: the file is cut after its last line break; line N must be
//   row N ({"row":N,...}), which catches a file from another batch and rows
//   skipped by mistake.
class ResumeScanner {
 public:
  // `header`: the output header this run writes (see outputHeader()).
  ResumeScanner(BatchFormat format, std::vector<std::string> header);

  void feed(std::string_view chunk);
  // The plan, or why the file cannot be resumed.
  [[nodiscard]] Expected<ResumePlan> finish();

 private:
  void feedCsv(std::string_view chunk);
  void drainCsv();
  void feedJsonLines(std::string_view chunk);
  void endJsonLine();
  void refuse(std::string message);

  BatchFormat format_;
  std::vector<std::string> header_;
  std::optional<std::string> refusal_;
  uint64_t offset_ = 0;  // bytes fed so far
  ResumePlan plan_;

  // CSV: records are passed to the reader only up to the last whole one.
  CsvWholeRecords whole_;
  CsvReader reader_;
  CsvRecord record_;
  std::string pending_;  // bytes after the last whole record
  bool headerSeen_ = false;

  // JSON lines: the start of the line being read.
  std::string lineStart_;
};

// Reads back the rows a planned resumption keeps, one at a time, to check
// that each is the input row it stands for: a file of another run must not
// be continued. Fed the kept bytes of the output file in order.
// - CSV: each row's input cells must be the input row's cells.
// - JSON lines: each line must hold the input's members, in order, with the
//   input row's cells, then an answer to this run's query (an origin answer
//   holds "country_of_origin", a gender answer does not) or an error.
class KeptRowChecker {
 public:
  enum class Step {
    Matched,    // the next kept row is the input row
    NeedInput,  // feed() more of the file
    Refused,    // see refusal()
  };

  // `inputHeader`: the input's names; `formulas`: how a CSV output writes
  // cells (JSON lines carry them as they are).
  KeptRowChecker(BatchFormat format, QueryKind query, std::span<const std::string> inputHeader,
                 FormulaCells formulas = FormulaCells::AsTheyAre);

  void feed(std::string_view chunk);
  // Checks the next kept row, number `row`, against the input row's cells
  // (padded to the header's width). After NeedInput, feed and ask again.
  Step check(uint64_t row, std::span<const std::string> cells);
  // The whole message ("Error: cannot resume: ...") once refused.
  const std::string& refusal() const { return refusal_; }

 private:
  Step refuse(std::string message);
  Step checkCsv(uint64_t row, std::span<const std::string> cells);
  Step checkJsonLine(uint64_t row, std::span<const std::string> cells);

  BatchFormat format_;
  QueryKind query_;
  FormulaCells formulas_;
  size_t width_;
  std::vector<std::string> memberNames_;
  std::string refusal_;

  CsvReader reader_;
  CsvRecord record_;
  bool headerRead_ = false;
  std::string pending_;  // JSON lines: bytes fed, checked up to `checked_`
  size_t checked_ = 0;
};
