// nomira's own wordings: its version line and the queries it refuses to
// send. The wordings it shares with the other programs are in
// core/messages; its reports are in reports.
#pragma once

#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/messages.hpp"
#include "core/version.hpp"

inline std::string nomiraVersionLine() {
  return "Nomira CLI Client v" + std::string(Version);
}

// A gender query, and an origin query, without a name or an address.
inline Failure genderWithoutIdentifier() {
  return errorFailure("You must provide either -first_name, -full_name, or -email.");
}
inline Failure originWithoutIdentifier() {
  return errorFailure("You must provide -first_name, -full_name, or -email for origin queries.");
}
