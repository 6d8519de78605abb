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

// An exchange's final answer, whatever its status.
struct Reply {
  long status = 0;
  std::string body;                       // decompressed, possibly empty
  std::optional<std::string> retryAfter;  // the first Retry-After header's value
};

// Many exchanges at once on one libcurl multi handle: over HTTP/2 they share
// one connection (and one TLS handshake), otherwise they spread over at most
// `connections` HTTP/1.1 connections, each kept open for the next. Each
// exchange follows the same policy and time limit as doRequest's.
class ParallelClient {
 public:
  ParallelClient(ClientSettings settings, long connections);
  ~ParallelClient();
  ParallelClient(const ParallelClient&) = delete;
  ParallelClient& operator=(const ParallelClient&) = delete;

  // Starts an exchange; its result comes back from wait() under `tag`.
  void start(uint64_t tag, const std::string& apiKey, const std::string& method,
             const std::string& url, std::optional<std::string> body);
  // Exchanges started and not yet returned by wait().
  size_t inFlight() const;

  struct Finished {
    uint64_t tag;
    Expected<Reply> result;  // or the failure of the exchange before an answer
  };
  // Moves the transfers on, waiting at most `timeout` for one of them to
  // need it (or simply that long, with none in flight), and returns the
  // exchanges that ended.
  std::vector<Finished> wait(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
