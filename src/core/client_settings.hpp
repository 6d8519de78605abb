// What an HTTP client is told once, whoever reads it from where: the time
// limit of an exchange, the proxy and the trust store.
#pragma once

#include <chrono>
#include <string>

#include "core/platform.hpp"

// The proxy as libcurl takes it: a proxy address (empty: connect directly)
// and the hosts reached directly.
struct ProxySettings {
  std::string proxy;
  std::string noProxy;
};

struct ClientSettings {
  std::chrono::milliseconds timeLimit;
  ProxySettings proxy;
  TrustStore trust;
};
