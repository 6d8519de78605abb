// Planning the resumption of a batch from the output file an earlier run
// left: which whole rows it holds, where a torn last line begins, and
// whether it was written for the same columns. Pure: fed the file's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/results.hpp"
#include "core/csv.hpp"
#include "core/expected.hpp"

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
