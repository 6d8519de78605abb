// Running the rows of a batch through the service: admitting rows in input
// order, sending each distinct request once with at most `jobs` in flight,
// retrying what the service asks to be retried, and writing each row as
// soon as it and every row before it are done. The caller opens the files,
// reads the header and checks the credits; nothing here prints a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/input.hpp"
#include "batch/progress.hpp"
#include "batch/results.hpp"
#include "batch/rows.hpp"
#include "core/transport.hpp"

struct BatchPlan {
  QueryKind query = QueryKind::Gender;
  BatchFormat format = BatchFormat::Csv;
  long jobs = 8;
  double rate = 0;                  // requests a second; not positive: no limit
  std::vector<std::string> header;  // the input's
  InputColumns columns;
  uint64_t firstRowNumber = 1;           // of the first row this run reads (JSON lines)
  std::optional<uint64_t> rowsTotal;     // when the input could be counted
  std::optional<uint64_t> creditBudget;  // at most this many query requests
  uint64_t creditsRemaining = 0;         // for the message when the budget runs out
};

struct BatchService {
  ParallelClient& client;
  const std::string& apiKey;
  std::string baseAddress;  // https://..., without trailing slashes
};

// Where the run's text goes: whole output lines (false when they could not
// be written, which stops the run), and the progress line (empty: none is
// shown).
struct BatchSinks {
  std::function<bool(std::string_view lines)> output;
  std::function<void(std::string_view text)> progress;
};

struct BatchOutcome {
  BatchCounters counters;
  bool anyFailed = false;
  bool interrupted = false;
  std::optional<std::string> stopMessage;   // why the run stopped sending early
  std::optional<std::string> inputProblem;  // why the input ended early (malformed, unreadable)
};

// Runs every remaining row of `input` (its header already read).
BatchOutcome runBatch(const BatchPlan& plan, const BatchService& service, CsvFileReader& input,
                      const BatchSinks& sinks);
