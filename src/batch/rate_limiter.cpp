/*
 * Answers when the next request may go from two limits kept side by side: the due time on an even
 * grid and the send times of the last second. waitAt() only reads them and take() moves both on,
 * so take() has to follow each request sent, with times that do not run backwards.
 */
#include "batch/rate_limiter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr std::chrono::nanoseconds kLongestInterval = std::chrono::hours(24);
constexpr std::chrono::seconds kSecond{1};
// Past this, the count of the last second is bounded by what can be sent.
constexpr double kLargestCount = 1e9;

}  // namespace

RateLimiter::RateLimiter(double perSecond) {
  if (!(perSecond > 0)) return;  // also NaN
  const double nanoseconds = std::ceil(1e9 / perSecond);
  interval_ =
      nanoseconds >= static_cast<double>(kLongestInterval.count())
          ? kLongestInterval
          : std::chrono::nanoseconds(std::max<int64_t>(1, static_cast<int64_t>(nanoseconds)));
  // At 2.5 a second the grid step is 400 ms and this count is 2.
  mostInASecond_ = static_cast<size_t>(std::clamp(std::floor(perSecond), 1.0, kLargestCount));
}

std::chrono::nanoseconds RateLimiter::waitAt(SteadyClock::time_point now) const {
  SteadyClock::time_point allowedAt = now;
  if (due_) allowedAt = std::max(allowedAt, *due_);
  if (mostInASecond_ > 0 && lastSecond_.size() >= mostInASecond_) {
    allowedAt = std::max(allowedAt, lastSecond_.front() + kSecond);
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(allowedAt - now);
}

void RateLimiter::take(SteadyClock::time_point now) {
  if (interval_.count() == 0) return;
  // On a 100 ms grid, a send 15 ms late leaves the next one due in 85 ms.
  due_ = (!due_ || now > *due_ + kCatchUp) ? now + interval_ : *due_ + interval_;
  lastSecond_.push_back(now);
  // Stops at the latest at the entry just added, so front() always has an element.
  while (lastSecond_.size() > mostInASecond_ || lastSecond_.front() + kSecond <= now) {
    lastSecond_.pop_front();
  }
}
