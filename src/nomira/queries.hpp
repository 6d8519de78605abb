// The three queries: each builds its request, runs the exchange once and
// turns the answer into an outcome. None of them prints or ends the process:
// the caller decides what the user sees, so a program running many queries
// can use them as they are.
#pragma once

#include <string>
#include <variant>

#include "core/expected.hpp"
#include "core/responses.hpp"
#include "core/service.hpp"
#include "core/transport.hpp"

// What every query needs besides its own values: the client that carries the
// exchange (or why the run has none, which fails the query where it would
// send), the key, the service's base address and the output format.
struct ServiceAccess {
  Expected<HttpClient>& client;
  const std::string& apiKey;
  const std::string& baseAddress;
  bool rawJson = false;  // pass the answer through instead of the report
};

// The answer's body, printed as received.
struct RawJson {
  std::string body;
};

// A query's outcome: the raw body or the decoded record whose report is to
// be printed, or the failure that stands in their place.
using QueryProduct = std::variant<RawJson, GenderResponse, CountryOfOriginResponse, StatsResponse>;
using Outcome = Expected<QueryProduct>;

Outcome handleGender(const ServiceAccess& service, const GenderQuery& query);
Outcome handleOrigin(const ServiceAccess& service, const Identifiers& who);
Outcome handleStats(const ServiceAccess& service);
