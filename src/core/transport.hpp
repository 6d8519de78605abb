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
#include <vector>

#include "core/client_settings.hpp"
#include "core/exchange_runner.hpp"
#include "core/expected.hpp"
#include "core/json_writer.hpp"

// The run's HTTP client: one libcurl handle, so hops to the same host can
// reuse their connection, and the run's overall time limit.
class HttpClient {
 public:
  explicit HttpClient(ClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void* handle() const { return handle_; }
  const ClientSettings& settings() const { return settings_; }

 private:
  void* handle_;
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

// Many exchanges at once on one libcurl multi handle: over HTTP/2 they share
// one connection (and one TLS handshake), otherwise they spread over at most
// `connections` HTTP/1.1 connections, each kept open for the next. Each
// exchange follows the same policy and time limit as doRequest's.
class ParallelClient : public ExchangeRunner {
 public:
  ParallelClient(ClientSettings settings, long connections);
  ~ParallelClient() override;
  ParallelClient(const ParallelClient&) = delete;
  ParallelClient& operator=(const ParallelClient&) = delete;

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
  std::unique_ptr<State> state_;
};
