// The program's own options: one table drives parsing and the usage text.
#pragma once

#include <string_view>

#include "options.hpp"

// Registration order; the usage text sorts by name on its own.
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
  ShowVersion
};

inline constexpr OptionSpec kOptions[] = {
    {"first_name", OptionKind::Text, "", "First name to query"},
    {"full_name", OptionKind::Text, "", "Full name to query"},
    {"email", OptionKind::Text, "", "Email address to query"},
    {"country", OptionKind::Text, "", "ISO 3166 ALPHA-2 Country Code"},
    {"locale", OptionKind::Text, "", "Browser Locale"},
    {"ip", OptionKind::Text, "", "IP address for localization"},
    {"out", OptionKind::Text, "text", "Output format: text or json"},
    {"key", OptionKind::Text, "", "Nomira authorization token"},
    {"origin", OptionKind::Truth, "",
     "Query country of origin endpoint instead of standard gender endpoint"},
    {"stats", OptionKind::Truth, "", "Query account statistics"},
    {"version", OptionKind::Truth, "", "Print the version of the CLI tool"},
};

// The values worth offering for -out: "json" passes the answer through as
// received; any other text, the default among them, gives the text report.
inline constexpr std::string_view kOutFormats[] = {"text", "json"};
