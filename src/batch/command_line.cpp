#include "batch/command_line.hpp"

#include <charconv>
#include <cmath>

#include "core/text.hpp"

namespace {

constexpr long kMaxJobs = 64;

std::optional<long> wholeNumber(std::string_view text) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> positiveNumber(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::chrono::seconds> parseDuration(std::string_view text) {
  constexpr int64_t kMostSeconds = int64_t{100} * 366 * 24 * 3600;
  if (text.size() < 2) return std::nullopt;
  int64_t unit = 0;
  switch (text.back()) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = 86400;
      break;
    default:
      return std::nullopt;
  }
  const std::string_view digits = text.substr(0, text.size() - 1);
  // Digits only: from_chars alone would take a sign.
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int64_t count = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (count > kMostSeconds / unit) return std::nullopt;
  return std::chrono::seconds(count * unit);
}

Expected<BatchCommand> readCommand(const ParsedOptions& parsed) {
  BatchCommand command;
  command.query = parsed.truth(BatchOrigin) ? QueryKind::Origin : QueryKind::Gender;
  const std::string& format = parsed.text(BatchFormatOption);
  if (format == "jsonl") {
    command.format = BatchFormat::Jsonl;
  } else if (format != "csv") {
    return invalidOptionValue(format, "format", "use csv or jsonl");
  }
  const std::string& jobs = parsed.text(BatchJobs);
  std::optional<long> jobCount = wholeNumber(jobs);
  if (!jobCount || *jobCount < 1 || *jobCount > kMaxJobs) {
    return invalidOptionValue(jobs, "jobs", "use a whole number from 1 to 64");
  }
  command.jobs = *jobCount;
  const std::string& rate = parsed.text(BatchRate);
  if (!rate.empty()) {
    std::optional<double> perSecond = positiveNumber(rate);
    if (!perSecond) {
      return invalidOptionValue(rate, "rate", "use a positive number of requests a second");
    }
    command.rate = *perSecond;
  }
  // "-" is standard output, as it is standard input for the input file.
  const std::string& output = parsed.text(BatchOutput);
  if (output != "-") command.outputPath = output;
  command.resume = parsed.truth(BatchResume);
  if (command.resume && output.empty()) return Failure{"-resume needs -o FILE", 2};
  command.force = parsed.truth(BatchForce);
  command.dryRun = parsed.truth(BatchDryRun);
  if (parsed.truth(BatchDefuseFormulas)) command.formulas = FormulaCells::Defused;
  command.byteOrderMark = parsed.truth(BatchByteOrderMark);
  if (const std::string& cache = parsed.text(BatchCache); !cache.empty()) {
    command.cachePath = cache;
  }
  const std::string& maxAge = parsed.text(BatchMaxAge);
  if (!maxAge.empty()) {
    if (!command.cachePath) return Failure{"-max-age needs -cache FILE", 2};
    std::optional<std::chrono::seconds> age = parseDuration(maxAge);
    if (!age) {
      return invalidOptionValue(maxAge, "max-age", "use a whole number and s, m, h or d, e.g. 30d");
    }
    command.maxAge = *age;
  }
  command.refresh = parsed.truth(BatchRefresh);
  if (command.refresh && !command.cachePath) return Failure{"-refresh needs -cache FILE", 2};
  if (parsed.leftOver.size() > 1) return wordsAfterInputFile(parsed.leftOver);
  if (!parsed.leftOver.empty() && parsed.leftOver.front() != "-") {
    command.inputPath = parsed.leftOver.front();
  }
  return command;
}

std::string batchUsage(std::string_view program) {
  return usageText(kBatchOptions, program) +
         "  FILE\n    \tThe CSV file to read (default standard input, also given as \"-\")\n";
}
