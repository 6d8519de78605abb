// Setting a libcurl handle up: the run's settings once per handle (the
// protocol, the time limits, the callbacks, the proxy and the trust), then
// each hop's method and headers and what it lends the handle; and the URL
// parser's handles. Seen by the transport's own files only.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/client_settings.hpp"
#include "core/expected.hpp"
#include "core/request_policy.hpp"
#include "core/transport_callbacks.hpp"

namespace transport_detail {

inline constexpr std::string_view kNotInitialised = "the HTTP client could not be initialised";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// A part of a parsed address, or nullopt when it has none.
[[nodiscard]] std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags = 0);
// The address parsed by libcurl's URL parser, with its code.
[[nodiscard]] Url parseUrl(const std::string& address, CURLUcode& code);
// The host of a parsed address, as a redirect's target is compared by.
std::string hostOf(CURLU* url);

// Sets a new handle up for the run; a setting the user gave that libcurl
// refuses is the failure.
[[nodiscard]] Expected<void> applyRunSettings(CURL* curl, const ClientSettings& settings);

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

HeaderList headersFor(const Hop& hop, std::string_view authorization);
void applyMethod(CURL* curl, const Hop& hop, const std::optional<std::string>& body);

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

}  // namespace transport_detail
