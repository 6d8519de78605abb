// Spacing requests to at most R a second. Pure: the caller gives the time.
#pragma once

#include <chrono>
#include <optional>

using SteadyClock = std::chrono::steady_clock;

// A token bucket kept as the time the next request is due (the generic cell
// rate algorithm): each request moves that time on by 1/R, and a request may
// go once now has caught up with it, less the allowance for `burst` requests
// sent back to back. With the default burst of 1, requests are evenly spaced,
// which also keeps within limits counted over any window of a second.
class RateLimiter {
 public:
  // A rate that is not a positive number limits nothing; one below one
  // request a day is taken as one a day.
  explicit RateLimiter(double perSecond, unsigned burst = 1);

  // How long from `now` until the next request may go; zero when it may go.
  std::chrono::nanoseconds waitAt(SteadyClock::time_point now) const;
  // Counts a request sent at `now`.
  void take(SteadyClock::time_point now);

 private:
  std::chrono::nanoseconds interval_{0};
  std::chrono::nanoseconds allowance_{0};  // burst - 1 intervals
  std::optional<SteadyClock::time_point> due_;
};
