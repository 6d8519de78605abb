// nomira-summary's options: one table drives parsing and the usage text, as
// for the other two programs, through the same parser; the parsed words
// become a checked command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/options.hpp"

// Registration order: each value is its row's index in kSummaryOptions
// (checked below); the usage text sorts by name on its own.
enum SummaryOption {
  SummaryBy,
  SummaryFormatOption,
  SummaryMinProbability,
  SummaryTop,
  SummarySvg,
  SummaryShowVersion,
  SummaryTruth,
  SummaryLabels,
  SummarySample,
  SummarySeed,
  SummaryMethods,
  SummaryOptionCount  // not an option: the number of rows
};

inline constexpr OptionSpec kSummaryOptions[] = {
    {"by", OptionKind::Text, "", "Give the figures for each value of this input column", SummaryBy},
    {"format", OptionKind::Text, "table", "Output format: table, csv or json", SummaryFormatOption},
    {"min-probability", OptionKind::Text, "0.8",
     "Count a row as its gender only at this probability or above", SummaryMinProbability},
    {"top", OptionKind::Text, "10", "Countries of origin named before the rest are put together",
     SummaryTop},
    {"svg", OptionKind::Text, "", "Also write a chart of the gender shares to this SVG file",
     SummarySvg},
    {"version", OptionKind::Truth, "", "Print the version of the summary program",
     SummaryShowVersion},
    {"truth", OptionKind::Text, "",
     "Check and correct the figures with the labels (female, male, ...) in this column",
     SummaryTruth},
    {"labels", OptionKind::Text, "",
     "Check and correct the figures with the labels in the truth column of this CSV file",
     SummaryLabels},
    {"sample", OptionKind::Text, "",
     "Write this many answered rows, drawn at random, with a truth column to fill in",
     SummarySample},
    {"seed", OptionKind::Text, "", "The seed of the draw of -sample (default: a new one)",
     SummarySeed},
    {"methods", OptionKind::Truth, "",
     "Also print the figures as a paragraph for a methods section", SummaryMethods},
};

static_assert(idsFollowRows(kSummaryOptions, SummaryOptionCount),
              "each SummaryOption must name the row of kSummaryOptions at its own index");

// The values -format accepts.
inline constexpr std::string_view kSummaryFormats[] = {"table", "csv", "json"};

enum class SummaryFormat { Table, Csv, Json };

// The most countries -top names.
inline constexpr size_t kMaxTop = 1000;
// The most rows -sample draws: they are held in memory until the end.
inline constexpr size_t kMaxSample = 1000000;

// What the command line asks, checked.
struct SummaryCommand {
  SummaryFormat format = SummaryFormat::Table;
  std::optional<std::string> byColumn;
  double minProbability = 0.8;
  size_t top = 10;
  std::string svgPath;                   // empty: no chart
  std::optional<std::string> inputPath;  // nullopt: standard input
  std::optional<std::string> truthColumn;
  std::optional<std::string> labelsPath;
  std::optional<size_t> sample;  // draw this many rows instead of figures
  std::optional<uint64_t> seed;  // nullopt: a new one
  bool methods = false;
};

// The command, or the message of a malformed command line (status 2).
// `parsed` must come from parsing against kSummaryOptions.
[[nodiscard]] Expected<SummaryCommand> readSummaryCommand(const ParsedOptions& parsed);

// The option table's usage, then the one word that is not an option.
std::string summaryUsage(std::string_view program);
