// What an HTTP client is told once, whoever reads it from where: the time
// limit of an exchange, the proxy and the trust store.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "core/proxy_address.hpp"
#include "core/trust.hpp"

// The proxy as libcurl takes it: a proxy address without credentials
// (empty: connect directly), the hosts reached directly, and how the proxy
// may be answered.
struct ProxySettings {
  std::string proxy;
  std::string noProxy;
  // The proxy's address holds no credentials and the system can answer NTLM
  // or Negotiate as the logged-on user: the proxy is offered those.
  bool logonCredentials = false;
  // The credentials the address held, handed to libcurl apart from it.
  std::optional<ProxyCredentials> credentials;
  // The variable the address came from, as the user spelled it, and the
  // address as messages may show it.
  std::string variable = "HTTPS_PROXY";
  std::string shown;
};

struct ClientSettings {
  std::chrono::milliseconds timeLimit;
  ProxySettings proxy;
  TrustStore trust;
};
