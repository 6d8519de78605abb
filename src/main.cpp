// The entry point: parse the command line, print the version or find the
// key, create the run's HTTP client and hand the run to exactly one query.
#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "apikey.hpp"
#include "command_line.hpp"
#include "exchange.hpp"
#include "output.hpp"
#include "platform.hpp"
#include "queries.hpp"
#include "version.hpp"

namespace {

// doRequest counts this from its start over the whole redirect chain: if the first hops use 7
// seconds, the next one gets 3.
constexpr auto kTimeLimit = std::chrono::seconds(10);

// Returns the exit status: 2 for a command line that does not parse, 1 for a missing key, 0 for
// help, the version or a query whose handler returns.
int run(const std::vector<std::string>& words) {
  prepareProcess();
  // A program started without even its own name still gets a usage header.
  std::string program = words.empty() ? "nomira" : words.front();
  std::span<const std::string> arguments(words);
  // subspan(1) on an empty span is undefined behaviour, hence the check.
  if (!arguments.empty()) arguments = arguments.subspan(1);

  ParseResult parsed = parseOptions(kOptions, arguments);
  if (parsed.status == ParseResult::Status::Failed) {
    printLine(StdStream::Err, {parsed.message});
    printText(StdStream::Err, usageText(kOptions, program));
    return 2;
  }
  if (parsed.status == ParseResult::Status::HelpRequested) {
    printText(StdStream::Err, usageText(kOptions, program));
    return 0;
  }
  const std::vector<std::string>& value = parsed.values;
  // Values are held as text, so an option counts as set only when its value is exactly "true".
  auto isSet = [&](Option option) { return value[option] == "true"; };

  // Answered before the key lookup, so the version prints without a key.
  if (isSet(ShowVersion)) {
    printLine(StdStream::Out, {"Nomira CLI Client v" + std::string(Version)});
    return 0;
  }

  std::string apiKey = getAPIKey(value[Key]);
  if (apiKey.empty()) {
    printLine(StdStream::Err, {"Error: Could not find Nomira key."});
    printLine(StdStream::Err, {"Please provide it via -key flag, NOMIRA_KEY environment variable, "
                               "or ~/.nomira-key file."});
    return 1;
  }

  HttpClient client(kTimeLimit);
  // With both -stats and -origin set, -stats wins and the name options go unused.
  if (isSet(Stats)) {
    handleStats(client, apiKey, value[Out]);
  } else if (isSet(Origin)) {
    handleOrigin(client, apiKey, value[FirstName], value[FullName], value[Email], value[Out]);
  } else {
    // -origin passes empty identifiers on unchecked; only the gender query tests them here.
    if (value[FirstName].empty() && value[FullName].empty() && value[Email].empty()) {
      failWith("Error: You must provide either -first_name, -full_name, or -email.");
    }
    handleGender(client, apiKey, value[FirstName], value[FullName], value[Email], value[Country],
                 value[Locale], value[Ip], value[Out]);
  }
  return 0;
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
