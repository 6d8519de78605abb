// One exchange: its chain of hops and what the current hop's answer
// delivered. Setting a handle up for a hop and taking in the finished
// transfer are separate steps around the transfer itself, so that a caller
// driving many handles at once can run many exchanges side by side. Seen by
// the transport's own files only.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/client_settings.hpp"
#include "core/clock.hpp"
#include "core/exchange_runner.hpp"
#include "core/expected.hpp"
#include "core/proxy_address.hpp"
#include "core/request_policy.hpp"
#include "core/transport_callbacks.hpp"
#include "core/transport_handle.hpp"

namespace transport_detail {

class Exchange {
 public:
  Exchange(const ClientSettings& settings, const std::string& apiKey, const std::string& method,
           const std::string& url, std::optional<std::string> body);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Checks the address and the handle, which carries the run's settings
  // already; a failure ends the exchange before any request.
  [[nodiscard]] Expected<void> begin(CURL* curl);

  // The first check of begin(): whether the address parses.
  [[nodiscard]] Expected<void> checkAddress();

  // The failure of an exchange that could not start, for `cause`.
  Failure notStarted(std::string_view cause) const;

  // Sets the handle up for the current hop, or gives the failure that ends
  // the exchange before it is sent.
  [[nodiscard]] Expected<void> prepare(CURL* curl);

  // Takes in the hop's finished transfer: the exchange's final answer or
  // failure, or nullopt when the handle is set up for the next hop.
  [[nodiscard]] std::optional<Expected<Reply>> finish(CURL* curl, CURLcode code);

 private:
  // Resolves the Location with the URL parser and lets the policy decide.
  [[nodiscard]] Expected<void> followRedirect();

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

}  // namespace transport_detail
