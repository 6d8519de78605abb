/*
 * Turns parsed options and the environment into one Settings value, copying option texts through
 * two small helpers and taking the key and service settings from shared code.
 */
#include "nomira/command_line.hpp"

namespace {

QueryKind queryKind(const ParsedOptions& parsed) {
  if (parsed.truth(Option::Stats)) return QueryKind::Stats;
  if (parsed.truth(Option::Origin)) return QueryKind::Origin;
  return QueryKind::Gender;
}

GenderQuery genderQuery(const ParsedOptions& parsed) {
  return {
      {parsed.text(Option::FirstName), parsed.text(Option::FullName), parsed.text(Option::Email)},
      parsed.text(Option::Country),
      parsed.text(Option::Locale),
      parsed.text(Option::Ip)};
}

}  // namespace

Expected<Settings> readSettings(const ParsedOptions& parsed, const Environment& environment) {
  Settings settings;
  settings.showVersion = parsed.truth(Option::ShowVersion);
  // Returning here leaves the environment unread, so a proxy or trust setting that would fail the
  // run cannot stop a version request.
  if (settings.showVersion) return settings;
  settings.key = getAPIKey(parsed.text(Option::Key), environment);
  Expected<ServiceSettings> service = serviceSettings(environment);
  if (!service) return std::move(service).failure();
  settings.baseAddress = std::move(service->baseAddress);
  settings.proxy = std::move(service->proxy);
  settings.trust = std::move(service->trust);
  // The comparison is exact: "JSON" or a misspelling gives the text report, not an error.
  settings.rawJson = parsed.text(Option::Out) == "json";
  settings.query = queryKind(parsed);
  settings.gender = genderQuery(parsed);
  return settings;
}
