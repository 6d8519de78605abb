/*
 * Builds a checked SummaryCommand from the parsed options, stopping at the first problem. Single
 * values are read first, then the combinations that contradict each other are refused, and the
 * input file comes last. The combination checks read the command's fields rather than the options,
 * so they depend on those fields being filled already.
 */
#include "summary/command_line.hpp"

#include <utility>
#include <vector>

#include "core/csv.hpp"
#include "core/text.hpp"

namespace {

// Makes an empty text count as absent, so -truth "" acts as if the option were left out.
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
  if (!parsed.given(SummaryOption::Sample)) {
    // A seed alone is refused rather than ignored, since without -sample there is no draw for it
    // to affect.
    if (parsed.given(SummaryOption::Seed)) {
      return usageError("-seed is the seed of -sample: give -sample too");
    }
    return {};
  }
  const Expected<uint64_t> size = parsed.count(SummaryOption::Sample);
  if (!size) return size.failure();
  // The option table limits the count to 1 through kMaxSample, so narrowing to size_t loses
  // nothing.
  command.sample = static_cast<size_t>(*size);
  if (parsed.given(SummaryOption::Seed)) {
    const Expected<uint64_t> seed = parsed.count(SummaryOption::Seed);
    if (!seed) return seed.failure();
    command.seed = *seed;
  }
  // Reads fields that readSummaryCommand must have set before calling. The order decides which
  // option is named: with -truth and -svg both present, the message names -truth. The format is
  // judged by value, so an explicit -format table passes.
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
  const std::string& format = parsed.text(SummaryOption::Format);
  if (format == "csv") {
    command.format = SummaryFormat::Csv;
  } else if (format == "json") {
    command.format = SummaryFormat::Json;
  } else if (format != "table") {
    // The default "table" matches none of the branches and keeps the format SummaryCommand starts
    // with.
    return invalidOptionValue(format, "format", "use table, csv or json");
  }
  const Expected<double> probability = parsed.number(SummaryOption::MinProbability);
  if (!probability) return probability.failure();
  command.minProbability = *probability;
  const Expected<uint64_t> top = parsed.count(SummaryOption::Top);
  if (!top) return top.failure();
  // Zero is within the table's range for -top, so it reaches the command as a real value and not
  // as "unset".
  command.top = static_cast<size_t>(*top);
  if (const std::string& by = parsed.text(SummaryOption::By); !by.empty()) command.byColumn = by;
  command.svgPath = parsed.text(SummaryOption::Svg);
  command.truthColumn = givenText(parsed, SummaryOption::Truth);
  command.labelsPath = givenText(parsed, SummaryOption::Labels);
  command.methods = parsed.truth(SummaryOption::Methods);
  if (parsed.named(SummaryOption::Delimiter)) {
    const std::string& delimiter = parsed.text(SummaryOption::Delimiter);
    command.delimiter = csvDelimiterNamed(delimiter);
    if (!command.delimiter) return invalidOptionValue(delimiter, "delimiter", "use , ; or tab");
  }
  // Comes before checkSample, so -sample with both label options gets this message first.
  if (command.truthColumn && command.labelsPath) {
    return usageError("-truth and -labels both give the labels: use one of them");
  }
  if (command.methods && command.format == SummaryFormat::Csv) {
    return usageError("-methods writes a paragraph: use it with -format table or json");
  }
  // Has to follow every assignment above except the input path: a field set later would escape the
  // conflict check.
  if (Expected<void> sample = checkSample(parsed, command); !sample) {
    return std::move(sample).failure();
  }
  if (parsed.leftOver.size() > 1) return wordsAfterInputFile(parsed.leftOver);
  // Both no word and "-" leave inputPath at nullopt, which means standard input.
  if (!parsed.leftOver.empty() && parsed.leftOver.front() != "-") {
    command.inputPath = parsed.leftOver.front();
  }
  return command;
}

// FILE is a bare word with no row in kSummaryOptions, so usageText cannot list it and its entry is
// appended by hand.
std::string summaryUsage(std::string_view program) {
  return usageText(kSummaryOptions, program) +
         "  FILE\n    \tThe results of nomira-batch to read, CSV or JSON lines (default standard "
         "input, also given as \"-\")\n";
}
