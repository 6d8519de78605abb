#include "core/settings.hpp"

#include <utility>

#include "core/environment.hpp"
#include "core/files.hpp"
#include "core/trust.hpp"

namespace {

std::optional<std::string> eitherCase(const Environment& environment, const char* capitals,
                                      const char* small) {
  std::optional<std::string> value = environment.variable(capitals);
  return value ? value : environment.variable(small);
}

}  // namespace

Environment processEnvironment() {
  return {getEnv, homeDirectory, readWholeFile, certificateDirectorySupported(),
          proxyLogonCredentialsSupported()};
}

bool proxyAddressHasCredentials(std::string_view address) {
  const size_t scheme = address.find("://");
  if (scheme != std::string_view::npos && scheme < address.find('/')) {
    address.remove_prefix(scheme + 3);
  }
  return address.substr(0, address.find_first_of("/?#")).find('@') != std::string_view::npos;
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
  settings.logonCredentials = environment.hasProxyLogonCredentials && !settings.proxy.empty() &&
                              !proxyAddressHasCredentials(settings.proxy);
  return settings;
}

Expected<ServiceSettings> serviceSettings(const Environment& environment) {
  std::optional<std::string> directory = environment.variable("SSL_CERT_DIR");
  if (directory && !environment.readsCertificateDirectory) {
    return Failure{
        "Error: SSL_CERT_DIR is not supported on Windows: name a PEM bundle in SSL_CERT_FILE "
        "instead, or remove SSL_CERT_DIR to trust the Windows certificate store"};
  }
  ServiceSettings settings;
  // The base address is fixed at build time; NOMIRA_BASE_URL may point the
  // program elsewhere (a test service, a staging host).
  settings.baseAddress = environment.variable("NOMIRA_BASE_URL").value_or(NOMIRA_DEFAULT_BASE_URL);
  settings.proxy = proxySettings(environment);
  settings.trust = trustStore(environment.variable("SSL_CERT_FILE"), std::move(directory));
  return settings;
}
