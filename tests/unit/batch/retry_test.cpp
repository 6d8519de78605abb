/*
 * Pins down how a Retry-After value becomes a wait, and how a status, that wait and the attempts
 * already made become a decision to keep, retry, fail the row or stop the batch. Both functions
 * take the current time as an argument, and the decision also takes its random share, so expected
 * delays are exact numbers without sleeping. The first tests call parseRetryAfter directly; the
 * later ones reach it through decideAfterAnswer, where an unreadable header falls back to backoff.
 */
#include "batch/retry.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using namespace std::literals;

// Sun, 06 Nov 1994 08:49:37 GMT
const WallClock::time_point kNow = WallClock::time_point(seconds(784111777));

// `now` defaults to kNow, so a case names it only when the fraction of a second matters.
struct RetryAfterCase {
  std::string_view value;
  std::optional<milliseconds> wait;
  WallClock::time_point now = kNow;
};

TEST(RetryAfter, ReadsDelaySecondsAndTheThreeDateForms) {
  // A number is a wait in seconds; a date is its distance from now, so 08:50:07 less 08:49:37
  // gives 30 s. Results stay between 0 and 365 days, and a number too long for an integer type
  // takes the upper bound instead of counting as malformed. In the last case one microsecond is
  // left, which becomes 1 ms: rounding down would retry too early.
  const std::vector<RetryAfterCase> cases = {
      {"0", 0ms},
      {"120", 120s},
      {" \t7 ", 7s},
      {"007", 7s},
      {"99999999999999999999999999", hours(24 * 365)},
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30s},
      {"Sunday, 06-Nov-94 08:50:07 GMT", 30s},
      {"Sun Nov  6 08:50:07 1994", 30s},
      {"Sun Nov 16 08:49:37 1994", hours(240)},
      {"Mon, 07 Nov 1994 08:49:37 GMT", hours(24)},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0ms},              // long past: no wait
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0ms},              // now
      {"Wed, 06 Nov 2024 08:49:37 GMT", hours(24 * 365)},  // saturates
      {"Fri, 31 Dec 9999 23:59:59 GMT", hours(24 * 365)},  // beyond the clock's own range
      // A leap second is the next day's first (1995-01-01 is 788918400).
      {"Sat, 31 Dec 1994 23:59:60 GMT", seconds(788918400 - 784111777)},
      // The weekday is not checked against the date.
      {"Fri, 06 Nov 1994 08:49:38 GMT", 1s},
      // Sub-second parts of now round the wait up.
      {"Sun, 06 Nov 1994 08:49:38 GMT", 1ms, kNow + microseconds(999999)},
  };
  for (const RetryAfterCase& c : cases) {
    EXPECT_EQ(parseRetryAfter(c.value, c.now), c.wait) << c.value;
  }
}

TEST(RetryAfter, TwoDigitYearsMoreThanFiftyYearsAheadAreInThePast) {
  // Now is in 2026: 76 is 2076 (50 years ahead), 77 is 1977.
  const WallClock::time_point now = sys_days(2026y / January / 1);
  EXPECT_EQ(parseRetryAfter("Thursday, 01-Jan-26 00:00:10 GMT", now), 10s);
  // Read as 2076 the date lies far beyond the 365-day bound, so the bound comes back. Read as 1976
  // it would give 0 ms, as the next line does for 77.
  EXPECT_EQ(parseRetryAfter("Wednesday, 01-Jan-76 00:00:00 GMT", now), hours(24 * 365));
  EXPECT_EQ(parseRetryAfter("Saturday, 01-Jan-77 00:00:00 GMT", now), 0ms);
}

// Absent is not the same as zero: nullopt leads to backoff, while 0 ms would mean an immediate
// retry.
TEST(RetryAfter, MalformedValuesCountAsAbsent) {
  // The last value needs its sv suffix. Without it the view would end at the NUL and hold a valid
  // date.
  const std::string_view cases[] = {
      "",
      "  ",
      "-1",
      "+5",
      "1.5",
      "5 s",
      "5,6",
      "sun, 06 Nov 1994 08:49:37 GMT",  // names are case-sensitive
      "Sun, 6 Nov 1994 08:49:37 GMT",   // two-digit day
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 GMT x",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun, 31 Nov 1994 08:49:37 GMT",  // no such day
      "Sun, 29 Feb 1995 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:61 GMT",
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",  // RFC 850 takes the long day name
      "Sun Nov 6 08:49:37 1994",      // asctime pads the day with a blank
      "Sun Nov  6 08:49:37 1994 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMT\0"sv,
  };
  for (const std::string_view value : cases) {
    EXPECT_EQ(parseRetryAfter(value, kNow), std::nullopt) << value;
  }
}

// `attemptsMade` includes the attempt just answered, so it starts at 1. `retryAfter` is nullopt
// when the answer had no such header, and `random01` is the share drawn for backoff.
struct DecisionCase {
  std::string_view name;
  int status;
  std::optional<std::string_view> retryAfter;
  int attemptsMade;
  double random01;
  RetryDecision decision;
};

// The order of the rules shows where two could apply. 401 and 403 stop the batch whatever
// Retry-After says. A wait above 60 s stops it even at the fifth attempt, where a shorter one
// merely fails the row. Only 429 and 503 are retried here; a 500 fails its row despite a
// Retry-After.
TEST(RetryDecision, DecidesEachStatus) {
  const std::string_view body = "{\"message\":\"slow down\"}";
  // Backoff starts from 1 s and doubles per attempt; half is fixed and the random share applies to
  // the other half. Attempt 4 has 8 s, so 0.5 gives 4000 + 2000 = 6000 ms. Attempt 1 with 0.999999
  // gives 999 ms, as the fraction is dropped. A Retry-After within the cap is used exactly,
  // without a random part.
  const std::vector<DecisionCase> cases = {
      {"2xx is kept", 200, std::nullopt, 1, 0, {RetryVerdict::Keep, 0ms, ""}},
      {"299 is kept", 299, "5", 3, 0, {RetryVerdict::Keep, 0ms, ""}},
      {"429 after Retry-After", 429, "3", 1, 0.9, {RetryVerdict::Retry, 3s, ""}},
      {"503 after an HTTP-date",
       503,
       "Sun, 06 Nov 1994 08:49:47 GMT",
       2,
       0,
       {RetryVerdict::Retry, 10s, ""}},
      {"Retry-After of the cap itself", 429, "60", 1, 0, {RetryVerdict::Retry, 60s, ""}},
      {"Retry-After beyond the cap stops the batch",
       429,
       "61",
       1,
       0,
       {RetryVerdict::StopBatch, 61s,
        "Error: the service asks to wait 61 seconds before the next request; the run stops "
        "(resume it later with -resume): API Error (429): {\"message\":\"slow down\"}"}},
      {"a date an hour on stops the batch, even at the last attempt",
       503,
       "Sun, 06 Nov 1994 09:49:37 GMT",
       5,
       0,
       {RetryVerdict::StopBatch, 3600s,
        "Error: the service asks to wait 3600 seconds before the next request; the run stops "
        "(resume it later with -resume): API Error (503): {\"message\":\"slow down\"}"}},
      {"backoff without Retry-After, least",
       429,
       std::nullopt,
       1,
       0,
       {RetryVerdict::Retry, 500ms, ""}},
      {"backoff without Retry-After, most",
       429,
       std::nullopt,
       1,
       0.999999,
       {RetryVerdict::Retry, 999ms, ""}},
      {"backoff doubles", 503, std::nullopt, 4, 0.5, {RetryVerdict::Retry, 6000ms, ""}},
      {"malformed Retry-After backs off", 503, "soon", 2, 0, {RetryVerdict::Retry, 1s, ""}},
      {"the fifth attempt is the last",
       429,
       "1",
       5,
       0,
       {RetryVerdict::FailRow, 0ms, "API Error (429): {\"message\":\"slow down\"}"}},
      {"401 stops the batch",
       401,
       std::nullopt,
       1,
       0,
       {RetryVerdict::StopBatch, 0ms, "API Error (401): {\"message\":\"slow down\"}"}},
      {"403 stops the batch even with Retry-After",
       403,
       "1",
       1,
       0,
       {RetryVerdict::StopBatch, 0ms, "API Error (403): {\"message\":\"slow down\"}"}},
      {"500 fails the row",
       500,
       "1",
       1,
       0,
       {RetryVerdict::FailRow, 0ms, "API Error (500): {\"message\":\"slow down\"}"}},
      {"404 fails the row",
       404,
       std::nullopt,
       1,
       0,
       {RetryVerdict::FailRow, 0ms, "API Error (404): {\"message\":\"slow down\"}"}},
      {"a 3xx that was not followed fails the row",
       304,
       std::nullopt,
       1,
       0,
       {RetryVerdict::FailRow, 0ms, "API Error (304): {\"message\":\"slow down\"}"}},
  };
  for (const DecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decideAfterAnswer(c.status, body, c.retryAfter, c.attemptsMade, kNow, c.random01),
              c.decision);
  }
}

TEST(RetryDecision, BackoffStaysWithinItsCapAndKeepsTheBodyAsItIs) {
  // Twenty attempts keep 1 to 19 retryable. Doubling from 1000 ms reaches 32 s at attempt 6 and
  // would be 64 s at attempt 7, so from there on the 60 s cap decides.
  const RetryPolicy policy{20, 1000ms, 60000ms};
  for (int attempt = 1; attempt < 20; ++attempt) {
    // The two ends of the random range, 0 and 1, bracket the delays an attempt can get.
    const RetryDecision low = decideAfterAnswer(503, "", std::nullopt, attempt, kNow, 0, policy);
    const RetryDecision high = decideAfterAnswer(503, "", std::nullopt, attempt, kNow, 1, policy);
    EXPECT_EQ(low.verdict, RetryVerdict::Retry);
    EXPECT_GE(low.delay, 500ms);
    EXPECT_LE(high.delay, 60s);
    EXPECT_LE(low.delay, high.delay);
  }
  // Uncapped, attempt 19 would wait 262144 s; with the whole random share it must be exactly the
  // cap.
  EXPECT_EQ(decideAfterAnswer(503, "", std::nullopt, 19, kNow, 1, policy).delay, 60s);
  // 502 is not retried, so its message carries the body. The sv and s suffixes keep the NUL on
  // both sides; plain literals would be cut there and the check would prove nothing about it.
  EXPECT_EQ(decideAfterAnswer(502, "line\nbreak\0"sv, std::nullopt, 1, kNow, 0).message,
            "API Error (502): line\nbreak\0"s);
}

}  // namespace
