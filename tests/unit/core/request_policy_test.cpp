/*
 * Pins the rules for carrying a request across redirects: which method, body and headers reach the
 * next hop, when the chain is refused, and how header lines are built and checked. The redirect
 * tests start from firstHop, describe the answer with redirectTo and hand both to nextHop, often
 * through follow, whose result can feed the next step. The Hop itself carries the memory between
 * steps, so authorization or body headers dropped once must stay off for the rest of the chain.
 */
#include "core/request_policy.hpp"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// `host` must equal `parent` or lie below it, and the order matters: "api.localhost" passes under
// "localhost", while "host" fails under "api.host".
struct HostCase {
  const char* host;
  const char* parent;
  bool credentialsGo;
};

// A matching ending is not enough: "xlocalhost" ends in "localhost" but has no dot before it.
// Names with a colon or percent sign must be equal, since "a.[::1]" would otherwise pass as a
// subdomain of "[::1]".
TEST(IsDomainOrSubdomain, DotBoundariesLiteralsAndCase) {
  const HostCase cases[] = {
      {"localhost", "localhost", true},
      {"api.localhost", "localhost", true},
      {"a.b.localhost", "localhost", true},
      {"xlocalhost", "localhost", false},
      {"localhost.evil", "localhost", false},
      {"host", "api.host", false},
      // Letter case does not matter, on either side.
      {"API.Example.TEST", "example.test", true},
      {"api.example.test", "EXAMPLE.test", true},
      // A trailing dot names the same host in DNS but another name here.
      {"localhost.", "localhost", false},
      {"localhost", "localhost.", false},
      {"api.localhost.", "localhost.", true},
      // IPv4 literals: only the same address; a dotted prefix is no parent.
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.2", "127.0.0.1", false},
      // IPv6 literals and zones: equal or nothing.
      {"[::1]", "[::1]", true},
      {"[::2]", "[::1]", false},
      {"a.[::1]", "[::1]", false},
      {"[fe80::1%25eth0]", "[fe80::1%25eth0]", true},
      {"x.y%25eth0", "y%25eth0", false},
      {"x.y:1", "y:1", false},
      {"", "localhost", false},
  };
  for (const HostCase& c : cases) {
    EXPECT_EQ(isDomainOrSubdomain(c.host, c.parent), c.credentialsGo)
        << c.host << " under " << c.parent;
  }
}

// Only an "@" before the path or query ends user information, so "a@b" in either stays. Port and
// brackets survive, and an address without a path gains no slash.
TEST(RefererFor, DropsUserInformationAndFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://api.test/v2/gender", "https://api.test/v2/gender"},
      {"https://user:pw@api.test:8443/a?b=c#frag", "https://api.test:8443/a?b=c"},
      {"https://user@api.test/", "https://api.test/"},
      {"https://api.test/a@b", "https://api.test/a@b"},
      {"https://api.test/?mail=a@b", "https://api.test/?mail=a@b"},
      {"https://u@[::1]:1/#x", "https://[::1]:1/"},
      {"https://api.test#only", "https://api.test"},
  };
  for (const auto& [address, referer] : cases) EXPECT_EQ(refererFor(address), referer) << address;
}

// Scheme and host are passed beside the address, not parsed from it, so a caller must keep them in
// step or vary them on purpose. The address redirected from carries user information and a
// fragment, which must not show in the next hop's referer.
Redirect redirectTo(long status, const std::string& address, const std::string& host,
                    const std::string& scheme = "https") {
  return {status, address, "https://u:p@api.test/v2/gender#f", {address, scheme, host}};
}

// On a refusal the test is marked failed and the old hop comes back, so the caller continues with
// a usable value. `requestsSent` includes the first request, hence the default of 1.
Hop follow(const Hop& hop, const Redirect& redirect, int requestsSent = 1) {
  Expected<Hop, HopRefusal> next = nextHop(hop, redirect, requestsSent, "api.test");
  EXPECT_TRUE(next.ok()) << next.failure().cause;
  return next ? *next : hop;
}

struct MethodCase {
  long status;
  const char* method;
  const char* nextMethod;
  bool keepsBody;
};

TEST(NextHop, MethodAndBodyByStatus) {
  const MethodCase cases[] = {
      {301, "POST", "GET", false}, {302, "POST", "GET", false},  {303, "POST", "GET", false},
      {307, "POST", "POST", true}, {308, "POST", "POST", true},  {302, "GET", "GET", false},
      {308, "GET", "GET", false},  {303, "HEAD", "HEAD", false},
  };
  for (const MethodCase& c : cases) {
    const bool body = std::string(c.method) == "POST";
    const Hop next = follow(firstHop(c.method, "https://api.test/v2/gender", body),
                            redirectTo(c.status, "https://api.test/new", "api.test"));
    EXPECT_EQ(next.method, c.nextMethod) << c.status << " " << c.method;
    EXPECT_EQ(next.withBody, c.keepsBody) << c.status << " " << c.method;
    // This flag follows the status alone: a GET answered with 308 has no body, yet the flag stays
    // set.
    EXPECT_EQ(next.withBodyHeaders, c.status == 307 || c.status == 308) << c.status;
    EXPECT_EQ(next.address, "https://api.test/new");
    EXPECT_EQ(next.referer, "https://api.test/v2/gender");
  }
}

TEST(NextHop, BodyHeadersStayOffOnceDropped) {
  Hop hop = firstHop("POST", "https://api.test/a", true);
  hop = follow(hop, redirectTo(302, "https://api.test/b", "api.test"));
  // A 307 keeps what the hop has, and after the 302 that is a GET without a body. Going by the
  // status alone would switch the body headers on again here.
  hop = follow(hop, redirectTo(307, "https://api.test/c", "api.test"), 2);
  EXPECT_FALSE(hop.withBodyHeaders);
  EXPECT_FALSE(hop.withBody);
}

TEST(NextHop, AuthorizationStaysOffOnceAForeignHostIsReached) {
  Hop hop = firstHop("GET", "https://api.test/a", false);
  hop = follow(hop, redirectTo(302, "https://eu.API.test:8443/b", "eu.API.test"));
  EXPECT_TRUE(hop.withAuthorization) << "a subdomain on another port keeps it";
  hop = follow(hop, redirectTo(302, "https://other.test/c", "other.test"), 2);
  EXPECT_FALSE(hop.withAuthorization);
  // This host would pass the domain check by itself, so the result must also depend on the
  // previous hop's flag.
  hop = follow(hop, redirectTo(302, "https://api.test/d", "api.test"), 3);
  EXPECT_FALSE(hop.withAuthorization) << "coming back does not restore it";
}

TEST(NextHop, TheTenthRedirectEndsTheChainWithTheLocationUnchanged) {
  const Hop hop = firstHop("GET", "https://api.test/a", false);
  Redirect redirect = redirectTo(302, "https://api.test/next", "api.test");
  // Differs from the resolved address, so the refusal below shows that the text is reported as
  // received.
  redirect.location = "/next";
  // After n requests, n - 1 redirects have been followed: one request below the limit another may
  // go, at the limit it is refused.
  EXPECT_TRUE(nextHop(hop, redirect, kMaxRequests - 1, "api.test").ok());
  const Expected<Hop, HopRefusal> last = nextHop(hop, redirect, kMaxRequests, "api.test");
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(last.failure().address, "/next");
  EXPECT_EQ(last.failure().cause, "stopped after 10 redirects");
}

TEST(NextHop, OnlyHttpsIsFollowed) {
  const Hop hop = firstHop("POST", "https://api.test/a", true);
  for (const char* scheme : {"http", "ftp", ""}) {
    const Expected<Hop, HopRefusal> next =
        nextHop(hop, redirectTo(307, "x://api.test/b", "api.test", scheme), 1, "api.test");
    ASSERT_FALSE(next.ok()) << scheme;
    EXPECT_EQ(next.failure().address, "x://api.test/b");
    EXPECT_EQ(next.failure().cause, "refused to follow a redirect to a non-HTTPS address");
  }
  // The scheme is compared without regard to letter case.
  EXPECT_TRUE(
      nextHop(hop, redirectTo(307, "HTTPS://api.test/b", "api.test", "HTTPS"), 1, "api.test").ok());
}

// The order counts too, as whole vectors are compared. In libcurl's header lists, a name with
// nothing after the colon suppresses the header libcurl would add itself.
TEST(HeaderLines, EachHopsExactList) {
  Hop hop = firstHop("POST", "https://api.test/a", true);
  EXPECT_EQ(headerLines(hop, "Bearer k"),
            (Lines{"Authorization: Bearer k", "Content-Type: application/json",
                   "Accept-Encoding: gzip", "Accept:", "Expect:"}));
  hop.withAuthorization = false;
  hop.withBodyHeaders = false;
  hop.referer = "https://api.test/a";
  EXPECT_EQ(headerLines(hop, "Bearer k"),
            (Lines{"Referer: https://api.test/a", "Accept-Encoding: gzip", "Accept:", "Expect:"}));
}

// The refusal's cause, or nullopt when every header value is safe.
std::optional<std::string> headerRefusal(const Hop& hop, std::string_view authorization) {
  const Expected<void, HopRefusal> checked = checkHeaderValues(hop, authorization);
  if (checked) return std::nullopt;
  // A header refusal names the hop's own address, unlike a redirect refusal, which names the
  // location.
  EXPECT_EQ(checked.failure().address, hop.address);
  return checked.failure().cause;
}

TEST(CheckHeaderValues, ControlBytesOnlyInHeadersThatGo) {
  const std::string authorization = "invalid value for header \"Authorization\"";
  Hop hop = firstHop("GET", "https://api.test/a", false);
  EXPECT_EQ(headerRefusal(hop, "Bearer k\tey"), std::nullopt);
  EXPECT_EQ(headerRefusal(hop, "Bearer key\n"), authorization);
  // The length is needed: "Bearer " is seven characters and the NUL is the eighth, which a plain C
  // string would lose.
  EXPECT_EQ(headerRefusal(hop, std::string("Bearer \0", 8)), authorization);
  EXPECT_EQ(headerRefusal(hop, "Bearer \x7f"), authorization);
  // The same value passes once the header is not sent, while the referer below is still checked.
  hop.withAuthorization = false;
  EXPECT_EQ(headerRefusal(hop, "Bearer key\n"), std::nullopt);
  hop.referer = "https://api.test/\r";
  EXPECT_EQ(headerRefusal(hop, "Bearer key"), "invalid value for header \"Referer\"");
}

// The other letters become small, so "POST" gives "Post", and quotes inside the address are
// escaped with a backslash.
TEST(WrappedFailure, MethodWithOneCapitalAndTheAddressQuoted) {
  EXPECT_EQ(wrappedFailure("POST", "https://a.test/\"x\"", "cause"),
            "Post \"https://a.test/\\\"x\\\"\": cause");
  EXPECT_EQ(wrappedFailure("get", "u", "c"), "Get \"u\": c");
}

}  // namespace
