#include "batch/command.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "batch/dedupe_table.hpp"
#include "batch/resume.hpp"
#include "core/platform.hpp"
#include "core/responses.hpp"
#include "core/service.hpp"
#include "core/text.hpp"

namespace {

// The input: a file of its own, or standard input (never closed).
struct Input {
  OwnedFile owned;
  FILE* file = nullptr;
};

Expected<Input> openInput(const std::optional<std::string>& path) {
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

Failure cannotReadInput() {
  return Failure{"Error: cannot read the input: " + lastFileError()};
}

Expected<std::vector<std::string>> readHeader(CsvFileReader& reader) {
  CsvRecord header;
  switch (reader.next(header)) {
    case CsvFileReader::Step::Record:
      return std::move(header.fields);
    case CsvFileReader::Step::End:
      return Failure{"Error: the input has no header row"};
    case CsvFileReader::Step::Malformed:
      return Failure{malformedInputMessage(reader.error())};
    case CsvFileReader::Step::ReadError:
      break;
  }
  return cannotReadInput();
}

// Passes over `count` rows that an earlier run answered.
Expected<void> skipRows(CsvFileReader& reader, uint64_t count) {
  CsvRecord record;
  for (uint64_t skipped = 0; skipped < count; ++skipped) {
    switch (reader.next(record)) {
      case CsvFileReader::Step::Record:
        continue;
      case CsvFileReader::Step::End:
        return Failure{"Error: cannot resume: the output file holds " + std::to_string(count) +
                       " rows, the input only " + std::to_string(skipped)};
      case CsvFileReader::Step::Malformed:
        return Failure{malformedInputMessage(reader.error())};
      case CsvFileReader::Step::ReadError:
        return cannotReadInput();
    }
  }
  return {};
}

// Where an earlier run's output leaves off: a missing file starts afresh.
Expected<ResumePlan> planResume(const BatchCommand& command,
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
  std::vector<char> buffer(size_t{64} * 1024);
  while (size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
    scanner.feed(std::string_view(buffer.data(), got));
  }
  if (std::ferror(file.get())) {
    return Failure{"Error: cannot read " + quote(command.outputPath) + ": " + lastFileError()};
  }
  return scanner.finish();
}

// The input file counted on a reader of its own, past the header and the
// rows already done.
Expected<RequestCount> countFile(const std::string& path, const BatchPlan& plan,
                                 uint64_t rowsDone) {
  Expected<Input> opened = openInput(path);
  if (!opened) return std::move(opened).failure();
  CsvFileReader reader(opened->file);
  Expected<std::vector<std::string>> header = readHeader(reader);
  if (!header) return std::move(header).failure();
  if (Expected<void> skipped = skipRows(reader, rowsDone); !skipped) {
    return std::move(skipped).failure();
  }
  return countRequests(reader, plan.query, plan.columns, plan.header.size());
}

// The credits left on the account, read as -stats reads them; a failure
// carries the words -stats would print.
Expected<uint64_t> readCredits(const CommandContext& context, ExchangeRunner& exchanges) {
  const Route route = routeOf(QueryKind::Stats);
  exchanges.start(0, context.apiKey, std::string(route.method),
                  context.baseAddress + std::string(route.path), std::nullopt);
  std::vector<ExchangeRunner::Finished> finished;
  while (finished.empty()) {
    if (context.environment.interrupted()) return Failure::interrupted(kInterruptedStatus);
    finished = exchanges.wait(std::chrono::milliseconds(100));
  }
  Expected<Reply>& reply = finished.front().result;
  if (!reply) return std::move(reply).failure();
  Expected<std::string> body = successBody(reply->status, std::move(reply->body));
  if (!body) return std::move(body).failure();
  Expected<StatsResponse> stats = decodeAnswer<StatsResponse>(*body);
  if (!stats) return std::move(stats).failure();
  return static_cast<uint64_t>(std::max<int64_t>(stats->RemainingCredits, 0));
}

Failure cannotWrite(const std::string& path) {
  return Failure{"Error: cannot write " + quote(path) + ": " + lastFileError()};
}

// Opened before any request, so that an unwritable output costs nothing,
// but for appending: what it holds is left alone until the run starts, in
// case the run is refused. Never the input: cutting it would destroy the
// rows still to be read.
Expected<OwnedFile> openOutput(const std::string& path, FILE* input) {
  Expected<OwnedFile> file = openUserFile(path, "ab");
  if (!file) return Failure{"Error: cannot write " + quote(path) + ": " + file.failure().message};
  if (sameFile(file->get(), input)) {
    return Failure{"Error: the output file " + quote(path) + " is the input file"};
  }
  return file;
}

// The input opened, its header read and checked, and the plan that the
// command and the header make.
struct OpenedInput {
  Input input;
  std::unique_ptr<CsvFileReader> reader;
  BatchPlan plan;
  std::vector<std::string> outputHeaderNames;
};

Expected<OpenedInput> openAndPlan(const BatchCommand& command) {
  Expected<Input> opened = openInput(command.inputPath);
  if (!opened) return std::move(opened).failure();
  OpenedInput result{std::move(opened).value(), nullptr, {}, {}};
  result.reader = std::make_unique<CsvFileReader>(result.input.file);
  BatchPlan& plan = result.plan;
  plan.query = command.query;
  plan.format = command.format;
  plan.jobs = command.jobs;
  plan.rate = command.rate;
  Expected<std::vector<std::string>> header = readHeader(*result.reader);
  if (!header) return std::move(header).failure();
  plan.header = std::move(header).value();
  plan.columns = findInputColumns(plan.header);
  if (Expected<void> usable = checkHeader(plan.header, plan.columns); !usable) {
    return std::move(usable).failure();
  }
  result.outputHeaderNames = outputHeader(plan.header, plan.query);
  return result;
}

// A file is counted up front; standard input (or a pipe) only by a dry run,
// which reads it to the end anyway.
Expected<std::optional<RequestCount>> countAhead(const BatchCommand& command, OpenedInput& opened,
                                                 uint64_t rowsDone) {
  if (command.inputPath && isRegularFile(opened.input.file)) {
    Expected<RequestCount> counted = countFile(*command.inputPath, opened.plan, rowsDone);
    if (!counted) return std::move(counted).failure();
    return std::optional<RequestCount>(*counted);
  }
  if (command.dryRun) {
    const BatchPlan& plan = opened.plan;
    return std::optional<RequestCount>(
        countRequests(*opened.reader, plan.query, plan.columns, plan.header.size()));
  }
  return std::optional<RequestCount>();
}

}  // namespace

RequestCount countRequests(CsvFileReader& reader, QueryKind query, const InputColumns& columns,
                           size_t headerWidth) {
  RequestCount count;
  DistinctCounter requests;
  CsvRecord record;
  while (reader.next(record) == CsvFileReader::Step::Record) {
    Expected<BatchRow, CsvError> row = prepareRow(query, columns, headerWidth, std::move(record));
    record = {};
    if (!row) break;
    ++count.rows;
    if (row->request) requests.add(requestKey(*row->request));
  }
  count.unique = requests.distinct();
  return count;
}

bool needsCredits(const BatchCommand& command, const std::optional<RequestCount>& count) {
  return command.dryRun || (!command.force && (!count || count->unique > 0));
}

Expected<CreditDecision> decideCredits(const BatchCommand& command,
                                       const std::optional<RequestCount>& count,
                                       uint64_t remaining) {
  CreditDecision decision;
  if (command.dryRun) {
    const RequestCount counted = count.value_or(RequestCount{});
    decision.dryRun =
        DryRunReport{std::to_string(counted.rows) + " rows, " + std::to_string(counted.unique) +
                         " unique requests: " + std::to_string(counted.unique) +
                         " credits needed, " + std::to_string(remaining) + " credits remaining",
                     remaining >= counted.unique};
    return decision;
  }
  if (count && remaining < count->unique) {
    return Failure{"Error: not enough credits: the run needs " + std::to_string(count->unique) +
                   ", the account has " + std::to_string(remaining) +
                   " remaining (use -force to send anyway)"};
  }
  if (!count) decision.budget = remaining;
  return decision;
}

CommandOutcome runCommand(const BatchCommand& command, const CommandContext& context) {
  Expected<OpenedInput> prepared = openAndPlan(command);
  if (!prepared) return std::move(prepared).failure();
  OpenedInput& opened = *prepared;
  BatchPlan& plan = opened.plan;

  Expected<ResumePlan> resumed = planResume(command, opened.outputHeaderNames);
  if (!resumed) return std::move(resumed).failure();
  const ResumePlan resume = *resumed;
  if (Expected<void> skipped = skipRows(*opened.reader, resume.rowsDone); !skipped) {
    return std::move(skipped).failure();
  }
  plan.firstRowNumber = resume.rowsDone + 1;

  Expected<std::optional<RequestCount>> counted = countAhead(command, opened, resume.rowsDone);
  if (!counted) return std::move(counted).failure();
  const std::optional<RequestCount> count = *counted;
  if (count) plan.rowsTotal = count->rows;

  OwnedFile output;
  if (!command.outputPath.empty() && !command.dryRun) {
    Expected<OwnedFile> file = openOutput(command.outputPath, opened.input.file);
    if (!file) return std::move(file).failure();
    output = std::move(file).value();
  }

  Expected<ExchangeRunner*> exchanges = context.openExchanges();
  if (!exchanges) return std::move(exchanges).failure();
  if (needsCredits(command, count)) {
    Expected<uint64_t> remaining = readCredits(context, **exchanges);
    if (!remaining) return std::move(remaining).failure();
    Expected<CreditDecision> decision = decideCredits(command, count, *remaining);
    if (!decision) return std::move(decision).failure();
    if (decision->dryRun) return std::move(*decision->dryRun);
    plan.creditBudget = decision->budget;
    plan.creditsRemaining = *remaining;
  }

  // Only now is what an earlier run wrote cut to what this run keeps.
  if (output && !truncateFile(output.get(), resume.keepBytes)) {
    return cannotWrite(command.outputPath);
  }
  std::optional<Failure> writeProblem;
  BatchSinks sinks;
  sinks.output = [&](std::string_view lines) {
    if (!output) {
      if (context.writeStandardOutput(lines)) return true;
      writeProblem = Failure{"Error: cannot write the output: " + lastFileError()};
      return false;
    }
    // Flushed at once: a write that is reported done is in the file, so the
    // rows counted match the rows it holds even when a later write fails.
    if (std::fwrite(lines.data(), 1, lines.size(), output.get()) == lines.size() &&
        std::fflush(output.get()) == 0) {
      return true;
    }
    writeProblem = cannotWrite(command.outputPath);
    return false;
  };
  sinks.progress = context.progress;
  sinks.outputSharesProgress = !output && context.standardOutputIsTerminal;
  if (plan.format == BatchFormat::Csv && (!command.resume || resume.writeHeader)) {
    if (!sinks.output(csvLine(opened.outputHeaderNames))) return std::move(*writeProblem);
  }
  const BatchService service{**exchanges, context.apiKey, context.baseAddress};
  BatchOutcome outcome = runBatch(plan, service, *opened.reader, sinks, context.environment);
  if (writeProblem && !outcome.stopMessage) outcome.stopMessage = writeProblem->message;
  return outcome;
}
