#include "batch/rate_limiter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr std::chrono::nanoseconds kLongestInterval = std::chrono::hours(24);

}  // namespace

RateLimiter::RateLimiter(double perSecond, unsigned burst) {
  if (!(perSecond > 0)) return;  // also NaN
  const double nanoseconds = std::ceil(1e9 / perSecond);
  interval_ =
      nanoseconds >= static_cast<double>(kLongestInterval.count())
          ? kLongestInterval
          : std::chrono::nanoseconds(std::max<int64_t>(1, static_cast<int64_t>(nanoseconds)));
  allowance_ = interval_ * (std::max(burst, 1u) - 1);
}

std::chrono::nanoseconds RateLimiter::waitAt(SteadyClock::time_point now) const {
  if (!due_) return std::chrono::nanoseconds(0);
  const SteadyClock::time_point allowedAt = *due_ - allowance_;
  return allowedAt > now ? std::chrono::duration_cast<std::chrono::nanoseconds>(allowedAt - now)
                         : std::chrono::nanoseconds(0);
}

void RateLimiter::take(SteadyClock::time_point now) {
  if (interval_.count() == 0) return;
  due_ = std::max(due_.value_or(now), now) + interval_;
}
