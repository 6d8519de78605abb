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
enum BatchOption {
  BatchOutput,
  BatchFormatOption,
  BatchJobs,
  BatchRate,
  BatchOrigin,
  BatchKey,
  BatchResume,
  BatchForce,
  BatchDryRun,
  BatchShowVersion,
  BatchDefuseFormulas,
  BatchByteOrderMark,
  BatchCache,
  BatchMaxAge,
  BatchRefresh,
  BatchOptionCount  // not an option: the number of rows
};

inline constexpr OptionSpec kBatchOptions[] = {
    {"o", OptionKind::Text, "", "Write the results to this file instead of standard output",
     BatchOutput},
    {"format", OptionKind::Text, "csv", "Output format: csv or jsonl", BatchFormatOption},
    {"jobs", OptionKind::Text, "8", "Requests in flight at once, 1 to 64", BatchJobs},
    {"rate", OptionKind::Text, "", "At most this many requests a second (default no limit)",
     BatchRate},
    {"origin", OptionKind::Truth, "", "Query country of origin for every row instead of gender",
     BatchOrigin},
    {"key", OptionKind::Text, "", "Nomira authorization token", BatchKey},
    {"resume", OptionKind::Truth, "", "Keep the rows already in the -o file and append the rest",
     BatchResume},
    {"force", OptionKind::Truth, "",
     "Send even when the account has fewer credits than the run needs", BatchForce},
    {"dry-run", OptionKind::Truth, "",
     "Count rows, unique requests and credits needed; send no query", BatchDryRun},
    {"version", OptionKind::Truth, "", "Print the version of the batch client", BatchShowVersion},
    {"defuse-formulas", OptionKind::Truth, "",
     "Put a single quote before CSV cells that a spreadsheet could run as formulas",
     BatchDefuseFormulas},
    {"bom", OptionKind::Truth, "",
     "Begin a CSV output with a UTF-8 byte order mark (kept when the input has one)",
     BatchByteOrderMark},
    {"cache", OptionKind::Text, "",
     "Keep answers in this file and reuse them in later runs instead of asking again", BatchCache},
    {"max-age", OptionKind::Text, "",
     "With -cache: reuse answers fetched at most this long ago, e.g. 30d, 12h, 90m, 45s "
     "(default 90d)",
     BatchMaxAge},
    {"refresh", OptionKind::Truth, "",
     "With -cache: ask every request again and keep the new answers", BatchRefresh},
};

static_assert(idsFollowRows(kBatchOptions, BatchOptionCount),
              "each BatchOption must name the row of kBatchOptions at its own index");

// The values -format accepts.
inline constexpr std::string_view kBatchFormats[] = {"csv", "jsonl"};

// How old a kept answer may be and still be reused: long enough that a list
// run every month, or a study a few weeks after the last, asks nothing twice,
// short enough that answers follow the service's data within a season.
inline constexpr std::chrono::seconds kDefaultMaxAge = std::chrono::hours(24 * 90);

// A duration as -max-age takes it: a whole number and one unit, s, m, h or
// d ("30d", "12h", "90m", "45s"), at most 100 years; nullopt otherwise.
[[nodiscard]] std::optional<std::chrono::seconds> parseDuration(std::string_view text);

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
};

// The command, or the message of a malformed command line (status 2).
// `parsed` must come from parsing against kBatchOptions.
[[nodiscard]] Expected<BatchCommand> readCommand(const ParsedOptions& parsed);

// The option table's usage, then the one word that is not an option.
std::string batchUsage(std::string_view program);
