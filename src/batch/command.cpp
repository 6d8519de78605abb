#include "batch/command.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "batch/dedupe_table.hpp"
#include "batch/messages.hpp"
#include "batch/results.hpp"
#include "core/console.hpp"
#include "core/files.hpp"
#include "core/messages.hpp"
#include "core/responses.hpp"
#include "core/service.hpp"
#include "core/text.hpp"

namespace {

// The input: a file of its own, or standard input (never closed).
struct Input {
  OwnedFile owned;
  FILE* file = nullptr;
};

// How much of an input that cannot be read twice (standard input, a pipe)
// is read ahead, so that a small one can be counted like a file.
constexpr size_t kReadAheadBytes = size_t{64} << 20;
constexpr std::chrono::milliseconds kReadAheadTime{2000};

// Rows counted or skipped between two looks at the interrupt flag.
constexpr uint64_t kRowsPerInterruptCheck = 4096;

Expected<Input> openInput(const std::optional<std::string>& path) {
  Input input;
  if (!path) {
    input.file = standardInput();
    return input;
  }
  Expected<OwnedFile> file = openUserFile(*path, "rb");
  if (!file) return cannotRead(*path, file.failure().message);
  input.owned = std::move(file).value();
  input.file = input.owned.get();
  return input;
}

Expected<std::vector<std::string>> readHeader(CsvFileReader& reader) {
  CsvRecord header;
  switch (reader.next(header)) {
    case CsvFileReader::Step::Record:
      return std::move(header.fields);
    case CsvFileReader::Step::End:
      return noHeaderRow();
    case CsvFileReader::Step::Malformed:
      return Failure{malformedInputMessage(reader.error())};
    case CsvFileReader::Step::ReadError:
      break;
  }
  return Failure{reader.readErrorMessage()};
}

// The rows an earlier run kept, read back from its output file to check
// each against the input row it stands for.
class KeptRows {
 public:
  KeptRows(FILE* file, uint64_t bytes, const BatchPlan& plan)
      : file_(file), left_(bytes), checker_(plan.format->keptRowChecker(plan.layout())) {}

  Expected<void> check(uint64_t row, std::span<const std::string> cells) {
    for (;;) {
      switch (checker_->check(row, cells)) {
        case KeptRowChecker::Step::Matched:
          return {};
        case KeptRowChecker::Step::Refused:
          return Failure{checker_->refusal()};
        case KeptRowChecker::Step::NeedInput:
          break;
      }
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), left_));
      const size_t got = want == 0 ? 0 : std::fread(buffer_.data(), 1, want, file_);
      if (got == 0) {
        return Failure{cannotResumeText(std::string(kOutputChangedWhileRead))};
      }
      left_ -= got;
      checker_->feed(std::string_view(buffer_.data(), got));
    }
  }

 private:
  FILE* file_;
  uint64_t left_;
  std::unique_ptr<KeptRowChecker> checker_;
  std::vector<char> buffer_ = std::vector<char>(size_t{64} * 1024);
};

// Passes over `count` rows that an earlier run answered, each checked
// against the row `kept` holds for it when given.
Expected<void> skipRows(CsvFileReader& reader, uint64_t count, const BatchPlan& plan,
                        KeptRows* kept, const std::function<bool()>& interrupted) {
  CsvRecord record;
  for (uint64_t skipped = 0; skipped < count; ++skipped) {
    if (skipped % kRowsPerInterruptCheck == 0 && interrupted && interrupted()) {
      return Failure::interrupted(kInterruptedStatus);
    }
    switch (reader.next(record)) {
      case CsvFileReader::Step::Record:
        break;
      case CsvFileReader::Step::End:
        return outputHoldsMoreRows(count, skipped);
      case CsvFileReader::Step::Malformed:
        return Failure{malformedInputMessage(reader.error())};
      case CsvFileReader::Step::ReadError:
        return Failure{reader.readErrorMessage()};
    }
    if (!kept) continue;
    Expected<BatchRow, CsvError> row =
        prepareRow(plan.query, plan.columns, plan.header.size(), std::move(record));
    record = {};
    if (!row) return Failure{malformedInputMessage(row.failure())};
    if (Expected<void> same = kept->check(skipped + 1, row->cells); !same) return same;
  }
  return {};
}

// Skips the rows an earlier run kept, checking each against the output
// file, which the plan found regular and holding them.
Expected<void> skipKeptRows(CsvFileReader& reader, const BatchCommand& command,
                            const BatchPlan& plan, const ResumePlan& resume,
                            const std::function<bool()>& interrupted) {
  if (resume.rowsDone == 0) return skipRows(reader, 0, plan, nullptr, interrupted);
  Expected<OwnedFile> opened = openUserFile(command.outputPath, "rb");
  if (!opened) {
    return cannotRead(command.outputPath, opened.failure().message);
  }
  KeptRows kept(opened->get(), resume.keepBytes, plan);
  return skipRows(reader, resume.rowsDone, plan, &kept, interrupted);
}

// Where an earlier run's output leaves off: a missing file starts afresh.
Expected<ResumePlan> planResume(const BatchCommand& command, const BatchPlan& plan) {
  // A fresh output begins with the format's header, if it has one.
  const ResumePlan fresh{.keepBytes = 0, .rowsDone = 0, .writeHeader = true};
  if (!command.resume) return fresh;
  // Only -o - leaves a resumed run without a path: standard output, which
  // cannot be read back, whatever it is.
  if (command.outputPath.empty()) {
    return resumeOfStandardOutput();
  }
  // Checked by name: a pipe opened for reading would wait for a writer.
  if (pathKind(command.outputPath) == PathKind::Stream) {
    return outputNotRegular(command.outputPath);
  }
  Expected<OwnedFile> opened = openUserFile(command.outputPath, "rb");
  if (!opened) {
    if (errno == ENOENT) return fresh;
    return cannotRead(command.outputPath, opened.failure().message);
  }
  const OwnedFile file = std::move(opened).value();
  const std::unique_ptr<KeptFileScanner> scanner = plan.format->keptFileScanner(plan.layout());
  std::vector<char> buffer(size_t{64} * 1024);
  while (size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
    scanner->feed(std::string_view(buffer.data(), got));
  }
  if (std::ferror(file.get())) {
    return cannotRead(command.outputPath, lastFileError());
  }
  return scanner->finish();
}

// The input counted on a reader of its own, past the header and the rows
// already done.
Expected<RequestCount> countOn(CsvFileReader& reader, const BatchPlan& plan, uint64_t rowsDone,
                               const std::function<bool()>& interrupted, AnswerStore* store) {
  Expected<std::vector<std::string>> header = readHeader(reader);
  if (!header) return std::move(header).failure();
  if (Expected<void> skipped = skipRows(reader, rowsDone, plan, nullptr, interrupted); !skipped) {
    return std::move(skipped).failure();
  }
  RequestCount count =
      countRequests(reader, plan.query, plan.columns, plan.header.size(), interrupted, store);
  if (count.interrupted) return Failure::interrupted(kInterruptedStatus);
  return count;
}

Expected<RequestCount> countFile(const std::string& path, const BatchPlan& plan, uint64_t rowsDone,
                                 const std::function<bool()>& interrupted, AnswerStore* store) {
  Expected<Input> opened = openInput(path);
  if (!opened) return std::move(opened).failure();
  CsvFileReader reader(opened->file, plan.delimiter);
  return countOn(reader, plan, rowsDone, interrupted, store);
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

// The -o file, opened before any request, so that an unwritable output
// costs nothing, but for appending: what it holds is left alone until the
// run starts, in case the run is refused. A file this run made is removed
// again when the run ends before it starts.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    if (!made_ || started_) return;
    file_.reset();
    static_cast<void>(removeUserFile(path_));
  }

  // Never the input: cutting it would destroy the rows still to be read.
  Expected<void> open(const std::string& path, FILE* input) {
    path_ = path;
    const bool existed = pathKind(path) != PathKind::Missing;
    Expected<OwnedFile> file = openUserFile(path, "ab");
    if (!file) {
      return cannotWrite(path, file.failure().message);
    }
    file_ = std::move(file).value();
    made_ = !existed;
    if (sameFile(file_.get(), input)) {
      return isTheInputFile("output", path);
    }
    regular_ = isRegularFile(file_.get());
    return {};
  }

  FILE* get() const { return file_.get(); }
  explicit operator bool() const { return file_ != nullptr; }
  // A device or a pipe: it keeps nothing to cut or resume from.
  bool regular() const { return regular_; }
  // From now on the file is the run's output, whatever happens.
  void started() { started_ = true; }

 private:
  std::string path_;
  OwnedFile file_;
  bool made_ = false;
  bool regular_ = true;
  bool started_ = false;
};

// The input opened, its header read and checked, and the plan that the
// command and the header make.
struct OpenedInput {
  Input input;
  std::unique_ptr<CsvFileReader> reader = nullptr;
  BatchPlan plan = {};
  // An input that cannot be read twice and ended within the read-ahead: all
  // of it, to count.
  std::optional<std::string> whole = {};
};

Expected<OpenedInput> openAndPlan(const BatchCommand& command) {
  Expected<Input> opened = openInput(command.inputPath);
  if (!opened) return std::move(opened).failure();
  OpenedInput result{.input = std::move(opened).value()};
  // A dry run reads a pipe to its end anyway.
  if (!command.dryRun && !isRegularFile(result.input.file)) {
    // Read on a thread of its own, so that a producer that pauses or trickles
    // delays the start by kReadAheadTime at most: what has not ended by then
    // is run as it arrives.
    result.reader = std::make_unique<CsvFileReader>(result.input.file, command.delimiter);
    result.reader->readAhead();
    std::string ahead;
    if (result.reader->gather(ahead, kReadAheadBytes, kReadAheadTime)) {
      result.whole = std::move(ahead);
    }
  } else {
    result.reader = std::make_unique<CsvFileReader>(result.input.file, command.delimiter);
  }
  BatchPlan& plan = result.plan;
  plan.query = command.query;
  plan.format = command.format;
  plan.formulas = command.formulas;
  plan.jobs = command.jobs;
  plan.rate = command.rate;
  Expected<std::vector<std::string>> header = readHeader(*result.reader);
  if (!header) return std::move(header).failure();
  plan.header = std::move(header).value();
  plan.delimiter = result.reader->delimiter();
  plan.columns = findInputColumns(plan.header);
  if (Expected<void> usable = checkHeader(plan.header, plan.columns); !usable) {
    return std::move(usable).failure();
  }
  return result;
}

// What the output begins with, in a format with a header: the byte order
// mark an input came with is kept, and -bom adds one.
std::string headerLine(const BatchCommand& command, const OpenedInput& opened) {
  const BatchPlan& plan = opened.plan;
  return plan.format->writer(plan.layout())
      ->header(command.byteOrderMark || opened.reader->sawByteOrderMark());
}

// A file is counted up front, and so is standard input (or a pipe) that
// ended within the read-ahead; a longer one only by a dry run, which reads
// it to the end anyway.
Expected<std::optional<RequestCount>> countAhead(const BatchCommand& command, OpenedInput& opened,
                                                 uint64_t rowsDone,
                                                 const std::function<bool()>& interrupted,
                                                 AnswerStore* store) {
  Expected<RequestCount> counted = RequestCount{};
  if (command.inputPath && isRegularFile(opened.input.file)) {
    counted = countFile(*command.inputPath, opened.plan, rowsDone, interrupted, store);
  } else if (opened.whole) {
    CsvFileReader reader(nullptr, *opened.whole, opened.plan.delimiter);
    counted = countOn(reader, opened.plan, rowsDone, interrupted, store);
    opened.whole.reset();
  } else if (command.dryRun) {
    const BatchPlan& plan = opened.plan;
    counted = countRequests(*opened.reader, plan.query, plan.columns, plan.header.size(),
                            interrupted, store);
    if (counted->interrupted) return Failure::interrupted(kInterruptedStatus);
  } else {
    return std::optional<RequestCount>();
  }
  if (!counted) return std::move(counted).failure();
  if (counted->storeFailure) {
    return cannotUseStore(command.cachePath.value_or(""), counted->storeFailure->message);
  }
  return std::optional<RequestCount>(*counted);
}

// Where this run starts: the rows an earlier run kept are read past, each
// checked against the output file, and the plan numbers the rows after
// them.
Expected<ResumePlan> resumeAfterKeptRows(const BatchCommand& command, OpenedInput& opened,
                                         const std::function<bool()>& interrupted) {
  Expected<ResumePlan> resume = planResume(command, opened.plan);
  if (!resume) return resume;
  if (Expected<void> skipped =
          skipKeptRows(*opened.reader, command, opened.plan, *resume, interrupted);
      !skipped) {
    return std::move(skipped).failure();
  }
  opened.plan.firstRowNumber = resume->rowsDone + 1;
  return resume;
}

// The answer store of -cache (none without it). The count reads it, so it
// is opened first; a store that cannot be used stops the run before any
// request.
Expected<AnswerStore*> openAnswerStore(const BatchCommand& command, const CommandContext& context) {
  if (!command.cachePath) return nullptr;
  // -refresh reuses nothing fetched before the run, but what the run itself
  // fetches answers its later duplicates, so each request is paid for once,
  // as the count said. The store counts whole seconds: the cutoff is the
  // second after the run began.
  const WallClock::time_point now = context.environment.date();
  const std::optional<WallClock::time_point> cutoff =
      command.refresh ? now + std::chrono::seconds(1) : now - command.maxAge;
  Expected<AnswerStore*> store = context.openStore(*command.cachePath, cutoff);
  if (!store) return cannotUseStore(*command.cachePath, store.failure().message);
  return store;
}

// The header the run writes, if its format has one: none after the rows a
// resumed run keeps with theirs.
std::string headerToWrite(const BatchCommand& command, const OpenedInput& opened,
                          const ResumePlan& resume) {
  return !command.resume || resume.writeHeader ? headerLine(command, opened) : std::string();
}

// The -o file opened (a dry run writes none) and checked against the input
// and the store. A device or a pipe cannot be cut and keeps nothing for a
// refused run to spare: the header goes now, which finds a full device
// before any request is paid for.
Expected<void> openOutput(const BatchCommand& command, const OpenedInput& opened,
                          const std::string& header, Output& output) {
  if (command.outputPath.empty() || command.dryRun) return {};
  if (Expected<void> file = output.open(command.outputPath, opened.input.file); !file) return file;
  // Rows appended to the store would ruin both files. The store is not
  // opened again for this: closing a second descriptor of it would drop
  // SQLite's locks on it, and another run's close would then take its WAL
  // away from under this one.
  if (command.cachePath) {
    // SQLite's companion files are the store too: rows written into its log
    // or its shared memory ruin both, or are deleted with the log.
    for (const std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
      const std::string companion = *command.cachePath + std::string(suffix);
      if (command.outputPath == companion || isFileAt(output.get(), companion)) {
        return outputIsTheStore(command.outputPath, !suffix.empty());
      }
    }
  }
  if (!output.regular() && !header.empty()) {
    output.started();
    if (std::fwrite(header.data(), 1, header.size(), output.get()) != header.size()) {
      return cannotWrite(command.outputPath, lastFileError());
    }
  }
  return {};
}

// The credits read where the run needs them: a dry run's report, a refusal
// of a run that needs more, or the plan's budget and what remains.
Expected<std::optional<DryRunReport>> checkCredits(const BatchCommand& command,
                                                   const CommandContext& context,
                                                   ExchangeRunner& exchanges,
                                                   const std::optional<RequestCount>& count,
                                                   BatchPlan& plan) {
  if (!needsCredits(command, count)) return std::optional<DryRunReport>();
  Expected<uint64_t> remaining = readCredits(context, exchanges);
  if (!remaining) return std::move(remaining).failure();
  Expected<CreditDecision> decision = decideCredits(command, count, *remaining);
  if (!decision) return std::move(decision).failure();
  if (decision->dryRun) return std::move(decision->dryRun);
  plan.creditBudget = decision->budget;
  plan.creditsRemaining = *remaining;
  return std::optional<DryRunReport>();
}

// The run starts: asked to stop before anything was sent, the output stays
// as it was; otherwise what an earlier run wrote is only now cut to what
// this run keeps.
Expected<void> startOutput(const BatchCommand& command, const ResumePlan& resume,
                           const std::function<bool()>& interrupted, Output& output) {
  if (interrupted && interrupted()) return Failure::interrupted(kInterruptedStatus);
  output.started();
  if (output && output.regular() && !truncateFile(output.get(), resume.keepBytes)) {
    return cannotWrite(command.outputPath, lastFileError());
  }
  return {};
}

// Where the rows go: the -o file or standard output. The first write that
// fails is kept, to tell the user after the run.
class RowSink {
 public:
  RowSink(const BatchCommand& command, const CommandContext& context, Output& output)
      : command_(command), context_(context), output_(output) {}

  bool write(std::string_view lines) {
    if (!output_) {
      if (context_.writeStandardOutput(lines)) return true;
      problem_ = cannotWriteOutput(lastFileError());
      return false;
    }
    // Flushed at once: a write that is reported done is in the file, so the
    // rows counted match the rows it holds even when a later write fails.
    if (std::fwrite(lines.data(), 1, lines.size(), output_.get()) == lines.size() &&
        std::fflush(output_.get()) == 0) {
      return true;
    }
    problem_ = cannotWrite(command_.outputPath, lastFileError());
    return false;
  }

  const std::optional<Failure>& problem() const { return problem_; }

 private:
  const BatchCommand& command_;
  const CommandContext& context_;
  Output& output_;
  std::optional<Failure> problem_;
};

// The header, where it was not written when the output was opened, then
// the rows through the scheduler.
CommandOutcome runRows(const BatchCommand& command, const CommandContext& context,
                       OpenedInput& opened, const std::string& header, Output& output,
                       const BatchService& service) {
  RowSink sink(command, context, output);
  const BatchSinks sinks{.output = [&sink](std::string_view lines) { return sink.write(lines); },
                         .progress = context.progress,
                         .outputSharesProgress = !output && context.standardOutputIsTerminal};
  const bool headerWritten = output && !output.regular();
  if (!header.empty() && !headerWritten && !sinks.output(header)) {
    return *sink.problem();
  }
  BatchOutcome outcome = runBatch(opened.plan, service, *opened.reader, sinks, context.environment);
  if (sink.problem() && !outcome.stopMessage) outcome.stopMessage = sink.problem()->message;
  return outcome;
}

}  // namespace

RequestCount countRequests(CsvFileReader& reader, QueryKind query, const InputColumns& columns,
                           size_t headerWidth, const std::function<bool()>& interrupted,
                           AnswerStore* store) {
  RequestCount count;
  DistinctCounter requests;
  DistinctCounter unanswered;  // by the store
  CsvRecord record;
  while (reader.next(record) == CsvFileReader::Step::Record) {
    if (count.rows % kRowsPerInterruptCheck == 0 && interrupted && interrupted()) {
      count.interrupted = true;
      break;
    }
    Expected<BatchRow, CsvError> row = prepareRow(query, columns, headerWidth, std::move(record));
    record = {};
    if (!row) break;
    ++count.rows;
    if (!row->request) continue;
    const BatchRequest& request = *row->request;
    const std::string key = requestKey(request);
    requests.add(key);
    if (!store) continue;
    Expected<std::optional<std::string>> kept = store->find(requestEndpoint(request), request.body);
    if (!kept) {
      count.storeFailure = std::move(kept).failure();
      break;
    }
    // A kept body that no longer reads (a file planted or damaged) is asked
    // again by the run, so the count must not take it for an answer.
    if (!*kept || answeredRow(query, **kept).failed) unanswered.add(key);
  }
  count.unique = requests.distinct();
  if (store) count.answered = count.unique - unanswered.distinct();
  return count;
}

bool needsCredits(const BatchCommand& command, const std::optional<RequestCount>& count) {
  return command.dryRun || (!command.force && (!count || count->needed() > 0));
}

Expected<CreditDecision> decideCredits(const BatchCommand& command,
                                       const std::optional<RequestCount>& count,
                                       uint64_t remaining) {
  CreditDecision decision;
  if (command.dryRun) {
    const RequestCount total = count.value_or(RequestCount{});
    if (total.answered) {
      decision.dryRun = DryRunReport{
          dryRunLineWithStore(total.rows, total.unique, *total.answered, total.needed(), remaining),
          remaining >= total.needed()};
      return decision;
    }
    decision.dryRun =
        DryRunReport{dryRunLine(total.rows, total.unique, remaining), remaining >= total.unique};
    return decision;
  }
  if (count && remaining < count->needed()) {
    return notEnoughCredits(count->needed(), remaining);
  }
  if (!count) decision.budget = remaining;
  return decision;
}

CommandOutcome runCommand(const BatchCommand& command, const CommandContext& context) {
  const std::function<bool()>& interrupted = context.environment.interrupted;
  Expected<OpenedInput> prepared = openAndPlan(command);
  if (!prepared) return std::move(prepared).failure();
  OpenedInput& opened = *prepared;
  const Expected<ResumePlan> resume = resumeAfterKeptRows(command, opened, interrupted);
  if (!resume) return resume.failure();
  const Expected<AnswerStore*> store = openAnswerStore(command, context);
  if (!store) return store.failure();
  const Expected<std::optional<RequestCount>> count =
      countAhead(command, opened, resume->rowsDone, interrupted, *store);
  if (!count) return count.failure();
  if (*count) opened.plan.rowsTotal = (*count)->rows;
  const std::string header = headerToWrite(command, opened, *resume);
  Output output;
  if (Expected<void> file = openOutput(command, opened, header, output); !file) {
    return std::move(file).failure();
  }
  const Expected<ExchangeRunner*> exchanges = context.openExchanges();
  if (!exchanges) return exchanges.failure();
  Expected<std::optional<DryRunReport>> credits =
      checkCredits(command, context, **exchanges, *count, opened.plan);
  if (!credits) return std::move(credits).failure();
  if (*credits) return std::move(**credits);
  if (Expected<void> cut = startOutput(command, *resume, interrupted, output); !cut) {
    return std::move(cut).failure();
  }
  const BatchService service{.exchanges = **exchanges,
                             .apiKey = context.apiKey,
                             .baseAddress = context.baseAddress,
                             .answers = *store};
  return runRows(command, context, opened, header, output, service);
}
