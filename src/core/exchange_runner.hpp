// Exchanges in flight, as a caller that keeps many of them going sees them:
// start one under a tag, count those not yet returned, and wait for the next
// ones to end. The program carries them out with libcurl (ParallelClient);
// the batch scheduler's tests answer them from a script, on a fake clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"

// An exchange's final answer, whatever its status.
struct Reply {
  long status = 0;
  std::string body;                       // decompressed, possibly empty
  std::optional<std::string> retryAfter;  // the first Retry-After header's value
};

class ExchangeRunner {
 public:
  virtual ~ExchangeRunner() = default;

  // Starts an exchange; its result comes back from wait() under `tag`.
  virtual void start(uint64_t tag, const std::string& apiKey, const std::string& method,
                     const std::string& url, std::optional<std::string> body) = 0;
  // Exchanges started and not yet returned by wait().
  virtual size_t inFlight() const = 0;

  struct Finished {
    uint64_t tag;
    Expected<Reply> result;  // or the failure of the exchange before an answer
  };
  // Moves the exchanges on, waiting at most `timeout` for one of them to
  // need it (or simply that long, with none in flight), and returns those
  // that ended. The only place a caller waits: time passes here.
  virtual std::vector<Finished> wait(std::chrono::milliseconds timeout) = 0;

 protected:
  ExchangeRunner() = default;
  ExchangeRunner(const ExchangeRunner&) = default;
  ExchangeRunner& operator=(const ExchangeRunner&) = default;
};
