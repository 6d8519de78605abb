#include "batch/rate_limiter.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const SteadyClock::time_point kStart = SteadyClock::time_point(1h);

// Sends `count` requests as early as the limiter allows and returns when
// each went, measured from the start.
std::vector<nanoseconds> sendTimes(RateLimiter& limiter, int count, nanoseconds from = 0ns) {
  std::vector<nanoseconds> times;
  SteadyClock::time_point now = kStart + from;
  for (int k = 0; k < count; ++k) {
    now += limiter.waitAt(now);
    EXPECT_EQ(limiter.waitAt(now), 0ns);
    limiter.take(now);
    times.push_back(now - kStart);
  }
  return times;
}

TEST(RateLimiter, SpacesRequestsEvenly) {
  RateLimiter four(4);
  EXPECT_EQ(sendTimes(four, 4), (std::vector<nanoseconds>{0ms, 250ms, 500ms, 750ms}));

  RateLimiter third(1.0 / 3);
  EXPECT_EQ(sendTimes(third, 3), (std::vector<nanoseconds>{0s, 3s, 6s}));

  // 3 a second is 333333334 ns apart: rounded up, never faster than asked.
  RateLimiter three(3);
  EXPECT_EQ(sendTimes(three, 2)[1], 333333334ns);
}

TEST(RateLimiter, IdleTimeEarnsNoBurstBeyondItsAllowance) {
  RateLimiter limiter(2);
  limiter.take(kStart);
  // Long after, one request goes at once, the next half a second later.
  EXPECT_EQ(sendTimes(limiter, 2, 10s), (std::vector<nanoseconds>{10s, 10500ms}));

  RateLimiter bursty(2, 3);
  EXPECT_EQ(sendTimes(bursty, 5), (std::vector<nanoseconds>{0s, 0s, 0s, 500ms, 1s}));
  EXPECT_EQ(bursty.waitAt(kStart + 1s), 500ms);
}

TEST(RateLimiter, OddRatesLimitNothingOrOnceADay) {
  for (const double rate : {0.0, -1.0, std::nan("")}) {
    RateLimiter none(rate);
    EXPECT_EQ(sendTimes(none, 3), (std::vector<nanoseconds>{0s, 0s, 0s})) << rate;
  }
  RateLimiter tiny(1e-30);
  EXPECT_EQ(sendTimes(tiny, 2)[1], 24h);
  RateLimiter huge(std::numeric_limits<double>::infinity());
  EXPECT_EQ(sendTimes(huge, 3), (std::vector<nanoseconds>{0ns, 1ns, 2ns}));
}

}  // namespace
