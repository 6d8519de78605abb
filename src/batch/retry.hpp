// What a batch does after each answer: keep it, try again later, fail the
// row, or stop the whole batch. Pure: the time and the random draw that the
// decisions depend on are given by the caller.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"

// How long a Retry-After header value asks to wait, measured from `now`:
// delta-seconds, or an HTTP-date in any of the three forms a recipient must
// accept (IMF-fixdate, the obsolete RFC 850 form with its two-digit year,
// and the asctime form). A date in the past asks for no wait. Blanks and
// tabs around the value are allowed; anything else malformed gives nullopt,
// as if the header were absent. Very large values saturate at a year.
std::optional<std::chrono::milliseconds> parseRetryAfter(std::string_view value,
                                                         WallClock::time_point now);

struct RetryPolicy {
  int maxAttempts = 5;  // in all, the first included
  std::chrono::milliseconds firstBackoff{1000};
  // No single wait is longer. A Retry-After beyond it stops the batch
  // instead of holding it: that long a wait means a quota to wait out, which
  // a later run with -resume does better than a stalled one, and every
  // further row would meet the same answer.
  std::chrono::milliseconds maxDelay{60000};
};

enum class RetryVerdict {
  Keep,       // a 2xx answer
  Retry,      // ask again after `delay`
  FailRow,    // the row gets `message`; the batch goes on
  StopBatch,  // every further row would fail the same way: `message` ends the run
};

struct RetryDecision {
  RetryVerdict verdict;
  std::chrono::milliseconds delay{0};
  std::string message;

  bool operator==(const RetryDecision&) const = default;
};

// Decides after attempt number `attemptsMade` (from 1) got `status`. 429
// and 503 are tried again: after the Retry-After wait when the header gives
// one, else after an exponential backoff (firstBackoff doubled for each
// earlier attempt, capped at maxDelay) of which a random part is dropped so
// that the rows throttled together do not all come back together:
// `random01`, drawn from [0, 1), picks the wait between half and all of it.
// A Retry-After beyond maxDelay stops the batch, its wait in `delay` and
// named in the message, whatever the attempt. 401 and 403 stop the batch;
// every other status fails the row.
RetryDecision decideAfterAnswer(int status, std::string_view body,
                                std::optional<std::string_view> retryAfter, int attemptsMade,
                                WallClock::time_point now, double random01,
                                const RetryPolicy& policy = {});
