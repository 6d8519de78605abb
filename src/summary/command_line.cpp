#include "summary/command_line.hpp"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace {

template <typename Number>
bool readWhole(const std::string& text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::optional<std::string> givenText(const ParsedOptions& parsed, SummaryOption option) {
  const std::string& text = parsed.text(option);
  if (text.empty()) return std::nullopt;
  return text;
}

Failure usageError(std::string message) {
  return Failure{std::move(message), 2};
}

// -sample writes rows to label, not figures: the options of figures mean
// nothing to it.
Expected<void> checkSample(const ParsedOptions& parsed, SummaryCommand& command) {
  const std::string& seed = parsed.text(SummarySeed);
  const std::string& sample = parsed.text(SummarySample);
  if (sample.empty()) {
    if (!seed.empty()) return usageError("-seed is the seed of -sample: give -sample too");
    return {};
  }
  size_t size = 0;
  if (!readWhole(sample, size) || size == 0 || size > kMaxSample) {
    return invalidOptionValue(sample, "sample", "use a whole number from 1 to 1000000");
  }
  command.sample = size;
  if (!seed.empty()) {
    uint64_t value = 0;
    if (!readWhole(seed, value)) {
      return invalidOptionValue(seed, "seed", "use a whole number from 0 to 18446744073709551615");
    }
    command.seed = value;
  }
  const std::pair<bool, std::string_view> figureOptions[] = {
      {command.truthColumn.has_value(), "-truth"},
      {command.labelsPath.has_value(), "-labels"},
      {!command.svgPath.empty(), "-svg"},
      {command.byColumn.has_value(), "-by"},
      {command.methods, "-methods"},
      {command.format != SummaryFormat::Table, "-format"},
  };
  for (const auto& [given, name] : figureOptions) {
    if (given) {
      return usageError("-sample cannot be used with " + std::string(name) +
                        ": it writes rows to label, not figures");
    }
  }
  return {};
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
    return invalidOptionValue(format, "format", "use table, csv or json");
  }
  const std::string& floor = parsed.text(SummaryMinProbability);
  double probability = 0;
  const auto [floorEnd, floorError] =
      std::from_chars(floor.data(), floor.data() + floor.size(), probability);
  if (floorError != std::errc() || floorEnd != floor.data() + floor.size() ||
      !std::isfinite(probability) || probability < 0 || probability > 1) {
    return invalidOptionValue(floor, "min-probability", "use a number from 0 to 1");
  }
  command.minProbability = probability;
  const std::string& top = parsed.text(SummaryTop);
  size_t count = 0;
  const auto [topEnd, topError] = std::from_chars(top.data(), top.data() + top.size(), count);
  if (topError != std::errc() || topEnd != top.data() + top.size() || count > kMaxTop) {
    return invalidOptionValue(top, "top", "use a whole number from 0 to 1000");
  }
  command.top = count;
  if (const std::string& by = parsed.text(SummaryBy); !by.empty()) command.byColumn = by;
  command.svgPath = parsed.text(SummarySvg);
  command.truthColumn = givenText(parsed, SummaryTruth);
  command.labelsPath = givenText(parsed, SummaryLabels);
  command.methods = parsed.truth(SummaryMethods);
  if (command.truthColumn && command.labelsPath) {
    return usageError("-truth and -labels both give the labels: use one of them");
  }
  if (command.methods && command.format == SummaryFormat::Csv) {
    return usageError("-methods writes a paragraph: use it with -format table or json");
  }
  if (Expected<void> sample = checkSample(parsed, command); !sample) {
    return std::move(sample).failure();
  }
  if (parsed.leftOver.size() > 1) return wordsAfterInputFile(parsed.leftOver);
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
