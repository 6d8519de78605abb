// The one place where the program talks to the service: libcurl carries out
// one authenticated HTTPS exchange as the request policy decides it, within
// the run's time limit. Each exchange keeps its state in an object of its
// own, set up apart from the blocking transfer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "json_writer.hpp"
#include "settings.hpp"

// What the client is told once: the overall time limit of an exchange and
// the proxy and trust store that settings read.
struct ClientSettings {
  std::chrono::milliseconds timeLimit;
  ProxySettings proxy;
  TrustStore trust;
};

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
