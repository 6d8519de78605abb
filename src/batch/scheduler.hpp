// Running the rows of a batch through the service: admitting rows in input
// order, sending each distinct request once with at most `jobs` in flight,
// retrying what the service asks to be retried, and writing each row as
// soon as it and every row before it are done. The caller opens the files,
// reads the header and checks the credits; nothing here prints a failure.
// The exchanges, the clocks, the random draws and the interrupt flag are all
// given, so that the whole run can be played out against fakes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/input.hpp"
#include "batch/progress.hpp"
#include "batch/rate_limiter.hpp"
#include "batch/results.hpp"
#include "batch/retry.hpp"
#include "batch/rows.hpp"
#include "core/answer_store.hpp"
#include "core/csv_results.hpp"
#include "core/exchange_runner.hpp"
#include "core/result_format.hpp"

// The rows an earlier run wrote, for a run that asks again only those that
// failed (-retry-failed): each input row in order is matched against its
// kept row, which is written again as it is unless it failed. A row the
// earlier run never reached is asked as in any run.
class KeptRowSource {
 public:
  enum class Kind {
    Kept,      // `line` holds the kept row, written as it is
    AskAgain,  // the kept row failed: the row is asked again
    New,       // no kept row: the row is asked
  };
  struct Row {
    Kind kind = Kind::New;
    std::string line;
  };

  virtual ~KeptRowSource() = default;
  // `row` counts data rows from 1; `cells` are the input row's. A failure
  // (the kept file is not this input's, or cannot be read) ends the input.
  [[nodiscard]] virtual Expected<Row> next(uint64_t row, std::span<const std::string> cells) = 0;
};

// How many failed rows a -retry-failed run asked again, and how many of
// them now have an answer.
struct RetriedRows {
  uint64_t asked = 0;
  uint64_t answered = 0;
};

struct BatchPlan {
  QueryKind query = QueryKind::Gender;
  const ResultFormat* format = &csvResults();       // never null
  FormulaCells formulas = FormulaCells::AsTheyAre;  // CSV only
  char delimiter = ',';                             // between the input's cells, and a CSV output's
  long jobs = 8;
  double rate = 0;                  // requests a second; not positive: no limit
  std::vector<std::string> header;  // the input's
  InputColumns columns;
  uint64_t firstRowNumber = 1;           // of the first row this run reads (JSON lines)
  std::optional<uint64_t> rowsTotal;     // when the input could be counted
  std::optional<uint64_t> creditBudget;  // at most this many query requests
  uint64_t creditsRemaining = 0;         // for the message when the budget runs out
  // Rows read ahead of the oldest unfinished one. Enough to keep 64 requests
  // in flight while a few rows wait out a retry; each held row costs its cells.
  size_t windowRows = 4096;
  // ... and the bytes those rows may hold (cells, lines, requests), so that
  // wide rows do not multiply the window's memory. One row is always
  // admitted when none is held: a row larger than this still runs.
  size_t windowBytes = size_t{64} << 20;
  // -retry-failed: the rows an earlier run wrote (none: every row is asked).
  KeptRowSource* keptRows = nullptr;
  // With a store, answers that keep coming faster than the run turns (a
  // service close by) are committed together, their rows then written in
  // one piece, at most this long after the first of them: each commit is a
  // write to the store's log. An answer holds its job until it is
  // committed, so that a kill still costs at most `jobs` requests. Zero:
  // each turn commits what it got.
  std::chrono::milliseconds gatherAnswers{2};

  // What the output is written and checked by.
  ResultLayout layout() const { return {query, header, formulas, delimiter}; }
};

struct BatchService {
  ExchangeRunner& exchanges;
  const std::string& apiKey;
  std::string baseAddress;  // https://..., without trailing slashes
  // Answers kept across runs, if any: a request it answers is not sent, and
  // each 2xx answer that reads is put once its row is written.
  AnswerStore* answers = nullptr;
};

// Where the run's text goes: whole output lines (false when they could not
// be written, which stops the run), and the progress line (empty: none is
// shown).
struct BatchSinks {
  std::function<bool(std::string_view lines)> output;
  std::function<void(std::string_view text)> progress;
  // The output goes where the progress line is drawn (both on one terminal):
  // the line is cleared before rows are written, so that they start a line.
  bool outputSharesProgress = false;
};

struct BatchOutcome {
  BatchCounters counters;
  bool anyFailed = false;
  bool interrupted = false;
  std::optional<std::string> stopMessage;  // why the run stopped sending early
  // After a stop: the rows done but not written because an earlier row
  // never finished, which a resumed run asks again.
  std::optional<std::string> unwrittenRows;
  std::optional<std::string> inputProblem;  // why the input ended early (malformed, unreadable)
  uint64_t notUtf8Rows = 0;                 // refused unsent: a cell is not UTF-8
  uint64_t blankRows = 0;                   // carried through unsent: every cell empty
  // The answer store failed mid-run, and the run went on without it.
  std::optional<std::string> storeProblem;
  // Kept bodies too large to be answers, which were asked again.
  std::optional<std::string> storeBodiesTooLarge;
  std::optional<RetriedRows> retried;  // with kept rows
  // -retry-failed that did not finish: the -o file is left as it was.
  std::optional<std::string> outputLeft;
};

// What the run reads from the world besides its input and answers. Time
// passes only inside the exchanges' wait(): these are read, never waited on.
struct BatchEnvironment {
  std::function<SteadyClock::time_point()> now;  // retries, the rate, progress, elapsed time
  std::function<WallClock::time_point()> date;   // what a Retry-After date is measured from
  std::function<double()> random01;              // in [0, 1): the share of a backoff kept
  std::function<bool()> interrupted;             // asked to stop, keeping whole rows
  // The input read on a thread of its own, so that a slow producer never
  // holds up the exchanges in flight. Off, input is read when rows are
  // admitted, and a run against fakes plays out the same every time.
  bool readAhead = false;
};

// The system's clocks, a randomly seeded generator and the process's
// interrupt flag; the input read ahead.
BatchEnvironment systemBatchEnvironment();

// Runs every remaining row of `input` (its header already read).
BatchOutcome runBatch(const BatchPlan& plan, const BatchService& service, CsvFileReader& input,
                      const BatchSinks& sinks, const BatchEnvironment& environment);
