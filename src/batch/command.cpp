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

// The rows to run and their distinct requests, counted one row at a time.
class RequestTally {
 public:
  RequestTally(QueryKind query, AnswerStore* store) : query_(query), store_(store) {}

  uint64_t rows() const { return count_.rows; }
  void interrupt() { count_.interrupted = true; }

  // False when the store failed: the count ends there.
  bool add(const BatchRow& row) {
    ++count_.rows;
    if (!row.request) return true;
    const BatchRequest& request = *row.request;
    const std::string key = requestKey(request);
    requests_.add(key);
    if (!store_) return true;
    Expected<std::optional<std::string>> kept =
        store_->find(requestEndpoint(request), request.body);
    if (!kept) {
      count_.storeFailure = std::move(kept).failure();
      return false;
    }
    // A kept body that no longer reads (a file planted or damaged) is asked
    // again by the run, so the count must not take it for an answer.
    if (!*kept || answeredRow(query_, **kept).failed) unanswered_.add(key);
    return true;
  }

  RequestCount count() {
    count_.unique = requests_.distinct();
    if (store_) count_.answered = count_.unique - unanswered_.distinct();
    return count_;
  }

 private:
  QueryKind query_;
  AnswerStore* store_;
  RequestCount count_;
  DistinctCounter requests_;
  DistinctCounter unanswered_;  // by the store
};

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
  // Refused before any request, rather than after the rows before the fault.
  if (reader.textBroken()) return Failure{reader.readErrorMessage()};
  return count;
}

Expected<RequestCount> countFile(const std::string& path, const BatchPlan& plan, uint64_t rowsDone,
                                 const std::function<bool()>& interrupted, AnswerStore* store) {
  Expected<Input> opened = openInput(path);
  if (!opened) return std::move(opened).failure();
  CsvFileReader reader(opened->file, plan.delimiter);
  reader.nameInput(path);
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
  if (command.inputPath) result.reader->nameInput(*command.inputPath);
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
    if (command.inputPath) reader.nameInput(*command.inputPath);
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
  // Said once, up front: a run that took its answers for kept would pay
  // for them again next time. A dry run keeps nothing anyway.
  if (*store && (*store)->readOnly() && !command.dryRun && context.warn) {
    context.warn(storeReadOnlyWarning(*command.cachePath));
  }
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

// -retry-failed: the kept file is read in step with the input, each kept
// row checked to be the input row it stands for. A run asks again the rows
// that failed and the rows the earlier run never reached (so an unfinished
// file is finished in the same pass), and writes a whole new file beside
// the kept one, renamed over it only once every row is in it: at any
// moment the -o file is either the old one or the new one.
class KeptFileRows final : public KeptRowSource {
 public:
  // With `copies`, the kept rows' bytes are given back (the run);
  // without, only whether each failed (the count).
  KeptFileRows(OwnedFile file, const ResumePlan& resume, const BatchPlan& plan, bool copies)
      : file_(std::move(file)),
        left_(resume.keepBytes),
        rowsKept_(resume.rowsDone),
        checker_(plan.format->keptRowChecker(plan.layout())),
        splitter_(copies ? plan.format->keptRowSplitter() : nullptr) {
    if (left_ == 0 && splitter_) splitter_->finish();
  }

  uint64_t rowsKept() const { return rowsKept_; }
  uint64_t rowsTaken() const { return rowsTaken_; }
  // The kept file is read no further (and closed: Windows renames no file
  // that is open without sharing its deletion).
  void close() { file_.reset(); }

  // The kept file's header as written, its first record, taken first.
  Expected<std::string> header() { return record(); }

  Expected<Row> next(uint64_t row, std::span<const std::string> cells) override {
    if (row > rowsKept_) return Row{};
    for (bool matched = false; !matched;) {
      switch (checker_->check(row, cells)) {
        case KeptRowChecker::Step::Matched:
          matched = true;
          break;
        case KeptRowChecker::Step::Refused:
          return Failure{checker_->refusal()};
        case KeptRowChecker::Step::NeedInput:
          if (Expected<void> read = readMore(); !read) return std::move(read).failure();
          break;
      }
    }
    ++rowsTaken_;
    Row kept;
    kept.kind = checker_->lastRowFailed() ? Kind::AskAgain : Kind::Kept;
    if (!splitter_) return kept;
    Expected<std::string> line = record();
    if (!line) return std::move(line).failure();
    if (kept.kind == Kind::Kept) kept.line = std::move(line).value();
    return kept;
  }

 private:
  Expected<std::string> record() {
    for (;;) {
      if (std::optional<std::string> taken = splitter_->next()) return std::move(*taken);
      if (Expected<void> read = readMore(); !read) return std::move(read).failure();
    }
  }

  // Feeds the next chunk of the kept bytes to the checker and the splitter
  // alike; the file ending short of them was changed meanwhile.
  Expected<void> readMore() {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), left_));
    const size_t got = want == 0 || !file_ ? 0 : std::fread(buffer_.data(), 1, want, file_.get());
    if (got == 0) return Failure{cannotResumeText(std::string(kOutputChangedWhileRead))};
    left_ -= got;
    const std::string_view chunk(buffer_.data(), got);
    checker_->feed(chunk);
    if (splitter_) {
      splitter_->feed(chunk);
      if (left_ == 0) splitter_->finish();
    }
    return {};
  }

  OwnedFile file_;
  uint64_t left_;
  uint64_t rowsKept_;
  uint64_t rowsTaken_ = 0;
  std::unique_ptr<KeptRowChecker> checker_;
  std::unique_ptr<KeptRowSplitter> splitter_;
  std::vector<char> buffer_ = std::vector<char>(size_t{64} * 1024);
};

// The -o file must be neither the input nor the answer store, which the
// new file would replace.
Expected<void> checkRetriedOutput(const BatchCommand& command, const OpenedInput& opened) {
  Expected<OwnedFile> kept = openUserFile(command.outputPath, "rb");
  if (!kept) {
    if (errno == ENOENT) return {};
    return cannotRead(command.outputPath, kept.failure().message);
  }
  if (sameFile(kept->get(), opened.input.file)) return isTheInputFile("output", command.outputPath);
  if (command.cachePath) {
    for (const std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
      const std::string companion = *command.cachePath + std::string(suffix);
      if (command.outputPath == companion || isFileAt(kept->get(), companion)) {
        return outputIsTheStore(command.outputPath, !suffix.empty());
      }
    }
  }
  return {};
}

Expected<KeptFileRows> openKeptRows(const BatchCommand& command, const ResumePlan& resume,
                                    const BatchPlan& plan, bool copies) {
  OwnedFile file;
  if (resume.keepBytes > 0) {
    Expected<OwnedFile> opened = openUserFile(command.outputPath, "rb");
    if (!opened) return cannotRead(command.outputPath, opened.failure().message);
    file = std::move(opened).value();
  }
  return KeptFileRows(std::move(file), resume, plan, copies);
}

// The rows to ask: those that failed and those never reached, each kept
// row checked against its input row before anything is sent. `reader` is
// past the header.
Expected<RequestCount> countRetry(CsvFileReader& reader, const BatchPlan& plan, KeptFileRows& kept,
                                  const std::function<bool()>& interrupted, AnswerStore* store) {
  RequestTally tally(plan.query, store);
  uint64_t inputRows = 0;
  uint64_t failed = 0;
  CsvRecord record;
  for (bool more = true; more;) {
    if (inputRows % kRowsPerInterruptCheck == 0 && interrupted && interrupted()) {
      return Failure::interrupted(kInterruptedStatus);
    }
    switch (reader.next(record)) {
      case CsvFileReader::Step::Record:
        break;
      case CsvFileReader::Step::End:
        more = false;
        continue;
      // A malformed row after the kept ones is the run's to report.
      case CsvFileReader::Step::Malformed:
        if (inputRows < kept.rowsKept()) return Failure{malformedInputMessage(reader.error())};
        more = false;
        continue;
      case CsvFileReader::Step::ReadError:
        return Failure{reader.readErrorMessage()};
    }
    Expected<BatchRow, CsvError> row =
        prepareRow(plan.query, plan.columns, plan.header.size(), std::move(record));
    record = {};
    if (!row) {
      if (inputRows < kept.rowsKept()) return Failure{malformedInputMessage(row.failure())};
      break;
    }
    ++inputRows;
    Expected<KeptRowSource::Row> keptRow = kept.next(inputRows, row->cells);
    if (!keptRow) return std::move(keptRow).failure();
    if (keptRow->kind == KeptRowSource::Kind::Kept) continue;
    if (keptRow->kind == KeptRowSource::Kind::AskAgain) ++failed;
    if (!tally.add(*row)) break;
  }
  if (inputRows < kept.rowsKept()) return outputHoldsMoreRows(kept.rowsKept(), inputRows);
  RequestCount count = tally.count();
  count.failedBefore = failed;
  count.inputRows = inputRows;
  return count;
}

// The count reads the input on a reader of its own, so that the run reads
// it from its first row again: a file is opened again, standard input that
// ended within the read-ahead is read from what was read; a dry run reads
// on, sending nothing.
Expected<RequestCount> countRetryAhead(const BatchCommand& command, OpenedInput& opened,
                                       const ResumePlan& resume,
                                       const std::function<bool()>& interrupted,
                                       AnswerStore* store) {
  Expected<KeptFileRows> kept = openKeptRows(command, resume, opened.plan, false);
  if (!kept) return std::move(kept).failure();
  Expected<RequestCount> counted = RequestCount{};
  if (command.inputPath && isRegularFile(opened.input.file)) {
    Expected<Input> input = openInput(command.inputPath);
    if (!input) return std::move(input).failure();
    CsvFileReader reader(input->file, opened.plan.delimiter);
    reader.nameInput(*command.inputPath);
    Expected<std::vector<std::string>> header = readHeader(reader);
    if (!header) return std::move(header).failure();
    counted = countRetry(reader, opened.plan, *kept, interrupted, store);
  } else if (opened.whole) {
    CsvFileReader reader(nullptr, *opened.whole, opened.plan.delimiter);
    if (command.inputPath) reader.nameInput(*command.inputPath);
    Expected<std::vector<std::string>> header = readHeader(reader);
    if (!header) return std::move(header).failure();
    counted = countRetry(reader, opened.plan, *kept, interrupted, store);
    opened.whole.reset();
  } else if (command.dryRun) {
    counted = countRetry(*opened.reader, opened.plan, *kept, interrupted, store);
  } else {
    return retryNeedsInputTwice();
  }
  if (!counted) return counted;
  if (counted->storeFailure) {
    return cannotUseStore(command.cachePath.value_or(""), counted->storeFailure->message);
  }
  return counted;
}

// The new file beside the kept one, removed unless it took the kept one's
// place.
class RetriedOutput {
 public:
  RetriedOutput() = default;
  RetriedOutput(const RetriedOutput&) = delete;
  RetriedOutput& operator=(const RetriedOutput&) = delete;
  ~RetriedOutput() {
    if (!made_ || replaced_) return;
    file_.reset();
    static_cast<void>(removeUserFile(path_));
  }

  Expected<void> create(const std::string& outputPath) {
    Expected<TemporaryFile> made = createTemporaryBeside(outputPath);
    if (!made) return cannotWrite(outputPath, made.failure().message);
    path_ = std::move(made->path);
    file_ = std::move(made->file);
    made_ = true;
    return {};
  }

  // Flushed at once, as the -o file's rows are.
  bool write(std::string_view lines) {
    if (std::fwrite(lines.data(), 1, lines.size(), file_.get()) == lines.size() &&
        std::fflush(file_.get()) == 0) {
      return true;
    }
    problem_ = lastFileError();
    return false;
  }
  const std::optional<std::string>& problem() const { return problem_; }

  // Closes the new file and renames it over `outputPath`.
  Expected<void> replace(const std::string& outputPath) {
    FILE* file = file_.release();
    if (std::fclose(file) != 0 || !replaceFile(path_, outputPath)) {
      return cannotWrite(outputPath, lastFileError());
    }
    replaced_ = true;
    return {};
  }

 private:
  std::string path_;
  OwnedFile file_;
  bool made_ = false;
  bool replaced_ = false;
  std::optional<std::string> problem_;
};

bool keepsAnswers(const AnswerStore* store) {
  return store != nullptr && !store->readOnly();
}

CommandOutcome runRetry(const BatchCommand& command, const CommandContext& context) {
  const std::function<bool()>& interrupted = context.environment.interrupted;
  Expected<OpenedInput> prepared = openAndPlan(command);
  if (!prepared) return std::move(prepared).failure();
  OpenedInput& opened = *prepared;
  // The plan first: it refuses a pipe by name, which opening would wait on.
  const Expected<ResumePlan> resume = planResume(command, opened.plan);
  if (!resume) return resume.failure();
  if (Expected<void> usable = checkRetriedOutput(command, opened); !usable) {
    return std::move(usable).failure();
  }
  const Expected<AnswerStore*> store = openAnswerStore(command, context);
  if (!store) return store.failure();
  const Expected<RequestCount> count =
      countRetryAhead(command, opened, *resume, interrupted, *store);
  if (!count) return count.failure();
  BatchPlan& plan = opened.plan;
  plan.rowsTotal = count->inputRows;
  const Expected<ExchangeRunner*> exchanges = context.openExchanges();
  if (!exchanges) return exchanges.failure();
  Expected<std::optional<DryRunReport>> credits =
      checkCredits(command, context, **exchanges, *count, plan);
  if (!credits) return std::move(credits).failure();
  if (*credits) return std::move(**credits);

  Expected<KeptFileRows> kept = openKeptRows(command, *resume, plan, true);
  if (!kept) return std::move(kept).failure();
  // The kept header as written, byte order mark and all; a new one where
  // the file holds none.
  std::string header = headerLine(command, opened);
  if (!header.empty() && !resume->writeHeader) {
    Expected<std::string> keptHeader = kept->header();
    if (!keptHeader) return std::move(keptHeader).failure();
    header = std::move(keptHeader).value();
  }
  RetriedOutput output;
  if (Expected<void> made = output.create(command.outputPath); !made) return made.failure();
  if (interrupted && interrupted()) return Failure::interrupted(kInterruptedStatus);
  if (!header.empty() && !output.write(header)) {
    return cannotWrite(command.outputPath, *output.problem());
  }
  plan.keptRows = &*kept;
  const BatchSinks sinks{
      .output = [&output](std::string_view lines) { return output.write(lines); },
      .progress = context.progress};
  const BatchService service{.exchanges = **exchanges,
                             .apiKey = context.apiKey,
                             .baseAddress = context.baseAddress,
                             .answers = *store};
  BatchOutcome outcome = runBatch(plan, service, *opened.reader, sinks, context.environment);
  kept->close();
  if (output.problem() && !outcome.stopMessage) {
    outcome.stopMessage = cannotWrite(command.outputPath, *output.problem()).message;
  }
  if (!outcome.inputProblem && kept->rowsTaken() < kept->rowsKept()) {
    outcome.inputProblem = outputHoldsMoreRows(kept->rowsKept(), kept->rowsTaken()).message;
    outcome.anyFailed = true;
  }
  const bool whole = !outcome.interrupted && !outcome.stopMessage && !outcome.inputProblem &&
                     !outcome.unwrittenRows;
  if (!whole) {
    outcome.retried.reset();
    outcome.outputLeft = outputLeftAsItWas(command.outputPath, keepsAnswers(*store));
    return outcome;
  }
  if (Expected<void> replaced = output.replace(command.outputPath); !replaced) {
    outcome.stopMessage = replaced.failure().message;
    outcome.retried.reset();
    outcome.outputLeft = outputLeftAsItWas(command.outputPath, keepsAnswers(*store));
  }
  return outcome;
}

}  // namespace

RequestCount countRequests(CsvFileReader& reader, QueryKind query, const InputColumns& columns,
                           size_t headerWidth, const std::function<bool()>& interrupted,
                           AnswerStore* store) {
  RequestTally tally(query, store);
  CsvRecord record;
  while (reader.next(record) == CsvFileReader::Step::Record) {
    if (tally.rows() % kRowsPerInterruptCheck == 0 && interrupted && interrupted()) {
      tally.interrupt();
      break;
    }
    Expected<BatchRow, CsvError> row = prepareRow(query, columns, headerWidth, std::move(record));
    record = {};
    if (!row) break;
    if (!tally.add(*row)) break;
  }
  return tally.count();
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
    if (total.failedBefore) {
      decision.dryRun = DryRunReport{retryDryRunLine(total.rows, *total.failedBefore, total.unique,
                                                     total.answered, total.needed(), remaining),
                                     remaining >= total.needed()};
      return decision;
    }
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
  if (command.retryFailed) return runRetry(command, context);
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
