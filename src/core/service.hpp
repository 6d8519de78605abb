// What the service is asked and how its answers are read: the queries, their
// endpoints and payloads, the statuses that count as an answer, and the
// words of the failures that come from the service rather than the network.
#pragma once

#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "core/responses.hpp"

// The three queries the service answers.
enum class QueryKind { Gender, Origin, Stats };

// Who a query asks about: the three identifying options.
struct Identifiers {
  std::string firstName;
  std::string fullName;
  std::string email;

  bool empty() const { return firstName.empty() && fullName.empty() && email.empty(); }
};

struct GenderQuery {
  Identifiers who;
  std::string country;
  std::string locale;
  std::string ip;
};

// Where a query goes, after the base address, and with which method.
struct Route {
  std::string_view method;
  std::string_view path;

  bool operator==(const Route&) const = default;
};

Route routeOf(QueryKind kind);

// The gender payload: the first identifier given (first name, then full
// name, then email), then each of country, locale and ip that is not empty.
Payload genderPayload(const GenderQuery& query);
// The origin payload: every identifier given.
Payload originPayload(const Identifiers& who);

// The endpoint address: the base address, which must be an https:// one
// since every request carries the key, without trailing slashes, then `path`.
[[nodiscard]] Expected<std::string> endpoint(const std::string& baseAddress, std::string_view path);

// An answer is one whose status is 200 to 299; any other is an API error.
bool isSuccess(long status);
// "API Error (<status>): <body>".
std::string apiErrorMessage(long status, std::string_view body);
// The body of an answer with status `status`, or the API error it stands for.
[[nodiscard]] Expected<std::string> successBody(long status, std::string body);

// "Error parsing JSON: <problem>".
Failure answerFailure(const JsonProblem& problem);

// A 2xx body decoded into its record, or the failure naming its flaw.
template <typename Record>
[[nodiscard]] Expected<Record> decodeAnswer(std::string_view body) {
  Record record;
  if (Expected<void, JsonProblem> decoded = decodeResponse(body, record); !decoded) {
    return answerFailure(decoded.failure());
  }
  return record;
}
