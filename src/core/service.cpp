/*
 * Turns a query into its route, payload and address, and turns a status and body into either the
 * body or a failure. The functions share no state; a caller combines routeOf's path with
 * endpoint() and passes the answer through successBody() before decoding it.
 */
#include "core/service.hpp"

#include <utility>

#include "core/messages.hpp"
#include "core/text.hpp"

namespace {

bool hasHttpsScheme(std::string_view address) {
  // substr shortens its count to what is there, so an address under 8 characters simply compares
  // unequal.
  return equalsIgnoringAsciiCase(address.substr(0, 8), "https://");
}

void addWhenGiven(Payload& payload, std::string_view name, const std::string& value) {
  if (!value.empty()) payload.emplace(name, value);
}

}  // namespace

Route routeOf(QueryKind kind) {
  switch (kind) {
    case QueryKind::Origin:
      return {"POST", "/v2/country-of-origin"};
    case QueryKind::Stats:
      return {"GET", "/v2/statistic"};
    case QueryKind::Gender:
      // Leaves the switch for the return below it, which also covers a value outside the
      // enumerators.
      break;
  }
  return {"POST", "/v2/gender"};
}

Payload genderPayload(const GenderQuery& query) {
  Payload payload;
  const Identifiers& who = query.who;
  // One identifier at most is sent: with a first name and an email given, only first_name goes
  // out.
  if (!who.firstName.empty()) {
    payload.emplace("first_name", who.firstName);
  } else if (!who.fullName.empty()) {
    payload.emplace("full_name", who.fullName);
  } else if (!who.email.empty()) {
    payload.emplace("email", who.email);
  }
  addWhenGiven(payload, "country", query.country);
  addWhenGiven(payload, "locale", query.locale);
  addWhenGiven(payload, "ip", query.ip);
  return payload;
}

Payload originPayload(const Identifiers& who) {
  Payload payload;
  addWhenGiven(payload, "first_name", who.firstName);
  addWhenGiven(payload, "full_name", who.fullName);
  addWhenGiven(payload, "email", who.email);
  return payload;
}

Expected<std::string> endpoint(const std::string& baseAddress, std::string_view path) {
  // A size of 8 is the bare scheme with no host after it.
  if (!hasHttpsScheme(baseAddress) || baseAddress.size() == 8) {
    return baseAddressNotHttps();
  }
  std::string address = baseAddress;
  while (address.ends_with('/')) address.pop_back();
  return address + std::string(path);
}

bool isSuccess(long status) {
  return status >= 200 && status <= 299;
}

std::string apiErrorMessage(long status, std::string_view body) {
  std::string message = "API Error (" + std::to_string(status) + "): ";
  message += body;
  return message;
}

Expected<std::string> successBody(long status, std::string body) {
  // The failure carries the whole body, so the service's own explanation reaches the message.
  if (!isSuccess(status)) return Failure{apiErrorMessage(status, body)};
  return body;
}

Failure answerFailure(const JsonProblem& problem) {
  return Failure{"Error parsing JSON: " + problem.description};
}
