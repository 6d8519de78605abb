/*
 * Sends one request per query and turns the answer into an Outcome. Each handler picks a record
 * type, a QueryKind and a payload; exchange finds the route and address and sends, and respond
 * maps the result.
 */
#include "nomira/queries.hpp"

#include <utility>

#include "nomira/messages.hpp"

namespace {

// What every query does with the exchange's result: a failure, the raw
// body, or the decoded record.
template <typename Record>
Outcome respond(Expected<std::string> body, bool rawJson) {
  if (!body) return std::move(body).failure();
  if (rawJson) return RawJson{std::move(body).value()};
  // Raw output has returned by now, so a body that does not decode fails only the report.
  Expected<Record> record = decodeAnswer<Record>(*body);
  if (!record) return std::move(record).failure();
  return std::move(record).value();
}

template <typename Record>
Outcome exchange(const ServiceAccess& service, QueryKind kind,
                 const std::optional<Payload>& payload) {
  const Route route = routeOf(kind);
  Expected<std::string> address = endpoint(service.baseAddress, route.path);
  // Leaves before doRequest, so a refused base address means nothing is sent.
  if (!address) return std::move(address).failure();
  return respond<Record>(
      doRequest(service.client, service.apiKey, std::string(route.method), *address, payload),
      service.rawJson);
}

}  // namespace

// Does not test for missing identifiers itself: runQuery refuses those before calling.
Outcome handleGender(const ServiceAccess& service, const GenderQuery& query) {
  return exchange<GenderResponse>(service, QueryKind::Gender, genderPayload(query));
}

Outcome handleOrigin(const ServiceAccess& service, const Identifiers& who) {
  if (who.empty()) {
    return originWithoutIdentifier();
  }
  return exchange<CountryOfOriginResponse>(service, QueryKind::Origin, originPayload(who));
}

Outcome handleStats(const ServiceAccess& service) {
  return exchange<StatsResponse>(service, QueryKind::Stats, std::nullopt);
}
