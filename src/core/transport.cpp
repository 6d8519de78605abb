#include "core/transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.hpp"
#include "core/environment.hpp"
#include "core/gzip.hpp"
#include "core/proxy_address.hpp"
#include "core/request_policy.hpp"
#include "core/service.hpp"
#include "core/text.hpp"
#include "core/trust.hpp"
#include "core/version.hpp"

namespace {

constexpr size_t kRedirectBodyAllowance = 2048;
constexpr long kConnectLimitMs = 30000;
// A declared length is reserved for up front, which spares the copies of a
// growing body, but only up to this much: the length is the peer's word.
constexpr long long kReserveLimit = 256LL << 20;
// The largest decoded body accepted. A few kilobytes of gzip can inflate to
// gigabytes within the time limit; past this the run fails instead of being
// ended by the system for want of memory. Real answers are far smaller.
constexpr size_t kMaxBodyBytes = size_t{256} << 20;
constexpr std::string_view kBodyTooLarge = "answer body larger than the limit of 256 MiB";

// What one hop's answer delivered, filled by libcurl's callbacks.
struct Answer {
  long status = 0;
  bool atBlockStart = true;   // the next header line opens a block: a status line
  bool headersDone = false;   // the final (non-1xx) header block is complete
  bool locationSeen = false;  // the first Location header decides; later ones are ignored
  std::optional<std::string> location;
  std::optional<std::string> retryAfter;
  std::optional<long long> contentLength;
  bool followable = false;  // a redirect we act on: its body is thrown away
  bool gzipEncoded = false;
  // Decodes the final answer's body, or says why no decoder could start
  // (which fails the body's first piece, not an empty body).
  std::optional<Expected<GzipDecoder>> gzip;
  size_t discarded = 0;
  std::string body;
  std::string readError;  // why reading the body was stopped
};

std::string_view trimHeaderValue(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t')) {
    value.remove_suffix(1);
  }
  return value;
}

long parseStatus(std::string_view statusLine) {
  size_t space = statusLine.find(' ');
  if (space == std::string_view::npos) return 0;
  long status = 0;
  for (size_t i = space + 1; i < statusLine.size() && i < space + 4; ++i) {
    char c = statusLine[i];
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// A Content-Length of at most 18 digits, which always fits a long long; a
// longer one declares more than any answer can hold and counts as absent,
// like any other malformed value.
[[nodiscard]] std::optional<long long> declaredLength(std::string_view value) {
  if (value.empty() || value.size() > 18) return std::nullopt;
  long long declared = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    declared = declared * 10 + (c - '0');
  }
  return declared;
}

// Both callbacks refuse a transfer that no exchange registered an answer for.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  if (user == nullptr) return 0;
  Answer& answer = *static_cast<Answer*>(user);
  size_t length = size * count;
  std::string_view line(data, length);
  // The final block is complete: trailers change nothing of the answer.
  if (answer.headersDone) return length;
  if (answer.atBlockStart && line.starts_with("HTTP/")) {
    // A new status line: whatever an informational answer sent is forgotten.
    // Only the first line of a block is one; later lines never restart it.
    answer = Answer{};
    answer.status = parseStatus(line);
    answer.atBlockStart = false;
    return length;
  }
  answer.atBlockStart = false;
  if (trimHeaderValue(line).empty()) {
    answer.atBlockStart = true;
    if (answer.status >= 200) {
      answer.headersDone = true;
      answer.followable = isRedirect(answer.status) && answer.location.has_value();
      if (answer.gzipEncoded && !answer.followable) answer.gzip.emplace(GzipDecoder::create());
      if (!answer.followable && !answer.gzipEncoded && answer.contentLength) {
        answer.body.reserve(size_t(std::min(*answer.contentLength, kReserveLimit)));
      }
      if (answer.followable && answer.contentLength.value_or(0) > long(kRedirectBodyAllowance)) {
        return 0;  // not worth reading: stop here and follow
      }
      if (!answer.followable && !answer.gzipEncoded &&
          answer.contentLength.value_or(0) > static_cast<long long>(kMaxBodyBytes)) {
        answer.readError = kBodyTooLarge;
        return 0;  // declared too large: no need to wait for it
      }
    }
    return length;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trimHeaderValue(line.substr(colon + 1));
  if (equalsIgnoringAsciiCase(name, "location")) {
    if (!answer.locationSeen && !value.empty()) answer.location = std::string(value);
    answer.locationSeen = true;
  } else if (equalsIgnoringAsciiCase(name, "retry-after")) {
    if (!answer.retryAfter) answer.retryAfter = std::string(value);
  } else if (equalsIgnoringAsciiCase(name, "content-encoding")) {
    answer.gzipEncoded = equalsIgnoringAsciiCase(value, "gzip");
  } else if (equalsIgnoringAsciiCase(name, "content-length")) {
    if (std::optional<long long> declared = declaredLength(value)) answer.contentLength = declared;
  }
  return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  if (user == nullptr) return 0;
  Answer& answer = *static_cast<Answer*>(user);
  size_t length = size * count;
  if (answer.followable) {
    answer.discarded += length;
    return answer.discarded > kRedirectBodyAllowance ? 0 : length;
  }
  if (answer.gzip) {
    if (!*answer.gzip) {
      answer.readError = answer.gzip->failure().message;
      return 0;
    }
    GzipDecoder& decoder = answer.gzip->value();
    if (!decoder.feed(std::string_view(data, length), answer.body)) {
      answer.readError = decoder.error();
      return 0;
    }
    // One piece inflates to at most some megabytes, so checking after it
    // bounds what the body can hold.
    if (answer.body.size() <= kMaxBodyBytes) return length;
    answer.readError = kBodyTooLarge;
    std::string().swap(answer.body);
    return 0;
  }
  if (answer.body.size() + length > kMaxBodyBytes) {
    answer.readError = kBodyTooLarge;
    return 0;
  }
  answer.body.append(data, length);
  return length;
}

// The system's hashed root directory, when the TLS library reads from it
// only the roots a handshake asks for. Parsing the whole system bundle before
// every handshake instead costs about as much as the rest of a run. Both are
// made from the same roots, so what is trusted stays the same.
[[nodiscard]] std::optional<std::string> onDemandRootDirectory(CURL* curl) {
#if LIBCURL_VERSION_NUM >= 0x075400
  // OpenSSL and LibreSSL look roots up by subject hash; other libraries
  // would load the whole directory, or have no use for it.
  const char* library = curl_version_info(CURLVERSION_NOW)->ssl_version;
  if (library == nullptr) return std::nullopt;
  std::string_view name(library);
  if (!name.starts_with("OpenSSL/") && !name.starts_with("LibreSSL/")) return std::nullopt;
  char* directory = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &directory) != CURLE_OK || directory == nullptr ||
      !holdsHashedCertificates(directory)) {
    return std::nullopt;
  }
  return std::string(directory);
#else
  (void)curl;
  return std::nullopt;
#endif
}

constexpr std::string_view kNotInitialised = "the HTTP client could not be initialised";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

[[nodiscard]] std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

// A setting the user gave that libcurl refuses ends the run before any
// request: going on without it would connect in a way the user did not ask
// for (with another trust, or past the proxy). The value is not shown: a
// proxy address may hold a password.
template <typename Value>
[[nodiscard]] Expected<void> userSetting(CURL* curl, CURLoption option, Value value,
                                         std::string_view setting) {
  const CURLcode code = curl_easy_setopt(curl, option, value);
  if (code == CURLE_OK) return {};
  return Failure{"cannot use " + std::string(setting) + ": " + curl_easy_strerror(code)};
}

[[nodiscard]] Expected<void> applyTrustStore(CURL* curl, const TrustStore& store) {
  if (store.bundleFile || store.directory) {
    // An explicit store replaces the built-in one; nullptr switches it off.
    if (store.bundleFile) {
      if (Expected<void> set =
              userSetting(curl, CURLOPT_CAINFO, store.bundleFile->c_str(), "SSL_CERT_FILE");
          !set) {
        return set;
      }
    } else {
      curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    }
    if (store.directory) {
      if (Expected<void> set =
              userSetting(curl, CURLOPT_CAPATH, store.directory->c_str(), "SSL_CERT_DIR");
          !set) {
        return set;
      }
    } else {
      // Switches the built-in directory off where the library has one;
      // Schannel has none, and refuses the option, leaving nothing to do.
      curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
  } else if (!store.systemStore) {
    // Without the directory, the built-in bundle (and directory) serve as they are.
    if (std::optional<std::string> directory = onDemandRootDirectory(curl)) {
      curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(curl, CURLOPT_CAPATH, directory->c_str());
    }
  }
  long options = 0;
  if (store.systemStore) options |= CURLSSLOPT_NATIVE_CA;
  if (store.revocationBestEffort) options |= CURLSSLOPT_REVOKE_BEST_EFFORT;
  if (options == 0) return {};
  return userSetting(curl, CURLOPT_SSL_OPTIONS, options, "the system's certificate store");
}

// The methods the credentials in a proxy's address are offered by: whichever
// of these the proxy asks for, the strongest first. Negotiate only through
// SSPI (Windows), which uses the credentials given; GSS-API's takes nothing
// but a Kerberos ticket, and without one libcurl gives up on the proxy
// instead of falling back to NTLM or Basic, which the proxy may also take.
unsigned long proxyMethods() {
  unsigned long methods = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM;
  const curl_version_info_data* library = curl_version_info(CURLVERSION_NOW);
  if (library != nullptr && (library->features & CURL_VERSION_SSPI) != 0) {
    methods |= CURLAUTH_NEGOTIATE;
  }
  return methods;
}

// Whether libcurl can use the proxy's address, parsed as libcurl parses it
// when a transfer starts: refused here, it ends the run once, before any
// request, rather than failing every one.
[[nodiscard]] Expected<void> checkProxy(const ProxySettings& proxy) {
  if (proxy.proxy.empty()) return {};
  const bool hadCredentials = proxy.credentials.has_value();
  Url url(curl_url());
  if (!url) return Failure{std::string(kNotInitialised)};
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, proxy.proxy.c_str(),
                                      CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
  if (code != CURLUE_OK) {
    return Failure{proxyRefusal(proxy.variable, curl_url_strerror(code), hadCredentials)};
  }
  const std::string scheme = urlPart(url.get(), CURLUPART_SCHEME).value_or("");
  const curl_version_info_data* library = curl_version_info(CURLVERSION_NOW);
  if (scheme == "https" &&
      (library == nullptr || (library->features & CURL_VERSION_HTTPS_PROXY) == 0)) {
    return Failure{proxyRefusal(proxy.variable,
                                "this build cannot reach a proxy over https: name it http://",
                                hadCredentials)};
  }
  return {};
}

// The proxy, and how it is answered when it asks who is calling: with the
// credentials its address held, handed over apart from the address so that
// nothing libcurl says about the proxy holds them, by any method it names
// that can use them (Basic alone would fail against a proxy that wants
// NTLM); where the address holds none and the system can, as the logged-on
// user (an empty name and password stand for those), which only NTLM and
// Negotiate can do.
[[nodiscard]] Expected<void> applyProxy(CURL* curl, const ProxySettings& proxy) {
  if (Expected<void> usable = checkProxy(proxy); !usable) return usable;
  if (Expected<void> set = userSetting(curl, CURLOPT_PROXY, proxy.proxy.c_str(), proxy.variable);
      !set) {
    return set;
  }
  if (Expected<void> set = userSetting(curl, CURLOPT_NOPROXY, proxy.noProxy.c_str(), "NO_PROXY");
      !set) {
    return set;
  }
  if (proxy.credentials) {
    if (Expected<void> set = userSetting(curl, CURLOPT_PROXYUSERNAME,
                                         proxy.credentials->user.c_str(), proxy.variable);
        !set) {
      return set;
    }
    if (Expected<void> set = userSetting(curl, CURLOPT_PROXYPASSWORD,
                                         proxy.credentials->password.c_str(), proxy.variable);
        !set) {
      return set;
    }
  }
  if (!proxy.logonCredentials) {
    return userSetting(curl, CURLOPT_PROXYAUTH, proxyMethods(), "the proxy's authentication");
  }
  if (Expected<void> set = userSetting(curl, CURLOPT_PROXYUSERPWD, ":",
                                       "the logged-on user's credentials for the proxy");
      !set) {
    return set;
  }
  return userSetting(curl, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_NTLM,
                     "the logged-on user's credentials for the proxy");
}

[[nodiscard]] Expected<void> applyRunSettings(CURL* curl, const ClientSettings& settings) {
  // libcurl copies string options, so none of these needs to outlive the call.
  const std::string userAgent = "nomira/" + std::string(Version);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  // Large answers arrive in fewer, larger reads (libcurl's maximum; the
  // default is 16 KB): over Schannel this takes a third off reading them.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
  if (Expected<void> proxy = applyProxy(curl, settings.proxy); !proxy) return proxy;
  return applyTrustStore(curl, settings.trust);
}

[[nodiscard]] Url parseUrl(const std::string& address, CURLUcode& code) {
  Url url(curl_url());
  code = url ? curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME)
             : CURLUE_OUT_OF_MEMORY;
  return url;
}

std::string hostOf(CURLU* url) {
#ifdef CURLU_PUNYCODE
  unsigned flags = CURLU_PUNYCODE;
#else
  unsigned flags = 0;
#endif
  return urlPart(url, CURLUPART_HOST, flags).value_or("");
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

HeaderList headersFor(const Hop& hop, std::string_view authorization) {
  curl_slist* list = nullptr;
  for (const std::string& line : headerLines(hop, authorization)) {
    list = curl_slist_append(list, line.c_str());
  }
  return HeaderList(list);
}

void applyMethod(CURL* curl, const Hop& hop, const std::optional<std::string>& body) {
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  if (hop.withBody && body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
    if (hop.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    return;
  }
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (hop.method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
}

// What one hop lends the long-lived handle (the error buffer, the header
// list, the answer the callbacks fill; the request body is set by
// applyMethod), registered for the hop and all withdrawn when it ends,
// whichever way: the handle outlives every one of them.
class HopRegistrations {
 public:
  HopRegistrations(CURL* curl, char* errorBuffer, curl_slist* headers, Answer* answer)
      : curl_(curl) {
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, answer);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, answer);
  }
  ~HopRegistrations() {
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(-1));
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
  }
  HopRegistrations(const HopRegistrations&) = delete;
  HopRegistrations& operator=(const HopRegistrations&) = delete;

 private:
  CURL* curl_;
};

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

// One exchange: its chain of hops and what the current hop's answer
// delivered. Setting a handle up for a hop and taking in the finished
// transfer are separate steps around the transfer itself, so that a caller
// driving many handles at once can run many exchanges side by side.
class Exchange {
 public:
  Exchange(const ClientSettings& settings, const std::string& apiKey, const std::string& method,
           const std::string& url, std::optional<std::string> body)
      : deadline_(SteadyClock::now() + settings.timeLimit),
        authorization_("Bearer " + apiKey),
        firstMethod_(method),
        body_(std::move(body)),
        proxyCredentials_(settings.proxy.credentials) {
    hop_ = firstHop(method, url, body_.has_value());
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Checks the address and the handle, which carries the run's settings
  // already; a failure ends the exchange before any request.
  [[nodiscard]] Expected<void> begin(CURL* curl) {
    if (Expected<void> parsed = checkAddress(); !parsed) return parsed;
    if (curl == nullptr) return notStarted(kNotInitialised);
    return {};
  }

  // The first check of begin(): whether the address parses.
  [[nodiscard]] Expected<void> checkAddress() {
    CURLUcode code;
    Url first = parseUrl(hop_.address, code);
    if (code != CURLUE_OK) {
      return Failure{"cannot parse address " + quote(hop_.address) + ": " +
                     curl_url_strerror(code)};
    }
    firstHost_ = hostOf(first.get());
    return {};
  }

  // The failure of an exchange that could not start, for `cause`.
  Failure notStarted(std::string_view cause) const {
    return wrapped(firstMethod_, hop_.address, cause);
  }

  // Sets the handle up for the current hop, or gives the failure that ends
  // the exchange before it is sent.
  [[nodiscard]] Expected<void> prepare(CURL* curl) {
    if (Expected<void, HopRefusal> safe = checkHeaderValues(hop_, authorization_); !safe) {
      return wrapped(firstMethod_, safe.failure().address, safe.failure().cause);
    }
    auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - SteadyClock::now())
            .count();
    if (remaining <= 0) {
      return transferFailure(CURLE_OPERATION_TIMEDOUT, "", hop_, firstMethod_, false);
    }
    ++requests_;
    headers_ = headersFor(hop_, authorization_);
    answer_ = Answer{};
    errorBuffer_[0] = '\0';
    registrations_.emplace(curl, errorBuffer_, headers_.get(), &answer_);
    if (CURLcode code = curl_easy_setopt(curl, CURLOPT_URL, hop_.address.c_str());
        code != CURLE_OK) {
      registrations_.reset();
      return wrapped(firstMethod_, hop_.address, curl_easy_strerror(code));
    }
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(remaining));
    applyMethod(curl, hop_, body_);
    return {};
  }

  // Takes in the hop's finished transfer: the exchange's final answer or
  // failure, or nullopt when the handle is set up for the next hop.
  [[nodiscard]] std::optional<Expected<Reply>> finish(CURL* curl, CURLcode code) {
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
    if (answer_.gzip && answer_.gzip->ok() && !answer_.gzip->value().complete()) {
      return Failure{"gzip-compressed body ended before its end of stream"};
    }
    if (!answer_.followable) {
      return Reply{answer_.status, std::move(answer_.body), std::move(answer_.retryAfter)};
    }
    if (Expected<void> followed = followRedirect(); !followed) return std::move(followed).failure();
    if (Expected<void> prepared = prepare(curl); !prepared) return std::move(prepared).failure();
    return std::nullopt;
  }

 private:
  // Resolves the Location with the URL parser and lets the policy decide.
  [[nodiscard]] Expected<void> followRedirect() {
    const std::string& location = *answer_.location;
    CURLUcode code;
    Url url = parseUrl(hop_.address, code);
    std::string from;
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
    Expected<Hop, HopRefusal> next = nextHop(hop_, redirect, requests_, firstHost_);
    if (!next) return wrapped(firstMethod_, next.failure().address, next.failure().cause);
    hop_ = std::move(next).value();
    return {};
  }

  SteadyClock::time_point deadline_;
  std::string authorization_;
  std::string firstMethod_;
  std::optional<std::string> body_;
  std::optional<ProxyCredentials> proxyCredentials_;
  std::string firstHost_;
  Hop hop_;
  int requests_ = 0;
  HeaderList headers_;
  Answer answer_;
  char errorBuffer_[CURL_ERROR_SIZE];
  // Declared after what it registers, so it lets go of them first.
  std::optional<HopRegistrations> registrations_;
};

// The TLS library would write the session secrets to the file named in
// SSLKEYLOGFILE, and with them anyone holding a capture could read the key.
// The programs write no such file, so the variable is dropped before TLS
// starts up.
Expected<void> startTransport() {
  unsetEnv("SSLKEYLOGFILE");
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return Failure{std::string(kNotInitialised)};
  }
  return {};
}

void HttpClient::HandleCleanup::operator()(void* handle) const noexcept {
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

Expected<HttpClient> HttpClient::create(ClientSettings settings) {
  Handle handle(curl_easy_init());
  if (!handle) return Failure{std::string(kNotInitialised)};
  if (Expected<void> applied = applyRunSettings(static_cast<CURL*>(handle.get()), settings);
      !applied) {
    return std::move(applied).failure();
  }
  return HttpClient(std::move(handle), std::move(settings));
}

Expected<std::string> doRequest(HttpClient& client, const std::string& apiKey,
                                const std::string& method, const std::string& url,
                                const std::optional<Payload>& payload) {
  CURL* curl = static_cast<CURL*>(client.handle());
  std::optional<std::string> body;
  if (payload) body = writeJsonObject(*payload);
  Exchange exchange(client.settings(), apiKey, method, url, std::move(body));
  if (Expected<void> begun = exchange.begin(curl); !begun) return std::move(begun).failure();
  if (Expected<void> prepared = exchange.prepare(curl); !prepared) {
    return std::move(prepared).failure();
  }
  for (;;) {
    if (std::optional<Expected<Reply>> result = exchange.finish(curl, curl_easy_perform(curl))) {
      if (!*result) return std::move(*result).failure();
      return successBody((*result)->status, std::move((*result)->body));
    }
  }
}

Expected<std::string> doRequest(Expected<HttpClient>& client, const std::string& apiKey,
                                const std::string& method, const std::string& url,
                                const std::optional<Payload>& payload) {
  if (client) return doRequest(*client, apiKey, method, url, payload);
  return Failure{unstartedFailure(method, url, client.failure().message)};
}

std::string unstartedFailure(const std::string& method, const std::string& url,
                             std::string_view cause) {
  // Worded as an exchange whose handle libcurl did not give: its address
  // checked first, then the cause.
  Exchange exchange(ClientSettings{}, "", method, url, std::nullopt);
  if (Expected<void> parsed = exchange.checkAddress(); !parsed) return parsed.failure().message;
  return exchange.notStarted(cause).message;
}

namespace {

struct EasyCleanup {
  void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct MultiCleanup {
  void operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;

struct ShareCleanup {
  void operator()(CURLSH* share) const noexcept { curl_share_cleanup(share); }
};
using ShareHandle = std::unique_ptr<CURLSH, ShareCleanup>;

}  // namespace

// Each transfer in flight: its own handle, which returns to the pool when
// the exchange ends, and its exchange. Declared in the order that lets each
// handle go only after those that use it: transfers before the multi handle,
// easy handles before the share.
struct ParallelClient::State {
  ClientSettings settings;
  ShareHandle share;  // none when libcurl cannot share: then no session is resumed
  MultiHandle multi;
  struct Transfer {
    uint64_t tag;
    EasyHandle handle;
    // After the handle, so it withdraws what it lent the handle first.
    std::unique_ptr<Exchange> exchange;
  };
  std::vector<EasyHandle> idle;
  std::unordered_map<CURL*, Transfer> active;
  std::vector<Finished> early;  // exchanges that failed before being sent

  State(ClientSettings clientSettings, ShareHandle shareHandle, MultiHandle multiHandle)
      : settings(std::move(clientSettings)),
        share(std::move(shareHandle)),
        multi(std::move(multiHandle)) {}
  ~State() {
    for (auto& [curl, transfer] : active) curl_multi_remove_handle(multi.get(), curl);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // An idle handle, or a new one set up for the run, or why libcurl gives
  // none, which fails that exchange alone.
  Expected<EasyHandle> takeHandle() {
    if (!idle.empty()) {
      EasyHandle curl = std::move(idle.back());
      idle.pop_back();
      return curl;
    }
    EasyHandle curl(curl_easy_init());
    if (!curl) return Failure{std::string(kNotInitialised)};
    if (Expected<void> applied = applyRunSettings(curl.get(), settings); !applied) {
      return std::move(applied).failure();
    }
    // Wait for the first connection to tell whether it multiplexes rather
    // than open one connection per transfer.
    curl_easy_setopt(curl.get(), CURLOPT_PIPEWAIT, 1L);
    // Resumed TLS sessions spare the later HTTP/1.1 connections most of a
    // handshake.
    if (share) curl_easy_setopt(curl.get(), CURLOPT_SHARE, share.get());
    return curl;
  }

  void end(CURL* curl, std::vector<Finished>& finished, Expected<Reply> result) {
    auto found = active.find(curl);
    finished.push_back({found->second.tag, std::move(result)});
    curl_multi_remove_handle(multi.get(), curl);
    EasyHandle handle = std::move(found->second.handle);
    active.erase(found);
    idle.push_back(std::move(handle));
  }

  void collect(std::vector<Finished>& finished) {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* curl = message->easy_handle;
      CURLcode code = message->data.result;
      auto found = active.find(curl);
      if (found == active.end()) continue;
      std::optional<Expected<Reply>> result = found->second.exchange->finish(curl, code);
      if (result) {
        end(curl, finished, std::move(*result));
        continue;
      }
      // The next hop of a redirect: a finished transfer starts again only
      // once removed and added anew.
      curl_multi_remove_handle(multi.get(), curl);
      if (curl_multi_add_handle(multi.get(), curl) != CURLM_OK) {
        end(curl, finished, Failure{"the HTTP client could not start the request"});
      }
    }
  }
};

Expected<ParallelClient> ParallelClient::create(ClientSettings settings, long connections) {
  MultiHandle multi(curl_multi_init());
  if (!multi) return Failure{std::string(kNotInitialised)};
  curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, connections);
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, connections);
  ShareHandle share(curl_share_init());
  if (share) curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  auto state = std::make_unique<State>(std::move(settings), std::move(share), std::move(multi));
  // One handle made now: settings that libcurl refuses fail the client,
  // before any exchange is started.
  Expected<EasyHandle> first = state->takeHandle();
  if (!first) return std::move(first).failure();
  state->idle.push_back(std::move(first).value());
  return ParallelClient(std::move(state));
}

ParallelClient::ParallelClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
ParallelClient::~ParallelClient() = default;
ParallelClient::ParallelClient(ParallelClient&&) noexcept = default;
ParallelClient& ParallelClient::operator=(ParallelClient&&) noexcept = default;

void ParallelClient::start(uint64_t tag, const std::string& apiKey, const std::string& method,
                           const std::string& url, std::optional<std::string> body) {
  auto exchange =
      std::make_unique<Exchange>(state_->settings, apiKey, method, url, std::move(body));
  Expected<EasyHandle> taken = state_->takeHandle();
  if (!taken) {
    // Worded as begin() words a missing handle: the address checked first.
    Expected<void> parsed = exchange->checkAddress();
    state_->early.push_back(
        {tag, parsed ? exchange->notStarted(taken.failure().message) : parsed.failure()});
    return;
  }
  EasyHandle curl = std::move(taken).value();
  if (Expected<void> begun = exchange->begin(curl.get()); !begun) {
    state_->idle.push_back(std::move(curl));
    state_->early.push_back({tag, std::move(begun).failure()});
    return;
  }
  if (Expected<void> prepared = exchange->prepare(curl.get()); !prepared) {
    state_->idle.push_back(std::move(curl));
    state_->early.push_back({tag, std::move(prepared).failure()});
    return;
  }
  CURL* added = curl.get();
  state_->active.emplace(added, State::Transfer{tag, std::move(curl), std::move(exchange)});
  if (curl_multi_add_handle(state_->multi.get(), added) != CURLM_OK) {
    std::vector<Finished> failed;
    state_->end(added, failed, Failure{"the HTTP client could not start the request"});
    state_->early.push_back(std::move(failed.front()));
  }
}

size_t ParallelClient::inFlight() const {
  return state_->active.size() + state_->early.size();
}

std::vector<ParallelClient::Finished> ParallelClient::wait(std::chrono::milliseconds timeout) {
  std::vector<Finished> finished = std::move(state_->early);
  state_->early.clear();
  CURLM* multi = state_->multi.get();
  int running = 0;
  curl_multi_perform(multi, &running);
  state_->collect(finished);
  if (!finished.empty()) return finished;
  curl_multi_poll(multi, nullptr, 0, int(std::max<long long>(0, timeout.count())), nullptr);
  curl_multi_perform(multi, &running);
  state_->collect(finished);
  return finished;
}