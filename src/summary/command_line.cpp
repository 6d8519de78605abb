#include "summary/command_line.hpp"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace {

Failure invalidValue(std::string_view value, std::string_view option, std::string_view hint) {
  return Failure{
      "invalid value " + quote(value) + " for -" + std::string(option) + ": " + std::string(hint),
      2};
}

// As for nomira-batch: options end at the first word that is not one, so a
// later word is a misplaced option (named without its value) or a second file.
Failure extraWords(const std::vector<std::string>& leftOver) {
  for (size_t k = 1; k < leftOver.size(); ++k) {
    const std::string& word = leftOver[k];
    if (word.size() > 1 && word.front() == '-') {
      return Failure{
          "options must come before the input file: " + quote(word.substr(0, word.find('='))), 2};
    }
  }
  std::string message = "more than one input file:";
  for (const std::string& word : leftOver) message += " " + quote(word);
  return Failure{std::move(message), 2};
}

}  // namespace

Expected<SummaryCommand> readSummaryCommand(const ParsedOptions& parsed) {
  SummaryCommand command;
  const std::string& format = parsed.text(SummaryFormatOption);
  if (format == "csv") {
    command.format = SummaryFormat::Csv;
  } else if (format == "json") {
    command.format = SummaryFormat::Json;
  } else if (format != "table") {
    return invalidValue(format, "format", "use table, csv or json");
  }
  const std::string& floor = parsed.text(SummaryMinProbability);
  double probability = 0;
  const auto [floorEnd, floorError] =
      std::from_chars(floor.data(), floor.data() + floor.size(), probability);
  if (floorError != std::errc() || floorEnd != floor.data() + floor.size() ||
      !std::isfinite(probability) || probability < 0 || probability > 1) {
    return invalidValue(floor, "min-probability", "use a number from 0 to 1");
  }
  command.minProbability = probability;
  const std::string& top = parsed.text(SummaryTop);
  size_t count = 0;
  const auto [topEnd, topError] = std::from_chars(top.data(), top.data() + top.size(), count);
  if (topError != std::errc() || topEnd != top.data() + top.size() || count > kMaxTop) {
    return invalidValue(top, "top", "use a whole number from 0 to 1000");
  }
  command.top = count;
  if (const std::string& by = parsed.text(SummaryBy); !by.empty()) command.byColumn = by;
  command.svgPath = parsed.text(SummarySvg);
  if (parsed.leftOver.size() > 1) return extraWords(parsed.leftOver);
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
