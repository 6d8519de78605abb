// A proxy address as people type it, credentials and all: split into the
// address libcurl is given and the credentials it is handed apart, so that
// nothing libcurl says about the proxy can hold a password, and checked
// before any request, so that an address libcurl cannot use ends the run
// once instead of failing every request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct ProxyCredentials {
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded; empty when none was given
  // The password as it was typed, before decoding: a text that held it
  // either way is scrubbed of both.
  std::string typedPassword;
};

struct ProxyAddress {
  std::string address;  // the address with its credentials taken out
  std::optional<ProxyCredentials> credentials;
};

// Splits user[:password]@ off the address at the last @ before its host, so
// that an @ # / ? or : in a password need not be percent-encoded: the host
// is what follows the last @ up to the next / ? or #. The user ends at the
// first : (a : in a user name is percent-encoded, %3A). A %XX is decoded in
// the user and the password; any other % is kept as it is.
[[nodiscard]] ProxyAddress splitProxyAddress(std::string_view given);

// The address as messages show it: the credentials, if any, as ***
// (http://***@proxy:3128).
[[nodiscard]] std::string shownProxyAddress(const ProxyAddress& proxy);

// Why libcurl could not use an address without credentials (an unknown
// scheme, no host, a host it refuses, a port that is no port), or nullopt.
[[nodiscard]] std::optional<std::string> proxyAddressProblem(std::string_view address);

// The text with every occurrence of the password, decoded or as typed,
// replaced by ***.
[[nodiscard]] std::string withoutPassword(std::string text,
                                          const std::optional<ProxyCredentials>& credentials);

// Why a proxy address cannot be used, worded as a refusal (cannot use ...),
// naming the variable it came from and the address as shown, unless that
// holds what a message line cannot; with a hint when the address held
// credentials, whose characters are the likeliest cause.
[[nodiscard]] std::string proxyRefusal(std::string_view variable, std::string_view shown,
                                       std::string_view problem, bool hadCredentials);
