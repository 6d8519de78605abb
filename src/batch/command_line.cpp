/*
 * Turns parsed option words into a BatchCommand, handing back the first bad value or combination
 * as a Failure instead of a partly filled command. Dependent options are checked against fields
 * already set, so the blocks keep their order: format before delimiter, cache before max-age and
 * refresh, resume before retry-failed. The usage text is built from the same option table.
 */
#include "batch/command_line.hpp"

#include "batch/messages.hpp"
#include "core/csv.hpp"
#include "core/result_formats.hpp"

// The key and version options are not read here, so a caller has to take them from `parsed`
// itself.
Expected<BatchCommand> readCommand(const ParsedOptions& parsed) {
  BatchCommand command;
  command.query = parsed.truth(BatchOption::Origin) ? QueryKind::Origin : QueryKind::Gender;
  const std::string& format = parsed.text(BatchOption::Format);
  command.format = resultFormatNamed(format);
  // Returning here keeps the rule that a finished command's format is never null.
  if (!command.format) return invalidOptionValue(format, "format", "use csv or jsonl");
  const Expected<uint64_t> jobs = parsed.count(BatchOption::Jobs);
  if (!jobs) return jobs.failure();
  command.jobs = static_cast<long>(*jobs);
  // Without a rate the field stays 0, which means no limit.
  if (parsed.given(BatchOption::Rate)) {
    const Expected<double> perSecond = parsed.number(BatchOption::Rate);
    if (!perSecond) return perSecond.failure();
    command.rate = *perSecond;
  }
  // "-" is standard output, as it is standard input for the input file.
  const std::string& output = parsed.text(BatchOption::Output);
  if (output != "-") command.outputPath = output;
  command.resume = parsed.truth(BatchOption::Resume);
  if (command.resume && output.empty()) return Failure{"-resume needs -o FILE", 2};
  command.force = parsed.truth(BatchOption::Force);
  command.dryRun = parsed.truth(BatchOption::DryRun);
  if (parsed.truth(BatchOption::DefuseFormulas)) command.formulas = FormulaCells::Defused;
  command.byteOrderMark = parsed.truth(BatchOption::ByteOrderMark);
  if (const std::string& cache = parsed.text(BatchOption::Cache); !cache.empty()) {
    command.cachePath = cache;
  } else if (parsed.named(BatchOption::Cache)) {
    // An empty name is no store: better said than run without one.
    return invalidOptionValue(cache, "cache", "name the answer store's file");
  }
  // When no age is given, the command keeps kDefaultMaxAge, 90 days.
  if (parsed.given(BatchOption::MaxAge)) {
    if (!command.cachePath) return Failure{"-max-age needs -cache FILE", 2};
    const Expected<std::chrono::seconds> age = parsed.duration(BatchOption::MaxAge);
    if (!age) return age.failure();
    command.maxAge = *age;
  }
  if (parsed.named(BatchOption::Delimiter)) {
    const std::string& delimiter = parsed.text(BatchOption::Delimiter);
    command.delimiter = csvDelimiterNamed(delimiter);
    if (!command.delimiter) return invalidOptionValue(delimiter, "delimiter", "use , ; or tab");
    // Compares addresses, not names: the format looked up above must be the very object
    // csvResults() returns. With -format jsonl, even a valid \";\" is refused.
    if (command.format != &csvResults()) return delimiterWithoutCsvOutput();
  }
  command.refresh = parsed.truth(BatchOption::Refresh);
  if (command.refresh && !command.cachePath) return Failure{"-refresh needs -cache FILE", 2};
  command.retryFailed = parsed.truth(BatchOption::RetryFailed);
  if (command.retryFailed && !command.resume) return Failure{"-retry-failed needs -resume", 2};
  // One word at most may remain; none, or \"-\", leaves inputPath unset, which means standard
  // input.
  if (parsed.leftOver.size() > 1) return wordsAfterInputFile(parsed.leftOver);
  if (!parsed.leftOver.empty() && parsed.leftOver.front() != "-") {
    command.inputPath = parsed.leftOver.front();
  }
  return command;
}

// The input file has no row in the option table, so its usage entry is written by hand.
std::string batchUsage(std::string_view program) {
  return usageText(kBatchOptions, program) +
         "  FILE\n    \tThe CSV file to read (default standard input, also given as \"-\")\n";
}
