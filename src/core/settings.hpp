// What every program of the project reads from the environment, read once:
// how the service is reached. This is the only module that reads the
// environment, and it does so through an Environment, so that tests can hand
// it one of their own.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/client_settings.hpp"
#include "core/expected.hpp"

// Where the run's outside facts come from.
struct Environment {
  // A variable's value; unset and empty are both nullopt.
  std::function<std::optional<std::string>(const char* name)> variable;
  std::function<std::optional<std::string>()> homeDirectory;
  // A whole regular file, or nullopt when it cannot be read.
  std::function<std::optional<std::string>(const std::string& path)> readFile;
  // What the system's TLS library and proxy support can do; a test's own
  // environment has neither limit nor extra.
  bool readsCertificateDirectory = true;
  bool hasProxyLogonCredentials = false;
};

// The process's own environment, home directory and file system.
Environment processEnvironment();

// How the service is reached: the base address, the proxy and the trust
// store, the same for every program of the project.
struct ServiceSettings {
  std::string baseAddress;  // unchecked: each query's endpoint checks it
  ProxySettings proxy;
  TrustStore trust;
};
// Refuses SSL_CERT_DIR where the TLS library reads no directory: left
// unused, the run would connect with a trust the user did not ask for. Refuses
// a proxy address libcurl cannot use, naming its variable, before any
// request: libcurl would fail each request on it.
[[nodiscard]] Expected<ServiceSettings> serviceSettings(const Environment& environment);

// HTTPS_PROXY and NO_PROXY, each also accepted in small letters, the capital
// form first; loopback is always reached directly. The credentials in the
// proxy's address are taken out of it; an address without any is answered as
// the logged-on user where the system can.
ProxySettings proxySettings(const Environment& environment);
