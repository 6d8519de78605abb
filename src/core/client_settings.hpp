// What an HTTP client is told once, whoever reads it from where: the time
// limit of an exchange, the proxy and the trust store.
#pragma once

#include <chrono>
#include <string>

#include "core/trust.hpp"

// The proxy as libcurl takes it: a proxy address (empty: connect directly),
// the hosts reached directly, and how the proxy may be answered.
struct ProxySettings {
  std::string proxy;
  std::string noProxy;
  // The proxy's address holds no credentials and the system can answer NTLM
  // or Negotiate as the logged-on user: the proxy is offered those.
  bool logonCredentials = false;
};

struct ClientSettings {
  std::chrono::milliseconds timeLimit;
  ProxySettings proxy;
  TrustStore trust;
};
