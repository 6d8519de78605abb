// The single client: one handle that carries one exchange at a time, each
// transfer run to its end by curl_easy_perform.
#include "core/transport.hpp"

#include <curl/curl.h>

#include <utility>

#include "core/json_writer.hpp"
#include "core/service.hpp"
#include "core/transport_exchange.hpp"
#include "core/transport_handle.hpp"

using transport_detail::applyRunSettings;
using transport_detail::Exchange;
using transport_detail::kNotInitialised;

void HttpClient::HandleCleanup::operator()(void* handle) const noexcept {
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

Expected<HttpClient> HttpClient::create(ClientSettings settings) {
  Handle handle(curl_easy_init());
  if (!handle) return Failure{std::string(kNotInitialised)};
  // Settings are applied while this function still owns them, since the return below moves them
  // into the client. If libcurl refuses one, the new handle is freed on the way out.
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
  // Without a payload the body stays nullopt, and applyMethod then sets the hop up as a request
  // without one, whatever the method.
  if (payload) body = writeJsonObject(*payload);
  // Lives on the stack for the whole chain of hops: on every return its destructor withdraws the
  // buffers and headers it lent the handle, which the client keeps for the next request.
  Exchange exchange(client.settings(), apiKey, method, url, std::move(body));
  if (Expected<void> begun = exchange.begin(curl); !begun) return std::move(begun).failure();
  if (Expected<void> prepared = exchange.prepare(curl); !prepared) {
    return std::move(prepared).failure();
  }
  for (;;) {
    // The transfer runs before finish() is entered, which takes its code. A nullopt means the
    // handle is already set up for a redirect's next hop, so the loop just performs again: two
    // redirects make three passes.
    if (std::optional<Expected<Reply>> result = exchange.finish(curl, curl_easy_perform(curl))) {
      if (!*result) return std::move(*result).failure();
      return successBody((*result)->status, std::move((*result)->body));
    }
  }
}

Expected<std::string> doRequest(Expected<HttpClient>& client, const std::string& apiKey,
                                const std::string& method, const std::string& url,
                                const std::optional<Payload>& payload) {
  // A client that could not be created fails here, once per request, with its stored message
  // worded for this method and address.
  if (client) return doRequest(*client, apiKey, method, url, payload);
  return Failure{unstartedFailure(method, url, client.failure().message)};
}
