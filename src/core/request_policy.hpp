// What each request of an exchange looks like: the first hop, the next hop
// of a redirect, which headers travel where, and when a chain must stop.
// Pure: no network, no URL parser of its own. The transport parses each
// Location and carries out what is decided here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

// At most this many requests per exchange, redirects included.
inline constexpr int kMaxRequests = 10;

// A redirect target as the transport's URL parser resolved it.
struct Target {
  std::string address;  // the whole resolved address
  std::string scheme;   // in any letter case
  std::string host;     // without port; internationalised names in ASCII form
};

// One request of a redirect chain.
struct Hop {
  std::string method;
  std::string address;
  bool withBody = false;
  bool withAuthorization = true;  // dropped for good at the first foreign host
  bool withBodyHeaders = true;    // dropped for good once a redirect drops the body
  std::optional<std::string> referer;
};

// Why a chain ends before an answer: the address concerned and the cause.
struct HopRefusal {
  std::string address;
  std::string cause;
};

Hop firstHop(std::string method, std::string address, bool withBody);

// The redirect answers that are followed when they carry a Location.
bool isRedirect(long status);

// A redirect answer that the transport has parsed.
struct Redirect {
  long status = 0;
  std::string_view location;  // the Location header as sent
  std::string_view from;      // the redirected request's address as the parser writes it
  Target target;              // the Location resolved against `from`
};

// The hop after `hop` whose answer was `redirect`; `requestsSent` counts the
// requests of the chain so far and `firstHost` is the first hop's host.
[[nodiscard]] Expected<Hop, HopRefusal> nextHop(const Hop& hop, const Redirect& redirect,
                                                int requestsSent, std::string_view firstHost);

// Whether credentials meant for `parent` may go to `host`: the same name or a
// subdomain of it, compared without letter case. A host holding ':' (an IPv6
// literal) or '%' (a zone) is never a subdomain.
bool isDomainOrSubdomain(std::string_view host, std::string_view parent);

// The address as a Referer: without user information or fragment.
std::string refererFor(std::string_view address);

// The header lines of a hop, in order; empty values remove the transport's
// own defaults.
std::vector<std::string> headerLines(const Hop& hop, std::string_view authorization);

// Refuses the hop when a header value holds a control byte, which would let
// it smuggle in other headers: the cause names the first such header.
[[nodiscard]] Expected<void, HopRefusal> checkHeaderValues(const Hop& hop,
                                                           std::string_view authorization);

// A failure of the exchange before an answer: "Post \"<address>\": <cause>",
// with the first request's method written with one capital.
std::string wrappedFailure(std::string_view method, std::string_view address,
                           std::string_view cause);
