/*
 * Turns parsed options and the environment into the settings of one run, giving up when
 * serviceSettings reports a failure.
 */
#include "nomira/command_line.hpp"

namespace {

QueryKind queryKind(const ParsedOptions& parsed) {
  if (parsed.truth(Stats)) return QueryKind::Stats;
  if (parsed.truth(Origin)) return QueryKind::Origin;
  return QueryKind::Gender;
}

GenderQuery genderQuery(const ParsedOptions& parsed) {
  return {{parsed.text(FirstName), parsed.text(FullName), parsed.text(Email)},
          parsed.text(Country),
          parsed.text(Locale),
          parsed.text(Ip)};
}

}  // namespace

Expected<Settings> readSettings(const ParsedOptions& parsed, const Environment& environment) {
  Settings settings;
  settings.showVersion = parsed.truth(ShowVersion);
  // Returns before the environment is consulted, so a bad setting there cannot block -version.
  if (settings.showVersion) return settings;
  // An empty key is no failure here; the caller tests for it.
  settings.key = getAPIKey(parsed.text(Key), environment);
  Expected<ServiceSettings> service = serviceSettings(environment);
  if (!service) return std::move(service).failure();
  settings.baseAddress = std::move(service->baseAddress);
  settings.proxy = std::move(service->proxy);
  settings.trust = std::move(service->trust);
  settings.rawJson = parsed.text(Out) == "json";
  settings.query = queryKind(parsed);
  // Filled for every query kind, and not checked for empty identifiers here.
  settings.gender = genderQuery(parsed);
  return settings;
}
