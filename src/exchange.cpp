#include "exchange.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "gzip.hpp"
#include "platform.hpp"
#include "text.hpp"
#include "version.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRequests = 10;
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
  std::optional<long long> contentLength;
  bool followable = false;  // a redirect we act on: its body is thrown away
  bool gzipEncoded = false;
  std::unique_ptr<GzipDecoder> gzip;  // decodes the final answer's body
  size_t discarded = 0;
  std::string body;
  std::string readError;  // why reading the body was stopped
};

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trimHeaderValue(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                            value.back() == '\t')) {
    value.remove_suffix(1);
  }
  return value;
}

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string text) {
  for (char& c : text) c = lowerAscii(c);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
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
      if (answer.gzipEncoded && !answer.followable) answer.gzip = std::make_unique<GzipDecoder>();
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
  if (equalsIgnoringCase(name, "location")) {
    if (!answer.locationSeen && !value.empty()) answer.location = std::string(value);
    answer.locationSeen = true;
  } else if (equalsIgnoringCase(name, "content-encoding")) {
    answer.gzipEncoded = equalsIgnoringCase(value, "gzip");
  } else if (equalsIgnoringCase(name, "content-length")) {
    long long declared = 0;
    bool valid = !value.empty() && value.size() < 19;
    for (char c : value) {
      if (c < '0' || c > '9') valid = false;
      declared = declared * 10 + (c - '0');
    }
    if (valid) answer.contentLength = declared;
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
    if (!answer.gzip->feed(std::string_view(data, length), answer.body)) {
      answer.readError = answer.gzip->error();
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

// "POST" becomes "Post": the method word that opens a wrapped error.
std::string methodWord(std::string_view method) {
  std::string word(method);
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (i == 0 && c >= 'a' && c <= 'z') word[i] = static_cast<char>(c - 'a' + 'A');
    if (i > 0 && c >= 'A' && c <= 'Z') word[i] = static_cast<char>(c - 'A' + 'a');
  }
  return word;
}

ExchangeError wrapped(std::string_view method, std::string_view address, std::string_view cause) {
  return {methodWord(method) + " " + quote(address) + ": " + std::string(cause)};
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// A value with a control byte would let one header smuggle in others.
bool isSafeHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

Url parseUrl(const std::string& address, CURLUcode& code) {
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
  return lowerAscii(urlPart(url, CURLUPART_HOST, flags).value_or(""));
}

bool isDomainOrSubdomain(const std::string& host, const std::string& parent) {
  if (host == parent) return true;
  if (host.find_first_of(":%") != std::string::npos) return false;
  return host.size() > parent.size() && host.ends_with(parent) &&
         host[host.size() - parent.size() - 1] == '.';
}

// The address as a Referer: without user information or fragment.
std::string refererFor(const std::string& address) {
  CURLUcode code;
  Url url = parseUrl(address, code);
  if (code != CURLUE_OK) return address;
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return urlPart(url.get(), CURLUPART_URL).value_or(address);
}

// The system's hashed root directory, when the TLS library reads from it
// only the roots a handshake asks for. Parsing the whole system bundle before
// every handshake instead costs about as much as the rest of a run. Both are
// made from the same roots, so what is trusted stays the same.
std::optional<std::string> onDemandRootDirectory(CURL* curl) {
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

void applyTrustStore(CURL* curl, const TrustStore& store) {
  if (store.bundleFile || store.directory) {
    // An explicit store replaces the built-in one; nullptr switches it off.
    curl_easy_setopt(curl, CURLOPT_CAINFO, store.bundleFile ? store.bundleFile->c_str() : nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, store.directory ? store.directory->c_str() : nullptr);
  } else if (store.systemStore) {
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
  } else if (std::optional<std::string> directory = onDemandRootDirectory(curl)) {
    // Without it, the built-in bundle (and directory) serve as they are.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, directory->c_str());
  }
}

void applyRunSettings(CURL* curl, const ClientSettings& settings) {
  const ProxySettings& proxy = settings.proxy;
  static const std::string userAgent = "nomira/" + std::string(Version);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, proxy.noProxy.c_str());
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  applyTrustStore(curl, settings.trust);
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// The state of a redirect chain: what the next request looks like.
struct Hop {
  std::string method;
  std::string address;
  bool withBody = false;
  bool withAuthorization = true;  // dropped for good at the first foreign host
  bool withBodyHeaders = true;    // dropped for good once a redirect drops the body
  std::optional<std::string> referer;
};

struct Request {
  const std::string& authorization;
  const std::optional<std::string>& body;
};

std::optional<std::string> unsafeHeader(const Hop& hop, const Request& request) {
  if (hop.withAuthorization && !isSafeHeaderValue(request.authorization)) return "Authorization";
  if (hop.referer && !isSafeHeaderValue(*hop.referer)) return "Referer";
  return std::nullopt;
}

HeaderList headersFor(const Hop& hop, const Request& request) {
  std::vector<std::string> lines;
  if (hop.withAuthorization) lines.push_back("Authorization: " + request.authorization);
  if (hop.withBodyHeaders) lines.push_back("Content-Type: application/json");
  if (hop.referer) lines.push_back("Referer: " + *hop.referer);
  // Decoded here rather than by libcurl, which takes a cut-off stream for a
  // complete one.
  lines.push_back("Accept-Encoding: gzip");
  // Empty values remove libcurl's own defaults, which nothing here asks for.
  lines.push_back("Accept:");
  lines.push_back("Expect:");
  curl_slist* list = nullptr;
  for (const std::string& line : lines) list = curl_slist_append(list, line.c_str());
  return HeaderList(list);
}

void applyMethod(CURL* curl, const Hop& hop, const Request& request) {
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  if (hop.withBody && request.body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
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

std::string curlCause(CURLcode code, const char* errorBuffer) {
  return errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl_easy_strerror(code);
}

// The failure of a hop whose transfer did not complete.
ExchangeError transferFailure(CURLcode code, const char* errorBuffer, const Hop& hop,
                              const std::string& firstMethod, bool headersDone,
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
  return wrapped(firstMethod, hop.address, cause);
}

// Works out the next hop from a redirect answer, or the failure that ends the chain.
std::variant<Hop, ExchangeError> nextHop(const Hop& hop, const Answer& answer, int requests,
                                         const std::string& firstMethod,
                                         const std::string& firstHost) {
  const std::string& location = *answer.location;
  CURLUcode code;
  Url base = parseUrl(hop.address, code);
  if (code == CURLUE_OK) {
    code = curl_url_set(base.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME);
  }
  if (code != CURLUE_OK) {
    return wrapped(
        firstMethod, hop.address,
        "failed to parse Location header " + quote(location) + ": " + curl_url_strerror(code));
  }
  if (requests >= kMaxRequests) return wrapped(firstMethod, location, "stopped after 10 redirects");
  std::string address = urlPart(base.get(), CURLUPART_URL).value_or(location);
  // Following would send the key and the person's details in the clear.
  if (lowerAscii(urlPart(base.get(), CURLUPART_SCHEME).value_or("")) != "https") {
    return wrapped(firstMethod, address, "refused to follow a redirect to a non-HTTPS address");
  }
  Hop next = hop;
  next.address = address;
  next.referer = refererFor(hop.address);
  if (answer.status == 301 || answer.status == 302 || answer.status == 303) {
    if (next.method != "GET" && next.method != "HEAD") next.method = "GET";
    next.withBody = false;
    next.withBodyHeaders = false;
  }
  if (!isDomainOrSubdomain(hostOf(base.get()), firstHost)) next.withAuthorization = false;
  return next;
}

}  // namespace

HttpClient::HttpClient(ClientSettings settings) : handle_(nullptr), settings_(std::move(settings)) {
  // The TLS library would write the session secrets to the file named here,
  // and with them anyone holding a capture could read the key. The program
  // writes no files, so the variable is dropped before TLS starts up.
  unsetEnv("SSLKEYLOGFILE");
  if (curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) handle_ = curl_easy_init();
}

HttpClient::~HttpClient() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

ExchangeResult doRequest(HttpClient& client, const std::string& apiKey, const std::string& method,
                         const std::string& url, const std::optional<Payload>& payload) {
  Clock::time_point deadline = Clock::now() + client.settings().timeLimit;
  std::optional<std::string> body;
  if (payload) body = writeJsonObject(*payload);

  if (!isToken(method)) return ExchangeError{"invalid method " + quote(method)};
  CURLUcode urlCode;
  Url first = parseUrl(url, urlCode);
  if (urlCode != CURLUE_OK) {
    return ExchangeError{"cannot parse address " + quote(url) + ": " + curl_url_strerror(urlCode)};
  }
  std::string firstHost = hostOf(first.get());

  CURL* curl = static_cast<CURL*>(client.handle());
  if (curl == nullptr) return wrapped(method, url, "the HTTP client could not be initialised");
  char errorBuffer[CURL_ERROR_SIZE];
  applyRunSettings(curl, client.settings());

  std::string authorization = "Bearer " + apiKey;
  Request request{authorization, body};
  Hop hop;
  hop.method = method;
  hop.address = url;
  hop.withBody = body.has_value();
  for (int requests = 1;; ++requests) {
    if (std::optional<std::string> header = unsafeHeader(hop, request)) {
      return wrapped(method, hop.address, "invalid value for header " + quote(*header));
    }
    auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining <= 0) {
      return transferFailure(CURLE_OPERATION_TIMEDOUT, "", hop, method, false);
    }
    HeaderList headers = headersFor(hop, request);
    Answer answer;
    errorBuffer[0] = '\0';
    // Declared after what it registers, so it lets go of them first.
    HopRegistrations registrations(curl, errorBuffer, headers.get(), &answer);
    curl_easy_setopt(curl, CURLOPT_URL, hop.address.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(remaining));
    applyMethod(curl, hop, request);
    CURLcode code = curl_easy_perform(curl);
    // A redirect answer's body is thrown away, so failing to read it is no failure.
    if (code != CURLE_OK && !(answer.headersDone && answer.followable)) {
      return transferFailure(code, errorBuffer, hop, method, answer.headersDone, answer.readError);
    }
    if (!answer.headersDone) {
      // libcurl takes a header block cut off by the end of the connection as
      // a complete answer without a body; it is a broken answer.
      return wrapped(method, hop.address, "connection closed before the answer's headers ended");
    }
    if (answer.gzip && !answer.gzip->complete()) {
      return ExchangeError{"gzip-compressed body ended before its end of stream"};
    }
    if (!answer.followable) {
      if (answer.status >= 200 && answer.status <= 299) return std::move(answer.body);
      return ExchangeError{"API Error (" + std::to_string(answer.status) + "): " + answer.body};
    }
    std::variant<Hop, ExchangeError> next = nextHop(hop, answer, requests, method, firstHost);
    if (auto* failure = std::get_if<ExchangeError>(&next)) return std::move(*failure);
    hop = std::get<Hop>(std::move(next));
  }
}
