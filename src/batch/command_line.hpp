// nomira-batch's options: one table drives parsing and the usage text, as
// for nomira, through the same parser; the parsed words become a checked
// command.
#pragma once

#include <chrono>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "core/csv_results.hpp"
#include "core/expected.hpp"
#include "core/options.hpp"
#include "core/result_format.hpp"
#include "core/service.hpp"

// Registration order: each value is its row's index in kBatchOptions
// (checked below); the usage text sorts by name on its own.
enum class BatchOption {
  Output,
  Format,
  Jobs,
  Rate,
  Origin,
  Key,
  Resume,
  Force,
  DryRun,
  ShowVersion,
  DefuseFormulas,
  ByteOrderMark,
  Cache,
  MaxAge,
  Refresh,
  RetryFailed,
  Delimiter,
  Count  // not an option: the number of rows
};

inline constexpr OptionSpec kBatchOptions[] = {
    fileOption("o", "Write the results to this file instead of standard output",
               BatchOption::Output),
    textOption("format", "csv", "Output format: csv or jsonl", BatchOption::Format),
    countOption("jobs", "8", "Requests in flight at once, 1 to 64", {1, 64}, BatchOption::Jobs),
    numberOption("rate", "", "At most this many requests a second (default no limit)",
                 {.least = 0, .leastExcluded = true}, BatchOption::Rate,
                 "use a positive number of requests a second"),
    truthOption("origin", "Query country of origin for every row instead of gender",
                BatchOption::Origin),
    textOption("key", "", "Nomira authorization token", BatchOption::Key),
    truthOption("resume", "Keep the rows already in the -o file and append the rest",
                BatchOption::Resume),
    truthOption("force", "Send even when the account has fewer credits than the run needs",
                BatchOption::Force),
    truthOption("dry-run", "Count rows, unique requests and credits needed; send no query",
                BatchOption::DryRun),
    truthOption("version", "Print the version of the batch client", BatchOption::ShowVersion),
    truthOption("defuse-formulas",
                "Put a single quote before CSV cells that a spreadsheet could run as formulas",
                BatchOption::DefuseFormulas),
    truthOption("bom",
                "Begin a CSV output with a UTF-8 byte order mark (kept when the input has one)",
                BatchOption::ByteOrderMark),
    fileOption("cache",
               "Keep answers in this file and reuse them in later runs instead of asking again",
               BatchOption::Cache),
    durationOption("max-age", "",
                   "With -cache: reuse answers fetched at most this long ago, e.g. 30d, 12h, "
                   "90m, 45s (default 90d)",
                   BatchOption::MaxAge),
    truthOption("refresh", "With -cache: ask every request again and keep the new answers",
                BatchOption::Refresh),
    truthOption("retry-failed",
                "With -resume: ask again the rows of the -o file that failed, keep the others",
                BatchOption::RetryFailed),
    textOption("delimiter", "",
               "Cells of the input and of a CSV output are separated by , ; or tab (default: "
               "found from the input's header)",
               BatchOption::Delimiter),
};

static_assert(idsFollowRows(kBatchOptions, BatchOption::Count),
              "each BatchOption must name the row of kBatchOptions at its own index");

// The values -format accepts.
inline constexpr std::string_view kBatchFormats[] = {"csv", "jsonl"};
// The values -delimiter accepts (as core/csv names them).
inline constexpr std::string_view kDelimiterNames[] = {",", ";", "tab"};

// How old a kept answer may be and still be reused: long enough that a list
// run every month, or a study a few weeks after the last, asks nothing twice,
// short enough that answers follow the service's data within a season.
inline constexpr std::chrono::seconds kDefaultMaxAge = std::chrono::hours(24 * 90);

// What the command line asks, checked.
struct BatchCommand {
  QueryKind query = QueryKind::Gender;
  const ResultFormat* format = &csvResults();  // never null
  long jobs = 8;
  double rate = 0;                       // requests a second; 0: no limit
  std::string outputPath;                // empty: standard output
  std::optional<std::string> inputPath;  // nullopt: standard input
  bool resume = false;
  bool force = false;
  bool dryRun = false;
  FormulaCells formulas = FormulaCells::AsTheyAre;  // CSV only
  bool byteOrderMark = false;                       // CSV only; also when the input begins with one
  std::optional<std::string> cachePath;             // the answer store, if any
  std::chrono::seconds maxAge = kDefaultMaxAge;     // of answers reused from it
  bool refresh = false;                             // reuse none, keep the new ones
  bool retryFailed = false;                         // with resume: ask the failed rows again
  std::optional<char> delimiter;                    // nullopt: found from the input's header
};

// The command, or the message of a malformed command line (status 2).
// `parsed` must come from parsing against kBatchOptions.
[[nodiscard]] Expected<BatchCommand> readCommand(const ParsedOptions& parsed);

// The option table's usage, then the one word that is not an option.
std::string batchUsage(std::string_view program);
