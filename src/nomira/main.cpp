// The entry point: parse the command line, read the settings, print the
// version or find the key, create the run's HTTP client and hand the run to
// exactly one query. Only here are outcomes printed and statuses chosen.
#include <chrono>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/apikey.hpp"
#include "core/console.hpp"
#include "core/output.hpp"
#include "core/settings.hpp"
#include "core/transport.hpp"
#include "core/version.hpp"
#include "nomira/command_line.hpp"
#include "nomira/queries.hpp"
#include "nomira/reports.hpp"

namespace {

constexpr auto kTimeLimit = std::chrono::seconds(10);

void printReportLine(std::string_view line) {
  printText(StdStream::Out, line);
}

// Prints what the query produced and gives the run's exit status.
int finish(const Outcome& outcome) {
  if (!outcome) {
    printLine(StdStream::Err, {outcome.failure().message});
    return outcome.failure().status;
  }
  std::visit(
      [](const auto& product) {
        using Product = std::decay_t<decltype(product)>;
        if constexpr (std::is_same_v<Product, RawJson>) {
          printLine(StdStream::Out, {product.body});
        } else if constexpr (std::is_same_v<Product, GenderResponse>) {
          genderReport(product, printReportLine);
        } else if constexpr (std::is_same_v<Product, CountryOfOriginResponse>) {
          originReport(product, printReportLine);
        } else {
          statsReport(product, printReportLine);
        }
      },
      *outcome);
  return 0;
}

// The run's client; libcurl starts here, once, before it.
Expected<HttpClient> makeClient(const Settings& settings) {
  Expected<void> started = startTransport();
  if (!started) return std::move(started).failure();
  return HttpClient::create({kTimeLimit, settings.proxy, settings.trust});
}

Outcome runQuery(const Settings& settings) {
  Expected<HttpClient> client = makeClient(settings);
  ServiceAccess service{client, settings.key.value, settings.baseAddress, settings.rawJson};
  switch (settings.query) {
    case QueryKind::Stats:
      return handleStats(service);
    case QueryKind::Origin:
      return handleOrigin(service, settings.gender.who);
    case QueryKind::Gender:
      break;
  }
  if (settings.gender.who.empty()) {
    return Failure{"Error: You must provide either -first_name, -full_name, or -email."};
  }
  return handleGender(service, settings.gender);
}

int run(const std::vector<std::string>& words) {
  prepareProcess();
  // A program started without even its own name still gets a usage header.
  std::string program = words.empty() ? "nomira" : words.front();
  std::span<const std::string> arguments(words);
  if (!arguments.empty()) arguments = arguments.subspan(1);

  const Expected<ParsedOptions> parsed = parseOptions(kOptions, arguments);
  if (!parsed) {
    printLine(StdStream::Err, {parsed.failure().message});
    printText(StdStream::Err, usageText(kOptions, program));
    return parsed.failure().status;
  }
  if (parsed->helpRequested) {
    printText(StdStream::Err, usageText(kOptions, program));
    return 0;
  }

  const Expected<Settings> read = readSettings(*parsed, processEnvironment());
  if (!read) return finish(read.failure());
  const Settings& settings = *read;
  if (settings.showVersion) {
    printLine(StdStream::Out, {"Nomira CLI Client v" + std::string(Version)});
    return 0;
  }
  if (settings.key.value.empty()) {
    for (std::string_view line : kMissingKeyLines) printLine(StdStream::Err, {line});
    return 1;
  }
  return finish(runQuery(settings));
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
