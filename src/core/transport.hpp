// The one place where the program talks to the service: libcurl carries out
// one authenticated HTTPS exchange as the request policy decides it, within
// the run's time limit. Each exchange keeps its state in an object of its
// own, set up apart from the blocking transfer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/client_settings.hpp"
#include "core/exchange_runner.hpp"
#include "core/expected.hpp"
#include "core/json_writer.hpp"

// libcurl's process-wide start-up: once, from the program's entry point,
// before any client is made and while the process has one thread. A failure
// says why no client can be made.
[[nodiscard]] Expected<void> startTransport();

// The run's HTTP client: one libcurl handle, so hops to the same host can
// reuse their connection, and the run's overall time limit.
class HttpClient {
 public:
  // A client with its handle set up for the run, or why libcurl gave none.
  [[nodiscard]] static Expected<HttpClient> create(ClientSettings settings);

  void* handle() const { return handle_.get(); }
  const ClientSettings& settings() const { return settings_; }

 private:
  struct HandleCleanup {
    void operator()(void* handle) const noexcept;
  };
  using Handle = std::unique_ptr<void, HandleCleanup>;  // CURL, kept out of this header

  HttpClient(Handle handle, ClientSettings settings)
      : handle_(std::move(handle)), settings_(std::move(settings)) {}

  Handle handle_;
  ClientSettings settings_;
};

// Sends one request: "Authorization: Bearer <apiKey>" and a JSON content type
// on every request; the payload, when present, as a JSON object body.
// Gives the body of a 2xx answer (decompressed, possibly empty), or a failure
// whose message can be printed as it is: the exchange's own, or the API
// error that another status stands for.
[[nodiscard]] Expected<std::string> doRequest(HttpClient& client, const std::string& apiKey,
                                              const std::string& method, const std::string& url,
                                              const std::optional<Payload>& payload);
// The same with the client the run may have failed to make: then the
// exchange fails as one that could not start, once its address is checked.
[[nodiscard]] Expected<std::string> doRequest(Expected<HttpClient>& client,
                                              const std::string& apiKey, const std::string& method,
                                              const std::string& url,
                                              const std::optional<Payload>& payload);

// The failure of an exchange that could not start for `cause` (no client),
// worded as every exchange words it: an address that does not parse first.
[[nodiscard]] std::string unstartedFailure(const std::string& method, const std::string& url,
                                           std::string_view cause);

// Many exchanges at once on one libcurl multi handle: over HTTP/2 they share
// one connection (and one TLS handshake), otherwise they spread over at most
// `connections` HTTP/1.1 connections, each kept open for the next. Each
// exchange follows the same policy and time limit as doRequest's.
class ParallelClient : public ExchangeRunner {
 public:
  // A client with its multi handle set up, or why libcurl gave none.
  [[nodiscard]] static Expected<ParallelClient> create(ClientSettings settings, long connections);
  ~ParallelClient() override;
  ParallelClient(ParallelClient&&) noexcept;
  ParallelClient& operator=(ParallelClient&&) noexcept;

  // Starts an exchange; its result comes back from wait() under `tag`.
  void start(uint64_t tag, const std::string& apiKey, const std::string& method,
             const std::string& url, std::optional<std::string> body) override;
  // Exchanges started and not yet returned by wait().
  size_t inFlight() const override;

  // Moves the transfers on, waiting at most `timeout` for one of them to
  // need it (or simply that long, with none in flight), and returns the
  // exchanges that ended.
  std::vector<Finished> wait(std::chrono::milliseconds timeout) override;

 private:
  struct State;
  explicit ParallelClient(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};
