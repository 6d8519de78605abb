// What every program of the project reads from the environment, read once:
// how the service is reached. This is the only module that reads the
// environment, and it does so through an Environment, so that tests can hand
// it one of their own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/client_settings.hpp"

// Where the run's outside facts come from.
struct Environment {
  // A variable's value; unset and empty are both nullopt.
  std::function<std::optional<std::string>(const char* name)> variable;
  std::function<std::optional<std::string>()> homeDirectory;
  // A whole regular file, or nullopt when it cannot be read.
  std::function<std::optional<std::string>(const std::string& path)> readFile;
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
ServiceSettings serviceSettings(const Environment& environment);

// HTTPS_PROXY and NO_PROXY, each also accepted in small letters, the capital
// form first; loopback is always reached directly.
ProxySettings proxySettings(const Environment& environment);
