// nomira's steps, which runProgram takes in order: the settings read from
// the parsed words and the environment, the key found, the run's HTTP client
// made and the run handed to exactly one query, whose outcome is printed.
#include <chrono>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/apikey.hpp"
#include "core/console.hpp"
#include "core/output.hpp"
#include "core/program.hpp"
#include "core/settings.hpp"
#include "core/transport.hpp"
#include "nomira/command_line.hpp"
#include "nomira/messages.hpp"
#include "nomira/queries.hpp"
#include "nomira/reports.hpp"

namespace {

constexpr auto kTimeLimit = std::chrono::seconds(10);

void printReportLine(std::string_view line) {
  printText(StdStream::Out, line);
}

// Prints what the query produced: the answer as received, or its report.
int printProduct(const QueryProduct& product) {
  std::visit(
      [](const auto& made) {
        using Made = std::decay_t<decltype(made)>;
        if constexpr (std::is_same_v<Made, RawJson>) {
          printLine(StdStream::Out, {made.body});
        } else if constexpr (std::is_same_v<Made, GenderResponse>) {
          genderReport(made, printReportLine);
        } else if constexpr (std::is_same_v<Made, CountryOfOriginResponse>) {
          originReport(made, printReportLine);
        } else {
          statsReport(made, printReportLine);
        }
      },
      product);
  return 0;
}

// The settings, and a key: a run without one sends nothing.
Expected<Settings, Refusal> readRunSettings(const ParsedOptions& parsed) {
  Expected<Settings> read = readSettings(parsed, processEnvironment());
  if (!read) return Refusal::of(read.failure());
  if (read->key.value.empty()) return missingKeyRefusal();
  return std::move(read).value();
}

// The run's client; libcurl starts here, once, before it.
Expected<HttpClient> makeClient(const Settings& settings) {
  Expected<void> started = startTransport();
  if (!started) return std::move(started).failure();
  return HttpClient::create(
      {.timeLimit = kTimeLimit, .proxy = settings.proxy, .trust = settings.trust});
}

Outcome runQuery(const Settings& settings) {
  Expected<HttpClient> client = makeClient(settings);
  const ServiceAccess service{.client = client,
                              .apiKey = settings.key.value,
                              .baseAddress = settings.baseAddress,
                              .rawJson = settings.rawJson};
  switch (settings.query) {
    case QueryKind::Stats:
      return handleStats(service);
    case QueryKind::Origin:
      return handleOrigin(service, settings.gender.who);
    case QueryKind::Gender:
      break;
  }
  if (settings.gender.who.empty()) return genderWithoutIdentifier();
  return handleGender(service, settings.gender);
}

Program<Settings, QueryProduct> nomiraProgram() {
  return {
      .name = "nomira",
      .options = kOptions,
      .usage = [](std::string_view program) { return usageText(kOptions, program); },
      .wantsVersion = [](const ParsedOptions& parsed) { return parsed.truth(Option::ShowVersion); },
      .versionLine = nomiraVersionLine,
      .settings = readRunSettings,
      .run = runQuery,
      .print = printProduct,
  };
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return programMain(nomiraProgram(), argc, argv);
}
#else
int main(int argc, char** argv) {
  return programMain(nomiraProgram(), argc, argv);
}
#endif
