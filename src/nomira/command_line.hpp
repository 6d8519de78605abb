// The program's own options: one table drives parsing and the usage text;
// the parsed words and the environment become the run's settings.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "core/apikey.hpp"
#include "core/options.hpp"
#include "core/service.hpp"
#include "core/settings.hpp"

// Registration order: each value is its row's index in kOptions (checked
// below); the usage text sorts by name on its own.
enum class Option {
  FirstName,
  FullName,
  Email,
  Country,
  Locale,
  Ip,
  Out,
  Key,
  Origin,
  Stats,
  ShowVersion,
  Count  // not an option: the number of rows
};

inline constexpr OptionSpec kOptions[] = {
    textOption("first_name", "", "First name to query", Option::FirstName),
    textOption("full_name", "", "Full name to query", Option::FullName),
    textOption("email", "", "Email address to query", Option::Email),
    textOption("country", "", "ISO 3166 ALPHA-2 Country Code", Option::Country),
    textOption("locale", "", "Browser Locale", Option::Locale),
    textOption("ip", "", "IP address for localization", Option::Ip),
    textOption("out", "text", "Output format: text or json", Option::Out),
    textOption("key", "", "Nomira authorization token", Option::Key),
    truthOption("origin", "Query country of origin endpoint instead of standard gender endpoint",
                Option::Origin),
    truthOption("stats", "Query account statistics", Option::Stats),
    truthOption("version", "Print the version of the CLI tool", Option::ShowVersion),
};

static_assert(idsFollowRows(kOptions, Option::Count),
              "each Option must name the row of kOptions at its own index");

// The values worth offering for -out: "json" passes the answer through as
// received; any other text, the default among them, gives the text report.
inline constexpr std::string_view kOutFormats[] = {"text", "json"};

// Everything a run is told, read once.
struct Settings {
  bool showVersion = false;
  ApiKey key;               // not looked up when only the version is asked for
  std::string baseAddress;  // unchecked: each query's endpoint checks it
  ProxySettings proxy;
  TrustStore trust;
  bool rawJson = false;                 // -out json: the answer as received, not the report
  QueryKind query = QueryKind::Gender;  // -stats wins over -origin
  GenderQuery gender;                   // the origin query uses its identifiers alone
};

// `parsed` must come from parsing against kOptions. Fails on a setting of
// the environment that this system cannot honour.
[[nodiscard]] Expected<Settings> readSettings(const ParsedOptions& parsed,
                                              const Environment& environment);
