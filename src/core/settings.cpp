#include "core/settings.hpp"

namespace {

std::optional<std::string> eitherCase(const Environment& environment, const char* capitals,
                                      const char* small) {
  std::optional<std::string> value = environment.variable(capitals);
  return value ? value : environment.variable(small);
}

}  // namespace

Environment processEnvironment() {
  return {getEnv, homeDirectory, readWholeFile};
}

ProxySettings proxySettings(const Environment& environment) {
  ProxySettings settings;
  settings.proxy = eitherCase(environment, "HTTPS_PROXY", "https_proxy").value_or("");
  std::string listed = eitherCase(environment, "NO_PROXY", "no_proxy").value_or("");
  if (listed == "*") {
    settings.noProxy = listed;
  } else {
    settings.noProxy = "localhost,127.0.0.0/8,::1";
    if (!listed.empty()) settings.noProxy += "," + listed;
  }
  return settings;
}

ServiceSettings serviceSettings(const Environment& environment) {
  ServiceSettings settings;
  // The base address is fixed at build time; NOMIRA_BASE_URL may point the
  // program elsewhere (a test service, a staging host).
  settings.baseAddress = environment.variable("NOMIRA_BASE_URL").value_or(NOMIRA_DEFAULT_BASE_URL);
  settings.proxy = proxySettings(environment);
  settings.trust =
      trustStore(environment.variable("SSL_CERT_FILE"), environment.variable("SSL_CERT_DIR"));
  return settings;
}
