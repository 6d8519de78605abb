// nomira-batch's entry point: parse the command line, read the settings,
// open the files, check the credits and run the rows. Only here are failures
// printed and statuses chosen.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "batch/command_line.hpp"
#include "batch/input.hpp"
#include "batch/resume.hpp"
#include "batch/scheduler.hpp"
#include "core/apikey.hpp"
#include "core/output.hpp"
#include "core/platform.hpp"
#include "core/request_policy.hpp"
#include "core/responses.hpp"
#include "core/service.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "core/transport.hpp"
#include "core/version.hpp"

namespace {

constexpr auto kTimeLimit = std::chrono::seconds(10);
constexpr long kMaxJobs = 64;
constexpr int kInterruptedStatus = 130;

// What the command line asks, checked.
struct BatchCommand {
  BatchQuery query = BatchQuery::Gender;
  BatchFormat format = BatchFormat::Csv;
  long jobs = 8;
  double rate = 0;
  std::string outputPath;                // empty: standard output
  std::optional<std::string> inputPath;  // nullopt: standard input
  bool resume = false;
  bool force = false;
  bool dryRun = false;
};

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

std::string invalidValue(std::string_view value, std::string_view option, std::string_view hint) {
  return "invalid value " + quote(value) + " for -" + std::string(option) + ": " +
         std::string(hint);
}

// The command, or the message of a malformed command line.
std::variant<BatchCommand, std::string> readCommand(const ParseResult& parsed) {
  BatchCommand command;
  command.query = parsed.truth(BatchOrigin) ? BatchQuery::Origin : BatchQuery::Gender;
  const std::string& format = parsed.text(BatchFormatOption);
  if (format == "jsonl") {
    command.format = BatchFormat::Jsonl;
  } else if (format != "csv") {
    return invalidValue(format, "format", "use csv or jsonl");
  }
  const std::string& jobs = parsed.text(BatchJobs);
  std::optional<long> jobCount = wholeNumber(jobs);
  if (!jobCount || *jobCount < 1 || *jobCount > kMaxJobs) {
    return invalidValue(jobs, "jobs", "use a whole number from 1 to 64");
  }
  command.jobs = *jobCount;
  const std::string& rate = parsed.text(BatchRate);
  if (!rate.empty()) {
    std::optional<double> perSecond = positiveNumber(rate);
    if (!perSecond) return invalidValue(rate, "rate", "use a positive number of requests a second");
    command.rate = *perSecond;
  }
  command.outputPath = parsed.text(BatchOutput);
  command.resume = parsed.truth(BatchResume);
  if (command.resume && command.outputPath.empty()) return std::string("-resume needs -o FILE");
  command.force = parsed.truth(BatchForce);
  command.dryRun = parsed.truth(BatchDryRun);
  if (parsed.leftOver.size() > 1) {
    // Options end at the first word that is not one, as for nomira.
    const std::string& second = parsed.leftOver[1];
    if (second.size() > 1 && second.front() == '-') {
      // Only the option's name: its value may be the key.
      return "options must come before the input file: " +
             quote(second.substr(0, second.find('=')));
    }
    std::string message = "more than one input file:";
    for (const std::string& word : parsed.leftOver) message += " " + quote(word);
    return message;
  }
  if (!parsed.leftOver.empty() && parsed.leftOver.front() != "-") {
    command.inputPath = parsed.leftOver.front();
  }
  return command;
}

// The option table's usage, then the one word that is not an option.
std::string batchUsage(std::string_view program) {
  return usageText(kBatchOptions, program) +
         "  FILE\n    \tThe CSV file to read (default standard input, also given as \"-\")\n";
}

// The input: a file of its own, or standard input (never closed).
struct Input {
  OwnedFile owned;
  FILE* file = nullptr;
};

std::variant<Input, Failure> openInput(const std::optional<std::string>& path) {
  Input input;
  if (!path) {
    input.file = standardInput();
    return input;
  }
  Expected<OwnedFile> file = openUserFile(*path, "rb");
  if (!file) return Failure{"Error: cannot read " + quote(*path) + ": " + file.failure().message};
  input.owned = std::move(file).value();
  input.file = input.owned.get();
  return input;
}

// Reads the header row.
std::variant<std::vector<std::string>, Failure> readHeader(CsvFileReader& reader) {
  CsvRecord header;
  switch (reader.next(header)) {
    case CsvFileReader::Result::Record:
      return std::move(header.fields);
    case CsvFileReader::Result::End:
      return Failure{"Error: the input has no header row"};
    case CsvFileReader::Result::Malformed:
      return Failure{malformedInputMessage(reader.error())};
    case CsvFileReader::Result::ReadError:
      break;
  }
  return Failure{"Error: cannot read the input: " + lastFileError()};
}

// Passes over `count` rows that an earlier run answered.
std::optional<Failure> skipRows(CsvFileReader& reader, uint64_t count) {
  CsvRecord record;
  for (uint64_t skipped = 0; skipped < count; ++skipped) {
    switch (reader.next(record)) {
      case CsvFileReader::Result::Record:
        continue;
      case CsvFileReader::Result::End:
        return Failure{"Error: cannot resume: the output file holds " + std::to_string(count) +
                       " rows, the input only " + std::to_string(skipped)};
      case CsvFileReader::Result::Malformed:
        return Failure{malformedInputMessage(reader.error())};
      case CsvFileReader::Result::ReadError:
        return Failure{"Error: cannot read the input: " + lastFileError()};
    }
  }
  return std::nullopt;
}

// Where an earlier run's output leaves off: a missing file starts afresh.
std::variant<ResumePlan, Failure> planResume(const BatchCommand& command,
                                             const std::vector<std::string>& outputHeaderNames) {
  const ResumePlan fresh{0, 0, command.format == BatchFormat::Csv};
  if (!command.resume) return fresh;
  Expected<OwnedFile> opened = openUserFile(command.outputPath, "rb");
  if (!opened) {
    if (errno == ENOENT) return fresh;
    return Failure{"Error: cannot read " + quote(command.outputPath) + ": " +
                   opened.failure().message};
  }
  const OwnedFile file = std::move(opened).value();
  ResumeScanner scanner(command.format, outputHeaderNames);
  std::vector<char> buffer(64 * 1024);
  while (size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
    scanner.feed(std::string_view(buffer.data(), got));
  }
  if (std::ferror(file.get())) {
    return Failure{"Error: cannot read " + quote(command.outputPath) + ": " + lastFileError()};
  }
  std::variant<ResumePlan, std::string> plan = scanner.finish();
  if (auto* refusal = std::get_if<std::string>(&plan)) return Failure{std::move(*refusal)};
  return std::get<ResumePlan>(plan);
}

struct RequestCount {
  uint64_t rows = 0;
  uint64_t unique = 0;
};

// Sorts the hashes and drops repeats; returns how many distinct remain.
size_t keepDistinct(std::vector<uint64_t>& hashes) {
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  return hashes.size();
}

// Counts the rows still to run and their distinct requests, up to the end
// or the first malformed row (the run itself reports that one). Only 64-bit
// hashes of the requests are held, repeats dropped as they pile up: about
// 8 to 16 bytes a distinct request.
RequestCount countRequests(CsvFileReader& reader, const BatchPlan& plan) {
  RequestCount count;
  std::vector<uint64_t> hashes;
  size_t compactAt = size_t{1} << 16;
  CsvRecord record;
  while (reader.next(record) == CsvFileReader::Result::Record) {
    auto prepared = prepareRow(plan.query, plan.columns, plan.header.size(), std::move(record));
    record = {};
    if (std::holds_alternative<CsvError>(prepared)) break;
    ++count.rows;
    const auto& request = std::get<BatchRow>(prepared).request;
    if (const auto* asked = std::get_if<BatchRequest>(&request)) {
      hashes.push_back(std::hash<std::string>{}(requestKey(*asked)));
      if (hashes.size() >= compactAt) compactAt = std::max(compactAt, 2 * keepDistinct(hashes));
    }
  }
  count.unique = keepDistinct(hashes);
  return count;
}

// The input file counted on a reader of its own, past the header and the
// rows already done.
std::variant<RequestCount, Failure> countFile(const std::string& path, const BatchPlan& plan,
                                              uint64_t rowsDone) {
  std::variant<Input, Failure> opened = openInput(path);
  if (auto* failure = std::get_if<Failure>(&opened)) return std::move(*failure);
  CsvFileReader reader(std::get<Input>(opened).file);
  auto header = readHeader(reader);
  if (auto* failure = std::get_if<Failure>(&header)) return std::move(*failure);
  if (std::optional<Failure> failure = skipRows(reader, rowsDone)) return std::move(*failure);
  return countRequests(reader, plan);
}

// The credits left on the account, read as -stats reads them; a failure
// carries the words -stats would print.
std::variant<int64_t, Failure> readCredits(ParallelClient& client, const std::string& apiKey,
                                           const std::string& baseAddress) {
  client.start(0, apiKey, "GET", baseAddress + "/v2/statistic", std::nullopt);
  std::vector<ParallelClient::Finished> finished;
  while (finished.empty()) {
    if (interruptRequested()) return Failure{"", kInterruptedStatus};
    finished = client.wait(std::chrono::milliseconds(100));
  }
  ReplyResult& result = finished.front().result;
  if (auto* failure = std::get_if<ExchangeError>(&result)) return Failure{std::move(failure->text)};
  Reply& reply = std::get<Reply>(result);
  if (reply.status < 200 || reply.status > 299) {
    return Failure{apiErrorMessage(int(reply.status), reply.body)};
  }
  StatsResponse stats;
  if (std::optional<std::string> problem = decodeResponse(reply.body, stats)) {
    return Failure{"Error parsing JSON: " + *problem};
  }
  return std::max<int64_t>(stats.RemainingCredits, 0);
}

// A dry run's one line, and whether the credits suffice.
struct DryRunReport {
  std::string line;
  bool enough = true;
};

using BatchResult = std::variant<Failure, DryRunReport, BatchOutcome>;

// Opens the output before any request, so that an unwritable one costs
// nothing, but for appending: what it holds is left alone until the run
// starts, in case the run is refused.
std::variant<OwnedFile, Failure> openOutput(const std::string& path) {
  Expected<OwnedFile> file = openUserFile(path, "ab");
  if (!file) return Failure{"Error: cannot write " + quote(path) + ": " + file.failure().message};
  return std::move(file).value();
}

// Cuts the output to what this run keeps: nothing, or an earlier run's whole rows.
std::optional<Failure> cutOutput(FILE* file, const std::string& path, uint64_t keepBytes) {
  if (truncateFile(file, keepBytes)) return std::nullopt;
  return Failure{"Error: cannot write " + quote(path) + ": " + lastFileError()};
}

BatchResult runCommand(const BatchCommand& command, const std::string& apiKey,
                       const ServiceSettings& service, const std::string& baseAddress) {
  std::variant<Input, Failure> opened = openInput(command.inputPath);
  if (auto* failure = std::get_if<Failure>(&opened)) return std::move(*failure);
  CsvFileReader input(std::get<Input>(opened).file);

  BatchPlan plan;
  plan.query = command.query;
  plan.format = command.format;
  plan.jobs = command.jobs;
  plan.rate = command.rate;
  auto header = readHeader(input);
  if (auto* failure = std::get_if<Failure>(&header)) return std::move(*failure);
  plan.header = std::get<std::vector<std::string>>(std::move(header));
  plan.columns = findCsvColumns(plan.header);
  if (std::optional<std::string> problem = headerProblem(plan.header, plan.columns)) {
    return Failure{std::move(*problem)};
  }
  const std::vector<std::string> outputHeaderNames = outputHeader(plan.header, plan.query);
  auto resumed = planResume(command, outputHeaderNames);
  if (auto* failure = std::get_if<Failure>(&resumed)) return std::move(*failure);
  const ResumePlan resume = std::get<ResumePlan>(resumed);
  if (std::optional<Failure> failure = skipRows(input, resume.rowsDone)) return std::move(*failure);
  plan.firstRowNumber = resume.rowsDone + 1;

  // A file is counted up front; standard input (or a pipe) only by a dry
  // run, which reads it to the end anyway.
  std::optional<RequestCount> count;
  if (command.inputPath && isRegularFile(std::get<Input>(opened).file)) {
    auto counted = countFile(*command.inputPath, plan, resume.rowsDone);
    if (auto* failure = std::get_if<Failure>(&counted)) return std::move(*failure);
    count = std::get<RequestCount>(counted);
    plan.rowsTotal = count->rows;
  } else if (command.dryRun) {
    count = countRequests(input, plan);
  }

  OwnedFile output;
  if (!command.outputPath.empty() && !command.dryRun) {
    auto file = openOutput(command.outputPath);
    if (auto* failure = std::get_if<Failure>(&file)) return std::move(*failure);
    output = std::get<OwnedFile>(std::move(file));
    // Cutting the output would destroy the rows still to be read.
    if (sameFile(output.get(), std::get<Input>(opened).file)) {
      return Failure{"Error: the output file " + quote(command.outputPath) + " is the input file"};
    }
  }

  // libcurl starts here, once, before the run's one client.
  Expected<void> started = startTransport();
  Expected<ParallelClient> made =
      started ? ParallelClient::create({kTimeLimit, service.proxy, service.trust}, command.jobs)
              : Expected<ParallelClient>(std::move(started).failure());
  if (!made) {
    // Worded as the credit check's exchange, the first this run would start.
    return Failure{unstartedFailure("GET", baseAddress + "/v2/statistic", made.failure().message)};
  }
  ParallelClient& client = made.value();
  const bool checkCredits = command.dryRun || (!command.force && (!count || count->unique > 0));
  if (checkCredits) {
    auto credits = readCredits(client, apiKey, baseAddress);
    if (auto* failure = std::get_if<Failure>(&credits)) return std::move(*failure);
    const uint64_t remaining = uint64_t(std::get<int64_t>(credits));
    if (command.dryRun) {
      return DryRunReport{std::to_string(count->rows) + " rows, " + std::to_string(count->unique) +
                              " unique requests: " + std::to_string(count->unique) +
                              " credits needed, " + std::to_string(remaining) +
                              " credits remaining",
                          remaining >= count->unique};
    }
    if (count && remaining < count->unique) {
      return Failure{"Error: not enough credits: the run needs " + std::to_string(count->unique) +
                     ", the account has " + std::to_string(remaining) +
                     " remaining (use -force to send anyway)"};
    }
    if (!count) plan.creditBudget = remaining;
    plan.creditsRemaining = remaining;
  }

  if (output) {
    if (auto failure = cutOutput(output.get(), command.outputPath, resume.keepBytes)) {
      return std::move(*failure);
    }
  }
  std::string writeProblem;
  BatchSinks sinks;
  sinks.output = [&](std::string_view lines) {
    if (!output) {
      if (writeToStream(StdStream::Out, {lines})) return true;
      writeProblem = "Error: cannot write the output: " + lastFileError();
      return false;
    }
    if (std::fwrite(lines.data(), 1, lines.size(), output.get()) == lines.size()) return true;
    writeProblem = "Error: cannot write " + quote(command.outputPath) + ": " + lastFileError();
    return false;
  };
  if (isTerminal(StdStream::Err)) {
    // Progress is a courtesy: a terminal that takes no more stops nothing.
    sinks.progress = [](std::string_view text) {
      static_cast<void>(writeToStream(StdStream::Err, {text}));
    };
  }
  if (plan.format == BatchFormat::Csv && (!command.resume || resume.writeHeader)) {
    if (!sinks.output(csvLine(outputHeaderNames))) return Failure{writeProblem};
  }
  BatchService batchService{client, apiKey, baseAddress};
  BatchOutcome outcome = runBatch(plan, batchService, input, sinks);
  if (!writeProblem.empty() && !outcome.stopMessage) outcome.stopMessage = writeProblem;
  return outcome;
}

void printFailure(const Failure& failure) {
  if (!failure.message.empty()) printLine(StdStream::Err, {failure.message});
}

// Prints what the run produced and gives its exit status.
int finish(const BatchResult& result) {
  if (const auto* failure = std::get_if<Failure>(&result)) {
    printFailure(*failure);
    return failure->status;
  }
  if (const auto* report = std::get_if<DryRunReport>(&result)) {
    printLine(StdStream::Out, {report->line});
    return report->enough ? 0 : 1;
  }
  const BatchOutcome& outcome = std::get<BatchOutcome>(result);
  if (outcome.inputProblem) printLine(StdStream::Err, {*outcome.inputProblem});
  if (outcome.stopMessage) printLine(StdStream::Err, {*outcome.stopMessage});
  printText(StdStream::Err, summaryLine(outcome.counters));
  if (outcome.interrupted) return kInterruptedStatus;
  return outcome.anyFailed || outcome.stopMessage ? 1 : 0;
}

int run(const std::vector<std::string>& words) {
  prepareProcess();
  std::string program = words.empty() ? "nomira-batch" : words.front();
  std::span<const std::string> arguments(words);
  if (!arguments.empty()) arguments = arguments.subspan(1);

  ParseResult parsed = parseOptions(kBatchOptions, arguments);
  if (parsed.status == ParseResult::Status::HelpRequested) {
    printText(StdStream::Err, batchUsage(program));
    return 0;
  }
  std::variant<BatchCommand, std::string> command;
  if (parsed.status == ParseResult::Status::Failed) {
    command = parsed.message;
  } else if (parsed.truth(BatchShowVersion)) {
    printLine(StdStream::Out, {"Nomira batch client v" + std::string(Version)});
    return 0;
  } else {
    command = readCommand(parsed);
  }
  if (auto* message = std::get_if<std::string>(&command)) {
    printLine(StdStream::Err, {*message});
    printText(StdStream::Err, batchUsage(program));
    return 2;
  }

  const Environment environment = processEnvironment();
  const ApiKey key = getAPIKey(parsed.text(BatchKey), environment);
  if (key.value.empty()) {
    for (std::string_view line : kMissingKeyLines) printLine(StdStream::Err, {line});
    return 1;
  }
  const ServiceSettings service = serviceSettings(environment);
  Expected<std::string> base = endpoint(service.baseAddress, "");
  if (!base) return finish(std::move(base).failure());
  catchInterrupts();
  return finish(runCommand(std::get<BatchCommand>(command), key.value, service, *base));
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return run(utf8Arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  endProcess(run(std::vector<std::string>(argv, argv + argc)));
}
#endif
