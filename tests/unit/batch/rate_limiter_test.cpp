#include "batch/rate_limiter.hpp"

#include <algorithm>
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
}

// A caller that sleeps whole milliseconds, rounded up, and wakes `late`
// after that, sending whenever the limiter allows, for ten seconds.
std::vector<nanoseconds> sendTimesWaking(RateLimiter& limiter, nanoseconds late) {
  std::vector<nanoseconds> times;
  SteadyClock::time_point now = kStart;
  while (now - kStart < 10s) {
    const nanoseconds wait = limiter.waitAt(now);
    if (wait > 0ns) {
      now += ceil<milliseconds>(wait) + late;
      continue;
    }
    limiter.take(now);
    times.push_back(now - kStart);
  }
  return times;
}

// The most sends in any window of one second.
size_t mostInAnySecond(const std::vector<nanoseconds>& times) {
  size_t most = 0;
  size_t first = 0;
  for (size_t last = 0; last < times.size(); ++last) {
    while (times[last] - times[first] >= 1s) ++first;
    most = std::max(most, last - first + 1);
  }
  return most;
}

TEST(RateLimiter, LateWakeUpsKeepTheRateAndNeverExceedIt) {
  struct Case {
    double rate;
    nanoseconds late;
  };
  const Case cases[] = {
      {1, 0ns},       {3, 300us},   {100, 0ns},    {100, 900us}, {100, 7ms},
      {500, 0ns},     {500, 300us}, {500, 1500us}, {1000, 0ns},  {1000, 300us},
      {1000, 1100us}, {1000, 5ms},  {1000, 15ms},  {2.5, 1ms},   {999.5, 700us},
  };
  for (const Case& c : cases) {
    RateLimiter limiter(c.rate);
    const std::vector<nanoseconds> times = sendTimesWaking(limiter, c.late);
    const auto ceiling = static_cast<size_t>(std::max(1.0, std::floor(c.rate)));
    EXPECT_LE(mostInAnySecond(times), ceiling) << c.rate << " " << c.late.count();
    EXPECT_GE(double(times.size()), 0.95 * 10 * double(ceiling)) << c.rate << " " << c.late.count();
  }
}

TEST(RateLimiter, ALateSendKeepsItsPlaceOnTheGrid) {
  RateLimiter limiter(10);
  limiter.take(kStart);
  // Due at 100 ms, sent at 105: the next is still due at 200 ms.
  limiter.take(kStart + 105ms);
  EXPECT_EQ(limiter.waitAt(kStart + 105ms), 95ms);
  // Later than the catch-up allows: the grid starts again from the send.
  limiter.take(kStart + 250ms);
  EXPECT_EQ(limiter.waitAt(kStart + 250ms), 100ms);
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
