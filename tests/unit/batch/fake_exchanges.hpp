// Exchanges answered from a script on a fake clock, for the batch's
// scheduler and command cases: nothing sleeps, wait() moves the clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "batch/scheduler.hpp"
#include "core/exchange_runner.hpp"

namespace batch_fakes {

using std::chrono::milliseconds;

// Where the fake clock starts.
inline const SteadyClock::time_point kStart = SteadyClock::time_point{} + std::chrono::hours(1);

// One scripted answer, and how long after its start it arrives.
struct Answer {
  Expected<Reply> result;
  milliseconds latency{10};
};

inline Answer answered(const std::string& name, milliseconds latency = milliseconds(10)) {
  return {Reply{200, R"({"gender":"for )" + name + R"(","probability":0.5})", std::nullopt},
          latency};
}

inline Answer status(long code, std::string body,
                     std::optional<std::string> retryAfter = std::nullopt,
                     milliseconds latency = milliseconds(10)) {
  return {Reply{code, std::move(body), std::move(retryAfter)}, latency};
}

// The first name a gender request asks (the tests' names need no escaping).
inline std::string firstName(const std::string& body) {
  const std::string marker = R"("first_name":")";
  const size_t from = body.find(marker);
  if (from == std::string::npos) return {};
  const size_t begin = from + marker.size();
  return body.substr(begin, body.find('"', begin) - begin);
}

struct Started {
  std::string name;
  SteadyClock::time_point at;
  std::string apiKey, method, url, body;
};

// Exchanges answered from a script on a fake clock: each answer arrives its
// latency after its start, and wait() jumps the clock to the next arrival
// (or by the whole timeout, and then `wakesLate` more, as a busy machine
// would) instead of sleeping.
class FakeExchanges : public ExchangeRunner {
 public:
  // What attempt `attempt` (from 1) of the request asking `name` gets.
  using Script = std::function<Answer(const std::string& name, int attempt)>;

  explicit FakeExchanges(Script script) : script_(std::move(script)) {}

  void start(uint64_t tag, const std::string& apiKey, const std::string& method,
             const std::string& url, std::optional<std::string> body) override {
    Started started{firstName(body.value_or("")), now, apiKey, method, url, body.value_or("")};
    Answer answer = script_(started.name, ++attempts_[started.name]);
    pending_.push_back({now + answer.latency, tag, std::move(answer.result)});
    starts.push_back(std::move(started));
  }

  size_t inFlight() const override { return pending_.size(); }

  std::vector<Finished> wait(milliseconds timeout) override {
    // A scheduler that never ends would hang the test: end it instead.
    if (++waits_ > kMostWaits) {
      if (!runaway) ADD_FAILURE() << "the run does not end";
      runaway = true;
      return arrivedBy(SteadyClock::time_point::max());
    }
    if (pending_.empty() && timeout > milliseconds(0)) ++idleWaits_;
    SteadyClock::time_point until = now + std::max(timeout, milliseconds(0)) + wakesLate;
    for (const Pending& pending : pending_) until = std::min(until, pending.due);
    now = std::max(now, until);
    return arrivedBy(now);
  }

  SteadyClock::time_point now = kStart;
  std::vector<Started> starts;
  bool runaway = false;
  std::chrono::nanoseconds wakesLate{0};
  int waits() const { return waits_; }
  // Waits that could only sleep: nothing was in flight, the timeout positive.
  int idleWaits() const { return idleWaits_; }

  std::vector<std::string> startedNames() const {
    std::vector<std::string> names;
    for (const Started& started : starts) names.push_back(started.name);
    return names;
  }
  std::vector<milliseconds> startTimes(const std::string& name) const {
    std::vector<milliseconds> times;
    for (const Started& started : starts) {
      if (started.name == name) {
        times.push_back(std::chrono::duration_cast<milliseconds>(started.at - kStart));
      }
    }
    return times;
  }

 private:
  static constexpr int kMostWaits = 100000;
  struct Pending {
    SteadyClock::time_point due;
    uint64_t tag;
    Expected<Reply> result;
  };

  // Those due by `when`, in the order they arrive (ties: as started).
  std::vector<Finished> arrivedBy(SteadyClock::time_point when) {
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Pending& a, const Pending& b) { return a.due < b.due; });
    std::vector<Finished> finished;
    auto firstLater = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const Pending& pending) { return pending.due > when; });
    for (auto it = pending_.begin(); it != firstLater; ++it) {
      finished.push_back({it->tag, std::move(it->result)});
    }
    pending_.erase(pending_.begin(), firstLater);
    return finished;
  }

  Script script_;
  std::map<std::string, int> attempts_;
  std::vector<Pending> pending_;
  int waits_ = 0;
  int idleWaits_ = 0;
};

}  // namespace batch_fakes
