/*
 * Decides what each request of a redirect chain carries and when the chain is refused. firstHop
 * starts it, and nextHop copies the current hop and adjusts the copy, so a permission once
 * withdrawn stays withdrawn. headerLines writes a hop's headers without checking them, so
 * checkHeaderValues has to accept the same hop and authorization before they are sent. No state is
 * kept between calls: the caller supplies the hop, the request count and the first host.
 */
#include "core/request_policy.hpp"

#include <algorithm>
#include <utility>

#include "core/text.hpp"

namespace {

// A control byte other than the tab, or DEL, in a header value.
bool isSafeHeaderValue(std::string_view value) {
  // True when no such byte is found, so an empty value passes. The cast keeps bytes from 0x80 up
  // from counting as below 0x20 where char is signed.
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// "POST" becomes "Post".
std::string methodWord(std::string_view method) {
  std::string word = lowerAscii(method);
  if (!word.empty() && word[0] >= 'a' && word[0] <= 'z') {
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
  }
  return word;
}

bool dropsTheBody(long status) {
  return status == 301 || status == 302 || status == 303;
}

}  // namespace

Hop firstHop(std::string method, std::string address, bool withBody) {
  Hop hop;
  hop.method = std::move(method);
  hop.address = std::move(address);
  hop.withBody = withBody;
  return hop;
}

bool isRedirect(long status) {
  return dropsTheBody(status) || status == 307 || status == 308;
}

Expected<Hop, HopRefusal> nextHop(const Hop& hop, const Redirect& redirect, int requestsSent,
                                  std::string_view firstHost) {
  const Target& target = redirect.target;
  // With kMaxRequests at 10, a count of 9 still allows a tenth request and a count of 10 is
  // refused.
  if (requestsSent >= kMaxRequests) {
    return HopRefusal{std::string(redirect.location),
                      "stopped after " + std::to_string(kMaxRequests) + " redirects"};
  }
  // Following would send the key and the person's details in the clear.
  if (!equalsIgnoringAsciiCase(target.scheme, "https")) {
    return HopRefusal{target.address, "refused to follow a redirect to a non-HTTPS address"};
  }
  Hop next = hop;
  next.address = target.address;
  next.referer = refererFor(redirect.from);
  // 307 and 308 skip this block and repeat the method and body. After a 303, a POST becomes a GET
  // while a HEAD stays a HEAD.
  if (dropsTheBody(redirect.status)) {
    if (next.method != "GET" && next.method != "HEAD") next.method = "GET";
    next.withBody = false;
    next.withBodyHeaders = false;
  }
  // Measured against the first host, not the previous hop's. The flag is only ever cleared, so a
  // redirect back to the first host does not restore it.
  if (!isDomainOrSubdomain(target.host, firstHost)) next.withAuthorization = false;
  return next;
}

bool isDomainOrSubdomain(std::string_view host, std::string_view parent) {
  const std::string name = lowerAscii(host);
  const std::string parentName = lowerAscii(parent);
  if (name == parentName) return true;
  if (name.find_first_of(":%") != std::string::npos) return false;
  // The size test comes first so that the index below cannot wrap. The dot test rejects
  // "badexample.com" for "example.com": the byte at 14 - 11 - 1 = 2 is 'd'.
  return name.size() > parentName.size() && name.ends_with(parentName) &&
         name[name.size() - parentName.size() - 1] == '.';
}

std::string refererFor(std::string_view address) {
  std::string_view kept = address.substr(0, address.find('#'));
  const size_t authority = kept.find("://");
  if (authority == std::string_view::npos) return std::string(kept);
  const size_t hostStart = authority + 3;
  const size_t authorityEnd = std::min(kept.find_first_of("/?", hostStart), kept.size());
  const size_t at = kept.substr(0, authorityEnd).rfind('@');
  if (at == std::string_view::npos || at < hostStart) return std::string(kept);
  return std::string(kept.substr(0, hostStart)) + std::string(kept.substr(at + 1));
}

std::vector<std::string> headerLines(const Hop& hop, std::string_view authorization) {
  std::vector<std::string> lines;
  if (hop.withAuthorization) lines.emplace_back("Authorization: " + std::string(authorization));
  if (hop.withBodyHeaders) lines.emplace_back("Content-Type: application/json");
  if (hop.referer) lines.emplace_back("Referer: " + *hop.referer);
  // Decoded by the program rather than by libcurl, which takes a cut-off
  // stream for a complete one.
  lines.emplace_back("Accept-Encoding: gzip");
  // Empty values remove libcurl's own defaults, which nothing here asks for.
  lines.emplace_back("Accept:");
  lines.emplace_back("Expect:");
  return lines;
}

Expected<void, HopRefusal> checkHeaderValues(const Hop& hop, std::string_view authorization) {
  std::string_view unsafe;
  if (hop.withAuthorization && !isSafeHeaderValue(authorization)) {
    unsafe = "Authorization";
  } else if (hop.referer && !isSafeHeaderValue(*hop.referer)) {
    unsafe = "Referer";
  } else {
    return {};
  }
  return HopRefusal{hop.address, "invalid value for header " + quote(unsafe)};
}

std::string wrappedFailure(std::string_view method, std::string_view address,
                           std::string_view cause) {
  return methodWord(method) + " " + quote(address) + ": " + std::string(cause);
}
