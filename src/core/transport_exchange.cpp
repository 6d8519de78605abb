/*
 * Carries one request through its chain of hops on a curl handle, leaving the transfers themselves
 * to the caller. begin() checks the address and the handle, prepare() sets the handle up for the
 * current hop, and once that transfer ends finish() either gives the outcome or moves on to the
 * redirect's target and prepares again. The deadline, request count and first host span the whole
 * chain, while the headers, answer and error text belong to a single hop.
 */
#include "core/transport_exchange.hpp"

#include <chrono>
#include <utility>

#include "core/text.hpp"

namespace transport_detail {

namespace {

constexpr std::string_view kDeadline = "request deadline exceeded";

// The error buffer holds the system's texts as libcurl converted them.
std::string curlCause(CURLcode code, const char* errorBuffer) {
  return errorBuffer[0] != '\0' ? libraryMessage(errorBuffer) : curl_easy_strerror(code);
}

// The failure of a hop whose transfer did not complete.
Failure transferFailure(CURLcode code, const char* errorBuffer, const Hop& hop,
                        std::string_view firstMethod, bool headersDone,
                        const std::string& readError = {}) {
  bool timedOut = code == CURLE_OPERATION_TIMEDOUT;
  // A readError goes first because a callback that stops the transfer leaves libcurl with only a
  // generic write error. Failures from here on carry no method or address.
  if (headersDone) {
    // The answer exists; only reading its body failed.
    if (!readError.empty()) return {readError};
    if (timedOut) {
      return {std::string(kDeadline) +
              " (time limit or cancellation interrupted reading the body)"};
    }
    return {curlCause(code, errorBuffer)};
  }
  std::string cause =
      timedOut ? std::string(kDeadline) + " (client time limit exceeded while awaiting headers)"
               : curlCause(code, errorBuffer);
  return {wrappedFailure(firstMethod, hop.address, cause)};
}

Failure wrapped(std::string_view method, std::string_view address, std::string_view cause) {
  return {wrappedFailure(method, address, cause)};
}

}  // namespace

// The deadline is fixed here, so redirects share one limit: with 30 s allowed and 12 s spent on
// the first hop, the second gets at most 18 s.
Exchange::Exchange(const ClientSettings& settings, const std::string& apiKey,
                   const std::string& method, const std::string& url,
                   std::optional<std::string> body)
    : deadline_(SteadyClock::now() + settings.timeLimit),
      authorization_("Bearer " + apiKey),
      firstMethod_(method),
      body_(std::move(body)),
      proxyCredentials_(settings.proxy.credentials) {
  hop_ = firstHop(method, url, body_.has_value());
}

// The address is checked before the handle, so a bad address is reported even when there is no
// handle.
Expected<void> Exchange::begin(CURL* curl) {
  if (Expected<void> parsed = checkAddress(); !parsed) return parsed;
  if (curl == nullptr) return notStarted(kNotInitialised);
  return {};
}

Expected<void> Exchange::checkAddress() {
  CURLUcode code;
  Url first = parseUrl(hop_.address, code);
  if (code != CURLUE_OK) {
    return Failure{"cannot parse address " + quote(hop_.address) + ": " + curl_url_strerror(code)};
  }
  firstHost_ = hostOf(first.get());
  return {};
}

Failure Exchange::notStarted(std::string_view cause) const {
  return wrapped(firstMethod_, hop_.address, cause);
}

Expected<void> Exchange::prepare(CURL* curl) {
  if (Expected<void, HopRefusal> safe = checkHeaderValues(hop_, authorization_); !safe) {
    return wrapped(firstMethod_, safe.failure().address, safe.failure().cause);
  }
  auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - SteadyClock::now()).count();
  // The cast drops fractions, so 0.6 ms left counts as 0. That has to stop here, since libcurl
  // reads a timeout of 0 as no limit.
  if (remaining <= 0) {
    return transferFailure(CURLE_OPERATION_TIMEDOUT, "", hop_, firstMethod_, false);
  }
  ++requests_;
  headers_ = headersFor(hop_, authorization_);
  // With headersDone left over from the last hop, onHeader would skip every line of the next
  // answer.
  answer_ = Answer{};
  errorBuffer_[0] = '\0';
  // These are addresses of members, so the exchange must stay in place while the transfer runs.
  registrations_.emplace(curl, errorBuffer_, headers_.get(), &answer_);
  if (CURLcode code = curl_easy_setopt(curl, CURLOPT_URL, hop_.address.c_str()); code != CURLE_OK) {
    registrations_.reset();
    return wrapped(firstMethod_, hop_.address, curl_easy_strerror(code));
  }
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(remaining));
  applyMethod(curl, hop_, body_);
  return {};
}

// An empty result means the next hop is already set up on the same handle and needs its own
// transfer; a reply or a failure ends the exchange.
std::optional<Expected<Reply>> Exchange::finish(CURL* curl, CURLcode code) {
  registrations_.reset();
  // A redirect answer's body is thrown away, so failing to read it is no failure.
  if (code != CURLE_OK && !(answer_.headersDone && answer_.followable)) {
    Failure failure = transferFailure(code, errorBuffer_, hop_, firstMethod_, answer_.headersDone,
                                      answer_.readError);
    // libcurl never holds the address with the proxy's password in it; should
    // one of its texts hold the password all the same, it is not shown.
    failure.message = withoutPassword(std::move(failure.message), proxyCredentials_);
    return failure;
  }
  if (!answer_.headersDone) {
    // libcurl takes a header block cut off by the end of the connection as
    // a complete answer without a body; it is a broken answer.
    return wrapped(firstMethod_, hop_.address,
                   "connection closed before the answer's headers ended");
  }
  // A decoder that could not start gets this far only when no body piece arrived, because onBody
  // fails on the first one; ok() keeps value() from being called on it.
  if (answer_.gzip && answer_.gzip->ok() && !answer_.gzip->value().complete()) {
    return Failure{"gzip-compressed body ended before its end of stream"};
  }
  // A 404 or 500 is a reply too, as is a redirect status without a usable Location.
  if (!answer_.followable) {
    return Reply{answer_.status, std::move(answer_.body), std::move(answer_.retryAfter)};
  }
  // followRedirect() reads the status and Location from answer_, which prepare() then clears, so
  // the order matters.
  if (Expected<void> followed = followRedirect(); !followed) return std::move(followed).failure();
  if (Expected<void> prepared = prepare(curl); !prepared) return std::move(prepared).failure();
  return std::nullopt;
}

Expected<void> Exchange::followRedirect() {
  const std::string& location = *answer_.location;
  CURLUcode code;
  Url url = parseUrl(hop_.address, code);
  std::string from;
  // Setting a URL on a handle that already holds one resolves relative references: "next" against
  // the path /v1/items gives /v1/next. The old address is read first because the set overwrites
  // it. The flag lets a scheme libcurl does not support through, so nextHop() sees it.
  if (code == CURLUE_OK) {
    from = urlPart(url.get(), CURLUPART_URL).value_or(hop_.address);
    code = curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME);
  }
  if (code != CURLUE_OK) {
    return wrapped(
        firstMethod_, hop_.address,
        "failed to parse Location header " + quote(location) + ": " + curl_url_strerror(code));
  }
  Target target{urlPart(url.get(), CURLUPART_URL).value_or(location),
                urlPart(url.get(), CURLUPART_SCHEME).value_or(""), hostOf(url.get())};
  Redirect redirect{answer_.status, location, from, std::move(target)};
  // requests_ already includes the hop just answered, and firstHost_ is still the host of the
  // original address, not of the previous hop.
  Expected<Hop, HopRefusal> next = nextHop(hop_, redirect, requests_, firstHost_);
  if (!next) return wrapped(firstMethod_, next.failure().address, next.failure().cause);
  hop_ = std::move(next).value();
  return {};
}

}  // namespace transport_detail
