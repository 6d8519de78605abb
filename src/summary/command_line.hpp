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
enum class SummaryOption {
  By,
  Format,
  MinProbability,
  Top,
  Svg,
  ShowVersion,
  Truth,
  Labels,
  Sample,
  Seed,
  Methods,
  Delimiter,
  Count  // not an option: the number of rows
};

// The most countries -top names.
inline constexpr size_t kMaxTop = 1000;
// The most rows -sample draws: they are held in memory until the end.
inline constexpr size_t kMaxSample = 1000000;

inline constexpr OptionSpec kSummaryOptions[] = {
    textOption("by", "", "Give the figures for each value of this input column", SummaryOption::By),
    textOption("format", "table", "Output format: table, csv or json", SummaryOption::Format),
    numberOption("min-probability", "0.8",
                 "Count a row as its gender only at this probability or above", {0, 1},
                 SummaryOption::MinProbability),
    countOption("top", "10", "Countries of origin named before the rest are put together",
                {0, kMaxTop}, SummaryOption::Top),
    fileOption("svg", "Also write a chart of the gender shares to this SVG file",
               SummaryOption::Svg),
    truthOption("version", "Print the version of the summary program", SummaryOption::ShowVersion),
    textOption("truth", "",
               "Check and correct the figures with the labels (female, male, ...) in this column",
               SummaryOption::Truth),
    fileOption("labels",
               "Check and correct the figures with the labels in the truth column of this CSV file",
               SummaryOption::Labels),
    countOption("sample", "",
                "Write this many answered rows, drawn at random, with a truth column to fill in",
                {1, kMaxSample}, SummaryOption::Sample),
    countOption("seed", "", "The seed of the draw of -sample (default: a new one)", {},
                SummaryOption::Seed),
    truthOption("methods", "Also print the figures as a paragraph for a methods section",
                SummaryOption::Methods),
    textOption("delimiter", "",
               "Cells of CSV results are separated by , ; or tab (default: found from their "
               "header)",
               SummaryOption::Delimiter),
};

static_assert(idsFollowRows(kSummaryOptions, SummaryOption::Count),
              "each SummaryOption must name the row of kSummaryOptions at its own index");

// The values -format accepts.
inline constexpr std::string_view kSummaryFormats[] = {"table", "csv", "json"};

enum class SummaryFormat { Table, Csv, Json };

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
  std::optional<char> delimiter;  // of CSV results; nullopt: found from their header
};

// The command, or the message of a malformed command line (status 2).
// `parsed` must come from parsing against kSummaryOptions.
[[nodiscard]] Expected<SummaryCommand> readSummaryCommand(const ParsedOptions& parsed);

// The option table's usage, then the one word that is not an option.
std::string summaryUsage(std::string_view program);
