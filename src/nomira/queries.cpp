#include "nomira/queries.hpp"

#include <string_view>
#include <utility>

#include "core/text.hpp"

namespace {

// What every query does with the exchange's result: a failure, the raw
// answer, or the decoded record.
template <typename Record>
Outcome respond(ExchangeResult result, bool rawJson) {
  if (auto* failure = std::get_if<ExchangeError>(&result)) return Failure{std::move(failure->text)};
  std::string body = std::get<std::string>(std::move(result));
  if (rawJson) return RawAnswer{std::move(body)};
  Record record;
  if (std::optional<std::string> problem = decodeResponse(body, record)) {
    return Failure{"Error parsing JSON: " + *problem};
  }
  return record;
}

template <typename Record>
Outcome exchange(const ServiceAccess& service, const char* method, std::string_view path,
                 const std::optional<Payload>& payload) {
  Expected<std::string> address = endpoint(service.baseAddress, path);
  if (!address) return std::move(address).failure();
  return respond<Record>(doRequest(service.client, service.apiKey, method, *address, payload),
                         service.rawJson);
}

}  // namespace

Outcome handleGender(const ServiceAccess& service, const GenderQuery& query) {
  Payload payload;
  const Identifiers& who = query.who;
  if (!who.firstName.empty()) {
    payload["first_name"] = who.firstName;
  } else if (!who.fullName.empty()) {
    payload["full_name"] = who.fullName;
  } else if (!who.email.empty()) {
    payload["email"] = who.email;
  }
  if (!query.country.empty()) payload["country"] = query.country;
  if (!query.locale.empty()) payload["locale"] = query.locale;
  if (!query.ip.empty()) payload["ip"] = query.ip;
  return exchange<GenderResponse>(service, "POST", "/v2/gender", payload);
}

Outcome handleOrigin(const ServiceAccess& service, const Identifiers& who) {
  if (who.empty()) {
    return Failure{
        "Error: You must provide -first_name, -full_name, or -email for origin queries."};
  }
  Payload payload;
  if (!who.firstName.empty()) payload["first_name"] = who.firstName;
  if (!who.fullName.empty()) payload["full_name"] = who.fullName;
  if (!who.email.empty()) payload["email"] = who.email;
  return exchange<CountryOfOriginResponse>(service, "POST", "/v2/country-of-origin", payload);
}

Outcome handleStats(const ServiceAccess& service) {
  return exchange<StatsResponse>(service, "GET", "/v2/statistic", std::nullopt);
}
