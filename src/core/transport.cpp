// What both clients share: libcurl's start-up, and the wording of an
// exchange that could not start. The single client is in
// transport_single.cpp, the multi client in transport_multi.cpp; the
// exchange, the handle set-up and the callbacks they run on in
// transport_exchange, transport_handle and transport_callbacks.
#include "core/transport.hpp"

#include <curl/curl.h>

#include "core/environment.hpp"
#include "core/transport_exchange.hpp"
#include "core/transport_handle.hpp"

using transport_detail::Exchange;
using transport_detail::kNotInitialised;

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

std::string unstartedFailure(const std::string& method, const std::string& url,
                             std::string_view cause) {
  // Worded as an exchange whose handle libcurl did not give: its address
  // checked first, then the cause.
  Exchange exchange(ClientSettings{}, "", method, url, std::nullopt);
  if (Expected<void> parsed = exchange.checkAddress(); !parsed) return parsed.failure().message;
  return exchange.notStarted(cause).message;
}
