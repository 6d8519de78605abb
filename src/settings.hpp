// Everything a run is told, read once: the parsed command line and the
// environment become one value. This is the only module that reads the
// environment, and it does so through an Environment, so that tests can hand
// it one of their own.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "options.hpp"
#include "platform.hpp"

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

enum class KeySource { None, Option, Variable, KeyFile };

struct ApiKey {
  std::string value;  // empty when no source supplies one
  KeySource source = KeySource::None;
};

// The proxy as libcurl takes it: a proxy address (empty: connect directly)
// and the hosts reached directly.
struct ProxySettings {
  std::string proxy;
  std::string noProxy;
};

// Who a query asks about: the three identifying options.
struct Identifiers {
  std::string firstName;
  std::string fullName;
  std::string email;

  bool empty() const { return firstName.empty() && fullName.empty() && email.empty(); }
};

struct GenderQuery {
  Identifiers who;
  std::string country;
  std::string locale;
  std::string ip;
};

// -stats wins over -origin; without either, the gender query.
enum class QueryKind { Gender, Origin, Stats };

struct Settings {
  bool showVersion = false;
  ApiKey key;  // not looked up when only the version is asked for
  std::string baseAddress;  // unchecked: each query's endpoint checks it
  ProxySettings proxy;
  TrustStore trust;
  bool rawJson = false;  // -out json: the answer as received, not the report
  QueryKind query = QueryKind::Gender;
  GenderQuery gender;  // the origin query uses its identifiers alone
};

// How the service is reached: the base address, the proxy and the trust
// store, the same for every program of the project.
struct ServiceSettings {
  std::string baseAddress;  // unchecked: each query's endpoint checks it
  ProxySettings proxy;
  TrustStore trust;
};
ServiceSettings serviceSettings(const Environment& environment);

// `parsed` must come from parsing against kOptions.
Settings readSettings(const ParseResult& parsed, const Environment& environment);

// HTTPS_PROXY and NO_PROXY, each also accepted in small letters, the capital
// form first; loopback is always reached directly.
ProxySettings proxySettings(const Environment& environment);
