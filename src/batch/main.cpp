// nomira-batch's steps, which runProgram takes in order: the checked
// command, the key and the service's settings read, the command run with
// libcurl's exchanges, and its outcome printed.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "batch/command.hpp"
#include "batch/command_line.hpp"
#include "batch/messages.hpp"
#include "core/answer_store.hpp"
#include "core/apikey.hpp"
#include "core/console.hpp"
#include "core/output.hpp"
#include "core/program.hpp"
#include "core/service.hpp"
#include "core/settings.hpp"
#include "core/transport.hpp"

namespace {

constexpr auto kTimeLimit = std::chrono::seconds(10);

// Prints what the run produced and gives its exit status.
int printProduct(const CommandProduct& product) {
  if (const auto* report = std::get_if<DryRunReport>(&product)) {
    printLine(StdStream::Out, {report->line});
    return report->enough ? 0 : 1;
  }
  const BatchOutcome& outcome = std::get<BatchOutcome>(product);
  if (outcome.inputProblem) printLine(StdStream::Err, {*outcome.inputProblem});
  if (outcome.stopMessage) printLine(StdStream::Err, {*outcome.stopMessage});
  if (outcome.unwrittenRows) printLine(StdStream::Err, {*outcome.unwrittenRows});
  if (outcome.storeProblem) printLine(StdStream::Err, {*outcome.storeProblem});
  if (outcome.storeBodiesTooLarge) printLine(StdStream::Err, {*outcome.storeBodiesTooLarge});
  if (outcome.notUtf8Rows > 0) printLine(StdStream::Err, {notUtf8RowsNote(outcome.notUtf8Rows)});
  if (outcome.outputLeft) printLine(StdStream::Err, {*outcome.outputLeft});
  if (outcome.blankRows > 0) printLine(StdStream::Err, {blankRowsNote(outcome.blankRows)});
  printText(StdStream::Err, summaryLine(outcome.counters));
  if (outcome.retried) {
    printLine(StdStream::Err, {retriedRowsLine(outcome.retried->asked, outcome.retried->answered)});
  }
  if (outcome.interrupted) return kInterruptedStatus;
  return outcome.anyFailed || outcome.stopMessage ? 1 : 0;
}

// What the run needs besides the command: the key and where the service is.
struct BatchSettings {
  BatchCommand command;
  std::string apiKey;
  ServiceSettings service;
  std::string baseAddress;  // checked, without trailing slashes
};

// A command line the program cannot use is answered with the usage; the
// key is looked for before the environment's settings are read.
Expected<BatchSettings, Refusal> readBatchSettings(const ParsedOptions& parsed) {
  Expected<BatchCommand> command = readCommand(parsed);
  if (!command) return Refusal::ofUsage(command.failure());
  const Environment environment = processEnvironment();
  ApiKey key = getAPIKey(parsed.text(BatchOption::Key), environment);
  if (key.value.empty()) return missingKeyRefusal();
  Expected<ServiceSettings> service = serviceSettings(environment);
  if (!service) return Refusal::of(service.failure());
  Expected<std::string> base = endpoint(service->baseAddress, "");
  if (!base) return Refusal::of(base.failure());
  return BatchSettings{.command = std::move(command).value(),
                       .apiKey = std::move(key.value),
                       .service = std::move(service).value(),
                       .baseAddress = std::move(base).value()};
}

// The run's exchanges over libcurl, made when the command asks for them;
// libcurl starts then, once, before the run's one client.
class CurlExchanges {
 public:
  CurlExchanges(const ServiceSettings& service, long jobs, std::string statsAddress)
      : service_(service), jobs_(jobs), statsAddress_(std::move(statsAddress)) {}

  Expected<ExchangeRunner*> open() {
    Expected<void> started = startTransport();
    Expected<ParallelClient> made =
        started ? ParallelClient::create(
                      {.timeLimit = kTimeLimit, .proxy = service_.proxy, .trust = service_.trust},
                      jobs_)
                : Expected<ParallelClient>(std::move(started).failure());
    if (!made) {
      // Worded as the credit check's exchange, the first this run would start.
      return Failure{unstartedFailure("GET", statsAddress_, made.failure().message)};
    }
    client_.emplace(std::move(made).value());
    return &*client_;
  }

 private:
  const ServiceSettings& service_;
  long jobs_;
  std::string statsAddress_;
  std::optional<ParallelClient> client_;
};

CommandOutcome runWithService(const BatchSettings& settings) {
  catchInterrupts();
  const BatchCommand& command = settings.command;
  CurlExchanges exchanges(settings.service, command.jobs,
                          settings.baseAddress + std::string(routeOf(QueryKind::Stats).path));
  // Closed when the run is over, after its last group was written.
  std::unique_ptr<SqliteAnswerStore> store;
  std::function<void(std::string_view)> progress;
  if (isTerminal(StdStream::Err)) {
    // A progress line that cannot be drawn is no reason to stop the run.
    progress = [](std::string_view text) {
      static_cast<void>(writeToStream(StdStream::Err, {text}));
    };
  }
  const CommandContext context{
      .apiKey = settings.apiKey,
      .baseAddress = settings.baseAddress,
      .openExchanges = [&] { return exchanges.open(); },
      .environment = systemBatchEnvironment(),
      .writeStandardOutput =
          [](std::string_view lines) { return writeToStream(StdStream::Out, {lines}); },
      .progress = std::move(progress),
      .standardOutputIsTerminal = isTerminal(StdStream::Out),
      .openStore = [&store](const std::string& path,
                            std::optional<WallClock::time_point> cutoff) -> Expected<AnswerStore*> {
        Expected<std::unique_ptr<SqliteAnswerStore>> opened = SqliteAnswerStore::open(path, cutoff);
        if (!opened) return std::move(opened).failure();
        store = std::move(opened).value();
        return store.get();
      },
      .warn = [](std::string_view line) { printLine(StdStream::Err, {line}); },
  };
  return runCommand(command, context);
}

Program<BatchSettings, CommandProduct> batchProgram() {
  return {
      .name = "nomira-batch",
      .options = kBatchOptions,
      .usage = batchUsage,
      .wantsVersion =
          [](const ParsedOptions& parsed) { return parsed.truth(BatchOption::ShowVersion); },
      .versionLine = batchVersionLine,
      .settings = readBatchSettings,
      .run = runWithService,
      .print = printProduct,
  };
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return programMain(batchProgram(), argc, argv);
}
#else
int main(int argc, char** argv) {
  return programMain(batchProgram(), argc, argv);
}
#endif
