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
enum Option {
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
  OptionCount  // not an option: the number of rows
};

inline constexpr OptionSpec kOptions[] = {
    {"first_name", OptionKind::Text, "", "First name to query", FirstName},
    {"full_name", OptionKind::Text, "", "Full name to query", FullName},
    {"email", OptionKind::Text, "", "Email address to query", Email},
    {"country", OptionKind::Text, "", "ISO 3166 ALPHA-2 Country Code", Country},
    {"locale", OptionKind::Text, "", "Browser Locale", Locale},
    {"ip", OptionKind::Text, "", "IP address for localization", Ip},
    {"out", OptionKind::Text, "text", "Output format: text or json", Out},
    {"key", OptionKind::Text, "", "Nomira authorization token", Key},
    {"origin", OptionKind::Truth, "",
     "Query country of origin endpoint instead of standard gender endpoint", Origin},
    {"stats", OptionKind::Truth, "", "Query account statistics", Stats},
    {"version", OptionKind::Truth, "", "Print the version of the CLI tool", ShowVersion},
};

static_assert(idsFollowRows(kOptions, OptionCount),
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
