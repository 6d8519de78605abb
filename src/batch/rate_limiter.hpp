// Spacing requests to at most R a second. Pure: the caller gives the time.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "core/clock.hpp"

// Requests go on a grid 1/R apart: each one moves the time the next is due
// on by 1/R from when this one was due, not from when it went, so that a
// caller that wakes a little late loses nothing and the long-run rate is R.
// A caller later than kCatchUp (or idle) starts the grid again from now, so
// idle time earns no burst. Whatever the grid allows, no more than R
// requests (at least one) go in any second: the sends of the last second
// are kept to check it.
class RateLimiter {
 public:
  // How late a send may be and still keep its place on the grid.
  static constexpr std::chrono::milliseconds kCatchUp{20};

  // A rate that is not a positive number limits nothing; one below one
  // request a day is taken as one a day.
  explicit RateLimiter(double perSecond);

  // How long from `now` until the next request may go; zero when it may go.
  std::chrono::nanoseconds waitAt(SteadyClock::time_point now) const;
  // Counts a request sent at `now`.
  void take(SteadyClock::time_point now);

 private:
  std::chrono::nanoseconds interval_{0};
  size_t mostInASecond_ = 0;
  std::optional<SteadyClock::time_point> due_;
  std::deque<SteadyClock::time_point> lastSecond_;  // oldest first, at most mostInASecond_
};
