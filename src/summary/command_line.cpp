/*
 * Turns the parsed option texts into a checked SummaryCommand. Options are checked one after
 * another and the first bad one is returned as the failure, so a later mistake shows only once the
 * earlier is mended. Fields not assigned keep the defaults of SummaryCommand.
 */
#include "summary/command_line.hpp"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "core/text.hpp"

Expected<SummaryCommand> readSummaryCommand(const ParsedOptions& parsed) {
  SummaryCommand command;
  const std::string& format = parsed.text(SummaryFormatOption);
  if (format == "csv") {
    command.format = SummaryFormat::Csv;
  } else if (format == "json") {
    command.format = SummaryFormat::Json;
  } else if (format != "table") {
    // "table" needs no branch, being the default format already.
    return invalidOptionValue(format, "format", "use table, csv or json");
  }
  const std::string& floor = parsed.text(SummaryMinProbability);
  double probability = 0;
  const auto [floorEnd, floorError] =
      std::from_chars(floor.data(), floor.data() + floor.size(), probability);
  // from_chars stops at the first character it cannot use, so "0.8x" yields 0.8 and only the end
  // pointer reveals the rest. It also accepts "nan", which would slip past both range comparisons
  // without isfinite.
  if (floorError != std::errc() || floorEnd != floor.data() + floor.size() ||
      !std::isfinite(probability) || probability < 0 || probability > 1) {
    return invalidOptionValue(floor, "min-probability", "use a number from 0 to 1");
  }
  command.minProbability = probability;
  const std::string& top = parsed.text(SummaryTop);
  size_t count = 0;
  const auto [topEnd, topError] = std::from_chars(top.data(), top.data() + top.size(), count);
  // A minus sign is refused by from_chars for an unsigned type, and a number too large for size_t
  // sets the error.
  if (topError != std::errc() || topEnd != top.data() + top.size() || count > kMaxTop) {
    return invalidOptionValue(top, "top", "use a whole number from 0 to 1000");
  }
  command.top = count;
  if (const std::string& by = parsed.text(SummaryBy); !by.empty()) command.byColumn = by;
  command.svgPath = parsed.text(SummarySvg);
  if (parsed.leftOver.size() > 1) return wordsAfterInputFile(parsed.leftOver);
  // "-" leaves inputPath unset, which means standard input.
  if (!parsed.leftOver.empty() && parsed.leftOver.front() != "-") {
    command.inputPath = parsed.leftOver.front();
  }
  return command;
}

std::string summaryUsage(std::string_view program) {
  return usageText(kSummaryOptions, program) +
         "  FILE\n    \tThe results of nomira-batch to read, CSV or JSON lines (default standard "
         "input, also given as \"-\")\n";
}
