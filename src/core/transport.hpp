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
#include <variant>
#include <vector>

#include "core/client_settings.hpp"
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

struct ExchangeError {
  std::string text;
};

// Exactly one of the body of a 2xx answer (decompressed, possibly empty) or
// an error whose text can be printed as it is.
using ExchangeResult = std::variant<std::string, ExchangeError>;

// Sends one request: "Authorization: Bearer <apiKey>" and a JSON content type
// on every request; the payload, when present, as a JSON object body.
ExchangeResult doRequest(HttpClient& client, const std::string& apiKey, const std::string& method,
                         const std::string& url, const std::optional<Payload>& payload);
// The same with the client the run may have failed to make: then the
// exchange fails as one that could not start, once its address is checked.
[[nodiscard]] ExchangeResult doRequest(Expected<HttpClient>& client, const std::string& apiKey,
                                       const std::string& method, const std::string& url,
                                       const std::optional<Payload>& payload);

// The failure of an exchange that could not start for `cause` (no client),
// worded as every exchange words it: an address that does not parse first.
[[nodiscard]] std::string unstartedFailure(const std::string& method, const std::string& url,
                                           std::string_view cause);

// An exchange's final answer, whatever its status.
struct Reply {
  long status = 0;
  std::string body;                       // decompressed, possibly empty
  std::optional<std::string> retryAfter;  // the first Retry-After header's value
};

using ReplyResult = std::variant<Reply, ExchangeError>;

// Many exchanges at once on one libcurl multi handle: over HTTP/2 they share
// one connection (and one TLS handshake), otherwise they spread over at most
// `connections` HTTP/1.1 connections, each kept open for the next. Each
// exchange follows the same policy and time limit as doRequest's.
class ParallelClient {
 public:
  // A client with its multi handle set up, or why libcurl gave none.
  [[nodiscard]] static Expected<ParallelClient> create(ClientSettings settings, long connections);
  ~ParallelClient();
  ParallelClient(ParallelClient&&) noexcept;
  ParallelClient& operator=(ParallelClient&&) noexcept;

  // Starts an exchange; its result comes back from wait() under `tag`.
  void start(uint64_t tag, const std::string& apiKey, const std::string& method,
             const std::string& url, std::optional<std::string> body);
  // Exchanges started and not yet returned by wait().
  size_t inFlight() const;

  struct Finished {
    uint64_t tag;
    ReplyResult result;
  };
  // Moves the transfers on, waiting at most `timeout` for one of them to
  // need it (or simply that long, with none in flight), and returns the
  // exchanges that ended.
  std::vector<Finished> wait(std::chrono::milliseconds timeout);

 private:
  struct State;
  explicit ParallelClient(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};
