// Running a checked nomira-batch command: the input and its header, the
// resume plan, the up-front count, the output file, the credit check or the
// dry run's line, then the rows. Nothing here prints: the outcome goes back
// to the entry point, which prints it and picks the status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "batch/command_line.hpp"
#include "batch/input.hpp"
#include "batch/scheduler.hpp"
#include "core/exchange_runner.hpp"
#include "core/expected.hpp"

inline constexpr int kInterruptedStatus = 130;

// The rows still to run and how many distinct requests they make.
struct RequestCount {
  uint64_t rows = 0;
  uint64_t unique = 0;
  bool interrupted = false;  // asked to stop before the end: the figures are partial
  // With an answer store: how many of the unique requests it answers.
  std::optional<uint64_t> answered = {};
  std::optional<Failure> storeFailure = {};  // the store failed: the figures are partial
  // -retry-failed: how many of the rows failed before, and how many rows
  // the input has in all (the rows kept as they are besides).
  std::optional<uint64_t> failedBefore = {};
  uint64_t inputRows = 0;

  // The requests that cost a credit.
  uint64_t needed() const { return unique - answered.value_or(0); }
};

// Counts the rows of `reader` and their distinct requests, up to the end or
// the first malformed row (the run itself reports that one), by the same
// request keys that the run sends once. `interrupted` (when given) is asked
// every few thousand rows, so that a long count stops at once. With a
// store, the requests it answers (as the run would take them) are counted
// apart.
RequestCount countRequests(CsvFileReader& reader, QueryKind query, const InputColumns& columns,
                           size_t headerWidth, const std::function<bool()>& interrupted = {},
                           AnswerStore* store = nullptr);

// A dry run's one line, and whether the credits suffice.
struct DryRunReport {
  std::string line;
  bool enough = true;
};

// Whether the account's credits are read before the run: always for a dry
// run; otherwise unless -force, or a counted input that asks nothing.
bool needsCredits(const BatchCommand& command, const std::optional<RequestCount>& count);

// What the credits left allow: a dry run's report, or a run within a budget
// (an input that could not be counted) or without one.
struct CreditDecision {
  std::optional<DryRunReport> dryRun;
  std::optional<uint64_t> budget;
};
// A refusal when a counted input needs more than `remaining`. A dry run
// always has a count.
[[nodiscard]] Expected<CreditDecision> decideCredits(const BatchCommand& command,
                                                     const std::optional<RequestCount>& count,
                                                     uint64_t remaining);

// What a command runs with besides the command itself.
struct CommandContext {
  const std::string& apiKey;
  const std::string& baseAddress;  // checked, without trailing slashes
  // The run's exchanges, made once the files are open: a client that cannot
  // be made costs nothing that a refused file would not.
  std::function<Expected<ExchangeRunner*>()> openExchanges;
  BatchEnvironment environment;
  // Output lines when no -o file is named: false when they could not be
  // written.
  std::function<bool(std::string_view lines)> writeStandardOutput;
  // The progress line; empty: none is drawn.
  std::function<void(std::string_view text)> progress = {};
  // Standard output is the terminal the progress line is drawn on.
  bool standardOutputIsTerminal = false;
  // The answer store of -cache, opened before anything is counted or sent;
  // answers fetched before the cutoff are not reused (none without one).
  // The failure's message is the reason alone.
  std::function<Expected<AnswerStore*>(const std::string& path,
                                       std::optional<WallClock::time_point> cutoff)>
      openStore = {};
  // A warning said before the rows run (a store only read); empty: none.
  std::function<void(std::string_view line)> warn = {};
};

using CommandProduct = std::variant<DryRunReport, BatchOutcome>;
using CommandOutcome = Expected<CommandProduct>;

CommandOutcome runCommand(const BatchCommand& command, const CommandContext& context);
