/*
 * Takes a typed proxy address apart, checks it and words what is said about it. splitProxyAddress
 * separates the credentials, and proxyAddressProblem expects the address that is left, since it
 * refuses an @ in a host name. shownProxyAddress, withoutPassword and proxyRefusal produce the
 * text for messages, with the credentials masked by the first two. The functions share no state,
 * and splitting, showing and checking all find the scheme through schemeAndRest, so they agree on
 * where it ends.
 */
#include "core/proxy_address.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// A letter first, then letters, digits, +, - or . only. The casts matter because the character
// functions are undefined for a negative char.
bool isSchemeName(std::string_view name) {
  if (name.empty() || std::isalpha(static_cast<unsigned char>(name.front())) == 0) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  });
}

// The scheme of an address (empty when it names none) and what follows its
// "://".
std::pair<std::string_view, std::string_view> schemeAndRest(std::string_view address) {
  const size_t separator = address.find("://");
  if (separator == std::string_view::npos || !isSchemeName(address.substr(0, separator))) {
    return {{}, address};
  }
  return {address.substr(0, separator), address.substr(separator + 3)};
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing %4 or a %zz is copied as it stands. For
    // %3A the sum is 3 * 16 + 10 = 58, a colon.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      // Stepping over the digits means decoding happens once: %2540 becomes %40, not @.
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string lowered(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// The schemes libcurl takes for a proxy; no scheme is http.
constexpr std::array<std::string_view, 6> kProxySchemes = {"http",    "https",  "socks4",
                                                           "socks4a", "socks5", "socks5h"};

// What libcurl's URL parser refuses in a host name.
constexpr std::string_view kBadHostCharacters = " \r\n\t/:#?!@{}[]\\$'\"^`*<>=;,+&()%";

std::optional<std::string> portProblem(std::string_view port) {
  if (port.empty()) return std::nullopt;  // the scheme's own port
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "its port is not a number";
  }
  unsigned long value = 0;
  for (char c : port) {
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Stopping here keeps a long run of digits from overflowing value: 70000 already ends it at
    // its fifth digit, and the range check below refuses it.
    if (value > 65535) break;
  }
  if (value == 0 || value > 65535) return "its port is not from 1 to 65535";
  return std::nullopt;
}

}  // namespace

ProxyAddress splitProxyAddress(std::string_view given) {
  const auto [scheme, rest] = schemeAndRest(given);
  const size_t at = rest.rfind('@');
  if (at == std::string_view::npos) return {std::string(given), std::nullopt};
  const std::string_view credentials = rest.substr(0, at);
  const size_t colon = credentials.find(':');
  ProxyCredentials split;
  // Without a colon the position is npos, so substr takes all of the credentials as the user and
  // both password fields stay empty.
  split.user = percentDecoded(credentials.substr(0, colon));
  if (colon != std::string_view::npos) {
    split.typedPassword = std::string(credentials.substr(colon + 1));
    split.password = percentDecoded(split.typedPassword);
  }
  std::string address = scheme.empty() ? std::string() : std::string(scheme) + "://";
  address += rest.substr(at + 1);
  return {std::move(address), std::move(split)};
}

std::string shownProxyAddress(const ProxyAddress& proxy) {
  if (!proxy.credentials) return proxy.address;
  const auto [scheme, rest] = schemeAndRest(proxy.address);
  return (scheme.empty() ? std::string() : std::string(scheme) + "://") + "***@" +
         std::string(rest);
}

std::optional<std::string> proxyAddressProblem(std::string_view address) {
  const auto [scheme, rest] = schemeAndRest(address);
  if (address.find("://") != std::string_view::npos && scheme.empty()) {
    return "its scheme is not a scheme name";
  }
  if (!scheme.empty() && std::find(kProxySchemes.begin(), kProxySchemes.end(), lowered(scheme)) ==
                             kProxySchemes.end()) {
    return "its scheme " + std::string(scheme) +
           " is not one of http, https, socks4, socks4a, socks5 and socks5h";
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  std::string_view host = authority;
  std::string_view port;
  // Brackets keep the colons of an IPv6 address apart from the port's. [fe80::1%eth0]:3128 gives
  // the host fe80::1%eth0 and the port 3128.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return "its IPv6 address has no closing ]";
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) {
      return "its IPv6 address is not followed by a port";
    }
    if (!after.empty()) port = after.substr(1);
    // A zone may hold letters that are no hex digits, so it is cut off before the character check;
    // without a % the whole host is checked.
    const std::string_view digits = host.substr(0, host.find('%'));  // before a zone
    if (digits.empty() ||
        digits.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      return "its IPv6 address is not one";
    }
  } else {
    // An IPv6 address without brackets is refused through this split: fe80::1 gives the port ":1",
    // which is not a number, and ::1 gives an empty host.
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (host.empty()) return "it names no host";
    // Covers the control characters kBadHostCharacters does not list. The cast keeps bytes from
    // 0x80 up, as in UTF-8 names, from counting as negative and so as control characters.
    const bool control = std::any_of(host.begin(), host.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (control || host.find_first_of(kBadHostCharacters) != std::string_view::npos) {
      return "its host name holds a character a host name cannot";
    }
  }
  return portProblem(port);
}

std::string withoutPassword(std::string text, const std::optional<ProxyCredentials>& credentials) {
  if (!credentials) return text;
  for (const std::string& secret : {credentials->password, credentials->typedPassword}) {
    // An empty string is found at every position, so searching for it would insert stars without
    // end.
    if (secret.empty()) continue;
    // The search resumes after the three stars just written. Starting at found again would loop
    // forever on a password of a single *.
    for (size_t found = text.find(secret); found != std::string::npos;
         found = text.find(secret, found + 3)) {
      text.replace(found, secret.size(), "***");
    }
  }
  return text;
}

std::string proxyRefusal(std::string_view variable, std::string_view shown,
                         std::string_view problem, bool hadCredentials) {
  std::string message = "cannot use " + std::string(variable);
  // Printable ASCII only: one control character or byte above 0x7e leaves the whole address out,
  // and the message then names just the variable.
  const bool printable = std::all_of(shown.begin(), shown.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
  });
  if (!shown.empty() && printable) message += " (" + std::string(shown) + ")";
  message += ": " + std::string(problem);
  if (hadCredentials) {
    message +=
        "; percent-encode an @ # / or ? in the password (%40 %23 %2F %3F) and a : in the user "
        "(%3A)";
  }
  return message;
}
