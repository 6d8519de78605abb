#include "core/settings.hpp"

#include <utility>

#include "core/environment.hpp"
#include "core/files.hpp"
#include "core/messages.hpp"
#include "core/proxy_address.hpp"
#include "core/trust.hpp"
#include "core/utf16_input.hpp"

namespace {

std::optional<std::string> eitherCase(const Environment& environment, const char* capitals,
                                      const char* small) {
  std::optional<std::string> value = environment.variable(capitals);
  // An empty capital form counts as unset, so the small one still applies.
  return value ? value : environment.variable(small);
}

// The spelling of a variable that is read: the small one only when the
// capital one is unset and the small one is not.
const char* spellingRead(const Environment& environment, const char* capitals, const char* small) {
  return !environment.variable(capitals) && environment.variable(small) ? small : capitals;
}

// A bundle saved as UTF-16 (Windows PowerShell 5.1's `>` and Out-File write
// it so), decoded for the TLS library to take as it is. A bundle that
// cannot be read is left to the TLS library, which says why.
Expected<void> readUtf16Bundle(const Environment& environment, TrustStore& trust) {
  if (!trust.bundleFile) return {};
  std::optional<std::string> bytes = environment.readFile(*trust.bundleFile);
  if (!bytes || !hasUtf16Mark(*bytes)) return {};
  Expected<std::string, Utf16Fault> text =
      utf8OfInput(std::move(bytes).value(), Utf16Input::Mark::Drop);
  if (!text) return cannotReadBundle(*trust.bundleFile, notUtf16Reason(text.failure()));
  trust.bundleText = std::move(text).value();
  return {};
}

}  // namespace

Environment processEnvironment() {
  return {getEnv, homeDirectory, readWholeFile, certificateDirectorySupported(),
          proxyLogonCredentialsSupported()};
}

ProxySettings proxySettings(const Environment& environment) {
  ProxySettings settings;
  settings.variable = spellingRead(environment, "HTTPS_PROXY", "https_proxy");
  ProxyAddress address =
      splitProxyAddress(eitherCase(environment, "HTTPS_PROXY", "https_proxy").value_or(""));
  settings.shown = shownProxyAddress(address);
  settings.proxy = std::move(address.address);
  settings.credentials = std::move(address.credentials);
  std::string listed = eitherCase(environment, "NO_PROXY", "no_proxy").value_or("");
  if (listed == "*") {
    settings.noProxy = listed;
  } else {
    settings.noProxy = "localhost,127.0.0.0/8,::1";
    if (!listed.empty()) settings.noProxy += "," + listed;
  }
  settings.logonCredentials =
      environment.hasProxyLogonCredentials && !settings.proxy.empty() && !settings.credentials;
  return settings;
}

Expected<ServiceSettings> serviceSettings(const Environment& environment) {
  std::optional<std::string> directory = environment.variable("SSL_CERT_DIR");
  if (directory && !environment.readsCertificateDirectory) {
    return certificateDirectoryUnsupported();
  }
  ServiceSettings settings;
  // The base address is fixed at build time; NOMIRA_BASE_URL may point the
  // program elsewhere (a test service, a staging host).
  settings.baseAddress = environment.variable("NOMIRA_BASE_URL").value_or(NOMIRA_DEFAULT_BASE_URL);
  settings.proxy = proxySettings(environment);
  if (!settings.proxy.proxy.empty()) {
    if (std::optional<std::string> problem = proxyAddressProblem(settings.proxy.proxy)) {
      return errorFailure(proxyRefusal(settings.proxy.variable, settings.proxy.shown, *problem,
                                       settings.proxy.credentials.has_value()));
    }
  }
  settings.trust = trustStore(environment.variable("SSL_CERT_FILE"), std::move(directory));
  if (Expected<void> read = readUtf16Bundle(environment, settings.trust); !read) {
    return std::move(read).failure();
  }
  return settings;
}
