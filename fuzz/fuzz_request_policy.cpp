// Fuzzes the redirect policy. The first byte holds the hop's flags and the
// redirect status, the second the requests sent so far; the rest is cut at
// NUL bytes into the method, the addresses, the target's parts, the first
// host and the authorization value. Checked: subdomain matching against a
// model of its own, the chain's limit, scheme and one-way drops, the method
// and body rules by status, header lines against the unsafe-header verdict,
// and Referers without fragment or user information.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/request_policy.hpp"
#include "core/text.hpp"

#include "fuzz_support.hpp"

namespace {

// Builds one Hop and one Redirect from the input, runs the policy functions on them and compares
// the answers with rules restated here. checkStep is the centre: it judges a single nextHop
// result, first for the fuzzed request count and then for each step of checkChain, which counts
// from 1 again. checkHeaders looks at the starting hop and, if the redirect is followed, at the
// next one. The checks on hosts, Referers and failure texts use only the split fields.
constexpr std::array<long, 8> kStatuses = {301, 302, 303, 307, 308, 300, 304, 200};

// The order is the input layout, since splitFields fills the array by position; moving an
// enumerator changes what existing inputs mean. kFieldCount sizes the array and has to stay last.
enum Field : size_t {
  kMethod,
  kHopAddress,
  kReferer,
  kLocation,
  kFrom,
  kTargetAddress,
  kScheme,
  kTargetHost,
  kFirstHost,
  kAuthorization,
  kFieldCount
};

// Fields the input does not reach stay empty, and whatever follows the last field's NUL is
// dropped.
std::array<std::string, kFieldCount> splitFields(std::string_view input) {
  std::array<std::string, kFieldCount> fields;
  for (size_t i = 0; i < kFieldCount && !input.empty(); ++i) {
    // Without a further NUL, find returns npos, the largest size_t, so the minimum takes the whole
    // rest.
    const size_t end = std::min(input.find('\0'), input.size());
    fields[i] = std::string(input.substr(0, end));
    // Clamped because the last piece has no NUL after it: end + 1 would then be one more than
    // remove_prefix may take.
    input.remove_prefix(std::min(end + 1, input.size()));
  }
  return fields;
}

// Changes a to z only, so bytes of non-ASCII characters stay as they are and the name differs in
// ASCII case alone.
std::string upperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Unlike upperAscii, this keeps a mixed-case name mixed: "aB.c" becomes "Ab.C".
std::string swappedCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// The same name, or one ending in "." and the parent, unless it is a literal.
bool subdomainModel(std::string_view host, std::string_view parent) {
  const std::string name = lowerAscii(host);
  const std::string parentName = lowerAscii(parent);
  // Equality is tested before the literal rule, so an address such as "::1" still matches itself.
  if (name == parentName) return true;
  if (name.find_first_of(":%") != std::string::npos) return false;
  // The added dot demands a whole label: "a.example.com" lies within "example.com",
  // "badexample.com" does not.
  return name.ends_with("." + parentName);
}

void checkSubdomain(std::string_view host, std::string_view parent) {
  const bool verdict = isDomainOrSubdomain(host, parent);
  check(isDomainOrSubdomain(host, host), "a host is its own domain", host);
  check(isDomainOrSubdomain(upperAscii(host), parent) == verdict &&
            isDomainOrSubdomain(host, upperAscii(parent)) == verdict &&
            isDomainOrSubdomain(swappedCase(host), lowerAscii(parent)) == verdict,
        "letter case changes nothing", host);
  const bool sameName = equalsIgnoringAsciiCase(host, parent);
  // Equal names are left out because a literal does count as its own domain.
  if (host.find_first_of(":%") != std::string_view::npos && !sameName) {
    check(!verdict, "a literal or zone is never a subdomain", host);
  }
  if (verdict && !sameName) {
    check(lowerAscii(host).ends_with("." + lowerAscii(parent)), "a subdomain ends in .parent",
          host);
  }
  // The model settles the verdict in both directions; the narrower checks before it only tell more
  // precisely which rule broke.
  check(verdict == subdomainModel(host, parent), "subdomain verdict as modelled", host);
}

bool unsafeByte(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes without
  // this cast. Tab is the one control byte let through.
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && byte != '\t') || byte == 0x7F;
}

size_t linesStartingWith(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& line) { return line.starts_with(prefix); }));
}

void checkHeaders(const Hop& hop, std::string_view authorization) {
  // The lines are built whatever the verdict is, so that the verdict can be compared with the
  // bytes they hold.
  const std::vector<std::string> lines = headerLines(hop, authorization);
  const Expected<void, HopRefusal> checked = checkHeaderValues(hop, authorization);
  std::optional<std::string> unsafe;
  if (!checked) {
    check(checked.failure().address == hop.address, "the refusal names the hop's address");
    for (const std::string name : {"Authorization", "Referer"}) {
      // The whole cause has to match, so any other wording leaves unsafe empty and fails the check
      // after the loop.
      if (checked.failure().cause == "invalid value for header \"" + name + "\"") unsafe = name;
    }
    check(unsafe.has_value(), "the refusal names a header", checked.failure().cause);
  }
  const bool anyUnsafe = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return std::any_of(line.begin(), line.end(), unsafeByte);
  });
  // Catches both a control byte that goes unreported and a refusal of values that hold none.
  check(anyUnsafe == unsafe.has_value(), "unsafe header reported exactly when a line holds one",
        authorization);
  if (unsafe) {
    check(*unsafe == "Authorization" || *unsafe == "Referer", "a known header is reported");
    const std::string prefix = *unsafe + ": ";
    // The search starts after the prefix, so the byte must be in the value of the very header that
    // was named.
    check(std::any_of(lines.begin(), lines.end(),
                      [&](const std::string& line) {
                        return line.starts_with(prefix) &&
                               std::any_of(line.begin() + static_cast<ptrdiff_t>(prefix.size()),
                                           line.end(), unsafeByte);
                      }),
          "the reported header goes and holds the control byte");
  }
  // The flag alone decides: an empty authorization value must still produce its line.
  check(linesStartingWith(lines, "Authorization:") == (hop.withAuthorization ? 1U : 0U),
        "Authorization goes exactly when allowed");
  if (hop.withAuthorization) {
    // Authorization has to be the first line. The count above established that one exists, so
    // front() has an element to return.
    check(lines.front() == "Authorization: " + std::string(authorization),
          "the authorization value goes unchanged");
  }
  check(linesStartingWith(lines, "Content-Type:") == (hop.withBodyHeaders ? 1U : 0U),
        "Content-Type goes exactly with the body headers");
  check(linesStartingWith(lines, "Referer:") == (hop.referer ? 1U : 0U),
        "a Referer goes exactly when set");
}

void checkReferer(std::string_view address) {
  const std::string referer = refererFor(address);
  check(referer.find('#') == std::string::npos, "a Referer has no fragment", address);
  check(referer.size() <= address.size(), "a Referer only loses parts", address);
  // Without "://" there is no authority part to look at, and only the other rules apply.
  const size_t authority = referer.find("://");
  if (authority != std::string::npos) {
    const size_t hostStart = authority + 3;
    const size_t end = std::min(referer.find_first_of("/?", hostStart), referer.size());
    check(referer.find('@', hostStart) >= end, "a Referer has no user information", address);
  }
  check(refererFor(referer) == referer, "a Referer is its own Referer", address);
}

// One step of a chain: the rules that hold between a hop and the next.
void checkStep(const Hop& hop, const Redirect& redirect, int requestsSent,
               std::string_view firstHost, const Expected<Hop, HopRefusal>& result) {
  // Exactly one of refusal and next is non-null; each branch checks its pointer before reading
  // through it.
  const HopRefusal* refusal = result ? nullptr : &result.failure();
  // The limit takes precedence over the scheme: past it, even a target that is not https must be
  // refused with the Location, not with the target's address.
  if (requestsSent >= kMaxRequests) {
    check(refusal != nullptr, "no request beyond the limit");
    check(refusal->address == redirect.location, "the limit names the Location as sent");
    return;
  }
  if (!equalsIgnoringAsciiCase(redirect.target.scheme, "https")) {
    check(refusal != nullptr, "only https is followed", redirect.target.scheme);
    check(refusal->address == redirect.target.address, "the refusal names the target");
    return;
  }
  const Hop* next = result ? &*result : nullptr;
  check(next != nullptr, "an https redirect within the limit is followed");
  check(next->address == redirect.target.address, "the next hop goes to the target");
  check(next->referer == refererFor(redirect.from), "the Referer is the redirected address");
  // The host is compared with the chain's first host, not with the previous hop's, and the current
  // flag is part of the condition, so a drop carries on to all later hops.
  check(next->withAuthorization ==
            (hop.withAuthorization && isDomainOrSubdomain(redirect.target.host, firstHost)),
        "Authorization only within the first host's domain, and never back");
  check(!next->withBodyHeaders || hop.withBodyHeaders, "body headers never come back");
  check(!next->withBody || hop.withBody, "a body never comes back");
  // The other statuses in kStatuses, such as 300 or 304, are held only to the common rules above.
  const long status = redirect.status;
  if (status == 301 || status == 302 || status == 303) {
    check(!next->withBody && !next->withBodyHeaders, "301/302/303 drop the body");
    const bool bodiless = hop.method == "GET" || hop.method == "HEAD";
    // The comparison is case-sensitive: "HEAD" stays, while "POST" and also "get" must become
    // "GET".
    check(next->method == (bodiless ? hop.method : "GET"), "301/302/303 turn to GET, HEAD stays",
          hop.method);
  } else if (status == 307 || status == 308) {
    check(next->method == hop.method && next->withBody == hop.withBody &&
              next->withBodyHeaders == hop.withBodyHeaders,
          "307/308 keep method and body");
  }
}

// Follows the redirect again and again, alternating between the target and
// one on the first host, and counts the requests until the chain ends.
void checkChain(Hop hop, Redirect redirect, std::string_view firstHost) {
  // Only the target's host differs, so a chain that lost Authorization on the first step is sent
  // straight back to the first host on the second, where it could wrongly return.
  Redirect home = redirect;
  home.target.host = std::string(firstHost);
  // The starting hop counts as already sent. Odd counts therefore follow redirect and even ones
  // home.
  int requestsSent = 1;
  bool authorizationLost = !hop.withAuthorization;
  for (;;) {
    const Redirect& step = requestsSent % 2 == 1 ? redirect : home;
    const Expected<Hop, HopRefusal> result = nextHop(hop, step, requestsSent, firstHost);
    checkStep(hop, step, requestsSent, firstHost, result);
    // A refusal is the way out of the loop, and checkStep demands one at kMaxRequests. A scheme
    // other than https ends the chain at the first step, as both redirects share it.
    if (!result) break;
    hop = *result;
    ++requestsSent;
    check(requestsSent <= kMaxRequests, "at most kMaxRequests requests in a chain");
    if (authorizationLost) check(!hop.withAuthorization, "Authorization never comes back");
    // Updated after the test, so that the test sees the state of the hop before.
    authorizationLost = !hop.withAuthorization;
  }
}

void checkWrappedFailure(std::string_view method, std::string_view address,
                         std::string_view cause) {
  const std::string text = wrappedFailure(method, address, cause);
  const std::string word = text.substr(0, std::min(method.size(), text.size()));
  // Comes before the compare below because equal words imply that text is at least as long as
  // method; std::string::compare throws for a start position past the end.
  check(equalsIgnoringAsciiCase(word, method), "the method word is the method", method);
  // The minimum keeps the start within an empty word. "Post" passes, "POST" does not.
  check(std::none_of(word.begin() + std::min<ptrdiff_t>(1, static_cast<ptrdiff_t>(word.size())),
                     word.end(), [](char c) { return c >= 'A' && c <= 'Z'; }),
        "one capital at most, the first", method);
  check(text.compare(method.size(), std::string::npos,
                     " " + quote(address) + ": " + std::string(cause)) == 0,
        "the quoted address and the cause follow", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  // The signed cast gives counts from -128 to 127, so 0xff stands for -1 and negative counts are
  // tried too.
  const int requestsSent = static_cast<int8_t>(data[1]);
  const std::array<std::string, kFieldCount> fields =
      splitFields(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));

  Hop hop = firstHop(fields[kMethod], fields[kHopAddress], (flags & 1) != 0);
  // These assignments replace what firstHop chose, so each combination of the flags can occur.
  hop.withAuthorization = (flags & 2) != 0;
  hop.withBodyHeaders = (flags & 4) != 0;
  if ((flags & 8) != 0) hop.referer = fields[kReferer];

  Redirect redirect;
  // The top three bits give 0 to 7, one index for each of the eight entries: flags 0x60 selects
  // entry 3, status 307. The table must not become shorter.
  redirect.status = kStatuses[flags >> 5];
  redirect.location = fields[kLocation];
  redirect.from = fields[kFrom];
  redirect.target = Target{fields[kTargetAddress], fields[kScheme], fields[kTargetHost]};
  const std::string& firstHost = fields[kFirstHost];
  const std::string& authorization = fields[kAuthorization];

  // Run in both directions because the relation is not symmetric: a parent is not a subdomain of
  // its child.
  checkSubdomain(fields[kTargetHost], firstHost);
  checkSubdomain(firstHost, fields[kTargetHost]);
  for (const Field field : {kHopAddress, kReferer, kLocation, kFrom, kTargetAddress}) {
    checkReferer(fields[field]);
  }

  const Expected<Hop, HopRefusal> result = nextHop(hop, redirect, requestsSent, firstHost);
  checkStep(hop, redirect, requestsSent, firstHost, result);
  checkHeaders(hop, authorization);
  if (result) checkHeaders(*result, authorization);
  // Takes hop and redirect by value, so the chain starts from the same state that the single step
  // above used.
  checkChain(hop, redirect, firstHost);
  // The Location field serves as the cause here, simply as arbitrary text.
  checkWrappedFailure(fields[kMethod], fields[kHopAddress], fields[kLocation]);
  return 0;
}
