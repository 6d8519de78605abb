// nomira-batch's entry point: parse the command line, read the settings,
// run the command and print what it gives. Only here are failures printed
// and statuses chosen.
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "batch/command.hpp"
#include "batch/command_line.hpp"
#include "core/answer_store.hpp"
#include "core/apikey.hpp"
#include "core/console.hpp"
#include "core/output.hpp"
#include "core/service.hpp"
#include "core/settings.hpp"
#include "core/transport.hpp"
#include "core/version.hpp"

namespace {

constexpr auto kTimeLimit = std::chrono::seconds(10);

// An interrupted run has nothing to say.
int finish(const Failure& failure) {
  if (!failure.isInterrupt()) printLine(StdStream::Err, {failure.message});
  return failure.status;
}

// Prints what the run produced and gives its exit status.
int finish(const CommandOutcome& result) {
  if (!result) return finish(result.failure());
  if (const auto* report = std::get_if<DryRunReport>(&*result)) {
    printLine(StdStream::Out, {report->line});
    return report->enough ? 0 : 1;
  }
  const BatchOutcome& outcome = std::get<BatchOutcome>(*result);
  if (outcome.inputProblem) printLine(StdStream::Err, {*outcome.inputProblem});
  if (outcome.stopMessage) printLine(StdStream::Err, {*outcome.stopMessage});
  if (outcome.unwrittenRows) printLine(StdStream::Err, {*outcome.unwrittenRows});
  if (outcome.storeProblem) printLine(StdStream::Err, {*outcome.storeProblem});
  printText(StdStream::Err, summaryLine(outcome.counters));
  if (outcome.interrupted) return kInterruptedStatus;
  return outcome.anyFailed || outcome.stopMessage ? 1 : 0;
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
        started ? ParallelClient::create({kTimeLimit, service_.proxy, service_.trust}, jobs_)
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

CommandOutcome runWithService(const BatchCommand& command, const std::string& apiKey,
                              const ServiceSettings& service, const std::string& baseAddress) {
  CurlExchanges exchanges(service, command.jobs,
                          baseAddress + std::string(routeOf(QueryKind::Stats).path));
  // Closed when the run is over, after its last group was written.
  std::unique_ptr<SqliteAnswerStore> store;
  CommandContext context{
      apiKey,
      baseAddress,
      [&] { return exchanges.open(); },
      systemBatchEnvironment(),
      [](std::string_view lines) { return writeToStream(StdStream::Out, {lines}); },
      {},
      isTerminal(StdStream::Out),
      {}};
  context.openStore = [&store](
                          const std::string& path,
                          std::optional<WallClock::time_point> cutoff) -> Expected<AnswerStore*> {
    Expected<std::unique_ptr<SqliteAnswerStore>> opened = SqliteAnswerStore::open(path, cutoff);
    if (!opened) return std::move(opened).failure();
    store = std::move(opened).value();
    return store.get();
  };
  if (isTerminal(StdStream::Err)) {
    // A progress line that cannot be drawn is no reason to stop the run.
    context.progress = [](std::string_view text) {
      static_cast<void>(writeToStream(StdStream::Err, {text}));
    };
  }
  return runCommand(command, context);
}

int run(const std::vector<std::string>& words) {
  prepareProcess();
  std::string program = words.empty() ? "nomira-batch" : words.front();
  std::span<const std::string> arguments(words);
  if (!arguments.empty()) arguments = arguments.subspan(1);

  const Expected<ParsedOptions> parsed = parseOptions(kBatchOptions, arguments);
  if (parsed && parsed->helpRequested) {
    printText(StdStream::Err, batchUsage(program));
    return 0;
  }
  if (parsed && parsed->truth(BatchOption::ShowVersion)) {
    printLine(StdStream::Out, {"Nomira batch client v" + std::string(Version)});
    return 0;
  }
  const Expected<BatchCommand> command =
      parsed ? readCommand(*parsed) : Expected<BatchCommand>(parsed.failure());
  if (!command) {
    printLine(StdStream::Err, {command.failure().message});
    printText(StdStream::Err, batchUsage(program));
    return command.failure().status;
  }

  const Environment environment = processEnvironment();
  const ApiKey key = getAPIKey(parsed->text(BatchOption::Key), environment);
  if (key.value.empty()) {
    for (std::string_view line : kMissingKeyLines) printLine(StdStream::Err, {line});
    return 1;
  }
  const Expected<ServiceSettings> service = serviceSettings(environment);
  if (!service) return finish(service.failure());
  Expected<std::string> base = endpoint(service->baseAddress, "");
  if (!base) return finish(base.failure());
  catchInterrupts();
  return finish(runWithService(*command, key.value, *service, *base));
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
