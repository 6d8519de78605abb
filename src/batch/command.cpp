#include "batch/command.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "batch/dedupe_table.hpp"
#include "core/console.hpp"
#include "core/files.hpp"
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

Failure cannotRead(const std::string& path, const std::string& reason) {
  return Failure{"Error: cannot read " + quote(path) + ": " + reason};
}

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
      return Failure{"Error: the input has no header row"};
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
      : file_(file),
        left_(bytes),
        checker_(plan.format->keptRowChecker({plan.query, plan.header, plan.formulas})) {}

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
        return Failure{"Error: cannot resume: the output file changed while it was read"};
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
        return Failure{"Error: cannot resume: the output file holds " + std::to_string(count) +
                       " rows, the input only " + std::to_string(skipped)};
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
  const ResumePlan fresh{0, 0, true};
  if (!command.resume) return fresh;
  // Only -o - leaves a resumed run without a path: standard output, which
  // cannot be read back, whatever it is.
  if (command.outputPath.empty()) {
    return Failure{"Error: cannot resume: \"-\" is standard output, so it holds no rows to keep"};
  }
  // Checked by name: a pipe opened for reading would wait for a writer.
  if (pathKind(command.outputPath) == PathKind::Stream) {
    return Failure{"Error: cannot resume: " + quote(command.outputPath) +
                   " is not a regular file, so it holds no rows to keep"};
  }
  Expected<OwnedFile> opened = openUserFile(command.outputPath, "rb");
  if (!opened) {
    if (errno == ENOENT) return fresh;
    return cannotRead(command.outputPath, opened.failure().message);
  }
  const OwnedFile file = std::move(opened).value();
  const std::unique_ptr<KeptFileScanner> scanner =
      plan.format->keptFileScanner({plan.query, plan.header, plan.formulas});
  std::vector<char> buffer(size_t{64} * 1024);
  while (size_t got = std::fread(buffer.data(), 1, buffer.size(), file.get())) {
    scanner->feed(std::string_view(buffer.data(), got));
  }
  if (std::ferror(file.get())) {
    return cannotRead(command.outputPath, lastFileError());
  }
  return scanner->finish();
}

Failure storeFailure(const std::string& path, const std::string& reason) {
  return Failure{"Error: cannot use the answer store " + quote(path) + ": " + reason};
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
  CsvFileReader reader(opened->file);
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

Failure cannotWrite(const std::string& path, const std::string& reason) {
  return Failure{"Error: cannot write " + quote(path) + ": " + reason};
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
      return Failure{"Error: the output file " + quote(path) + " is the input file"};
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
  std::unique_ptr<CsvFileReader> reader;
  BatchPlan plan;
  // An input that cannot be read twice and ended within the read-ahead: all
  // of it, to count.
  std::optional<std::string> whole;
};

Expected<OpenedInput> openAndPlan(const BatchCommand& command) {
  Expected<Input> opened = openInput(command.inputPath);
  if (!opened) return std::move(opened).failure();
  OpenedInput result{std::move(opened).value(), nullptr, {}, {}};
  // A dry run reads a pipe to its end anyway.
  if (!command.dryRun && !isRegularFile(result.input.file)) {
    // Read on a thread of its own, so that a producer that pauses or trickles
    // delays the start by kReadAheadTime at most: what has not ended by then
    // is run as it arrives.
    result.reader = std::make_unique<CsvFileReader>(result.input.file);
    result.reader->readAhead();
    std::string ahead;
    if (result.reader->gather(ahead, kReadAheadBytes, kReadAheadTime)) {
      result.whole = std::move(ahead);
    }
  } else {
    result.reader = std::make_unique<CsvFileReader>(result.input.file);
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
  return plan.format->writer({plan.query, plan.header, plan.formulas})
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
    CsvFileReader reader(nullptr, *opened.whole);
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
    return storeFailure(command.cachePath.value_or(""), counted->storeFailure->message);
  }
  return std::optional<RequestCount>(*counted);
}

// "1 credit", "2 credits".
std::string plural(uint64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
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
    // Only bodies that read are put, so a kept body is taken as one that
    // reads: reading each again here would cost as much as the lookup.
    if (!*kept) unanswered.add(key);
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
          plural(total.rows, "row", "rows") + ", " +
              plural(total.unique, "unique request", "unique requests") + ", " +
              std::to_string(*total.answered) +
              " answered from the store: " + plural(total.needed(), "credit", "credits") +
              " needed, " + plural(remaining, "credit", "credits") + " remaining",
          remaining >= total.needed()};
      return decision;
    }
    decision.dryRun =
        DryRunReport{std::to_string(total.rows) + " rows, " + std::to_string(total.unique) +
                         " unique requests: " + std::to_string(total.unique) + " credits needed, " +
                         std::to_string(remaining) + " credits remaining",
                     remaining >= total.unique};
    return decision;
  }
  if (count && remaining < count->needed()) {
    return Failure{"Error: not enough credits: the run needs " + std::to_string(count->needed()) +
                   ", the account has " + std::to_string(remaining) +
                   " remaining (use -force to send anyway)"};
  }
  if (!count) decision.budget = remaining;
  return decision;
}

CommandOutcome runCommand(const BatchCommand& command, const CommandContext& context) {
  const std::function<bool()>& interrupted = context.environment.interrupted;
  Expected<OpenedInput> prepared = openAndPlan(command);
  if (!prepared) return std::move(prepared).failure();
  OpenedInput& opened = *prepared;
  BatchPlan& plan = opened.plan;

  Expected<ResumePlan> resumed = planResume(command, plan);
  if (!resumed) return std::move(resumed).failure();
  const ResumePlan resume = *resumed;
  if (Expected<void> skipped = skipKeptRows(*opened.reader, command, plan, resume, interrupted);
      !skipped) {
    return std::move(skipped).failure();
  }
  plan.firstRowNumber = resume.rowsDone + 1;

  // The store is read by the count, so it is opened first; a store that
  // cannot be used stops the run before any request.
  AnswerStore* store = nullptr;
  if (command.cachePath) {
    std::optional<WallClock::time_point> cutoff;
    if (!command.refresh) cutoff = context.environment.date() - command.maxAge;
    Expected<AnswerStore*> made = context.openStore(*command.cachePath, cutoff);
    if (!made) return storeFailure(*command.cachePath, made.failure().message);
    store = *made;
  }

  Expected<std::optional<RequestCount>> counted =
      countAhead(command, opened, resume.rowsDone, interrupted, store);
  if (!counted) return std::move(counted).failure();
  const std::optional<RequestCount> count = *counted;
  if (count) plan.rowsTotal = count->rows;

  const std::string header =
      !command.resume || resume.writeHeader ? headerLine(command, opened) : std::string();
  Output output;
  if (!command.outputPath.empty() && !command.dryRun) {
    if (Expected<void> file = output.open(command.outputPath, opened.input.file); !file) {
      return std::move(file).failure();
    }
    // Rows appended to the store would ruin both files. The store is not
    // opened again for this: closing a second descriptor of it would drop
    // SQLite's locks on it, and another run's close would then take its
    // WAL away from under this one.
    if (command.cachePath) {
      if (isFileAt(output.get(), *command.cachePath)) {
        return Failure{"Error: the output file " + quote(command.outputPath) +
                       " is the answer store"};
      }
    }
    // A device or a pipe cannot be cut and keeps nothing for a refused run
    // to spare: the header goes now, which finds a full device before any
    // request is paid for.
    if (!output.regular() && !header.empty()) {
      output.started();
      if (std::fwrite(header.data(), 1, header.size(), output.get()) != header.size()) {
        return cannotWrite(command.outputPath, lastFileError());
      }
    }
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

  // Asked to stop before anything was sent: the output stays as it was.
  if (interrupted && interrupted()) return Failure::interrupted(kInterruptedStatus);
  // Only now is what an earlier run wrote cut to what this run keeps.
  const bool headerWritten = output && !output.regular();
  output.started();
  if (output && output.regular() && !truncateFile(output.get(), resume.keepBytes)) {
    return cannotWrite(command.outputPath, lastFileError());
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
    writeProblem = cannotWrite(command.outputPath, lastFileError());
    return false;
  };
  sinks.progress = context.progress;
  sinks.outputSharesProgress = !output && context.standardOutputIsTerminal;
  if (!header.empty() && !headerWritten) {
    if (!sinks.output(header)) return std::move(*writeProblem);
  }
  const BatchService service{**exchanges, context.apiKey, context.baseAddress, store};
  BatchOutcome outcome = runBatch(plan, service, *opened.reader, sinks, context.environment);
  if (writeProblem && !outcome.stopMessage) outcome.stopMessage = writeProblem->message;
  return outcome;
}
