// nomira-batch's options: one table drives parsing and the usage text, as
// for nomira, through the same parser.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "core/options.hpp"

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
};

static_assert(idsFollowRows(kBatchOptions, BatchOptionCount),
              "each BatchOption must name the row of kBatchOptions at its own index");

// The values -format accepts.
inline constexpr std::string_view kBatchFormats[] = {"csv", "jsonl"};
