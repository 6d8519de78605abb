/*
 * Turns one answer's status, Retry-After value and attempt number into what happens next.
 * decideAfterAnswer() first settles the statuses that are final, then asks parseRetryAfter() for a
 * wait and falls back to backoff() when there is none. A header value goes either to the seconds
 * parser or through up to three date parsers, all built on one small cursor, and ends as a wait in
 * milliseconds. No state is kept between calls.
 */
#include "batch/retry.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "batch/messages.hpp"
#include "core/service.hpp"

namespace {

using std::chrono::milliseconds;
namespace chrono = std::chrono;

constexpr milliseconds kSaturation = chrono::hours(24 * 365);

constexpr std::array<std::string_view, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A cursor over a date: each read either consumes what it expects or fails.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool done() const { return text_.empty(); }

  // A failed read leaves the text where it was, so oneOf() can try name after name and
  // asctimeDate() can test for an optional blank.
  bool literal(std::string_view expected) {
    if (!text_.starts_with(expected)) return false;
    text_.remove_prefix(expected.size());
    return true;
  }

  // Exactly `count` digits.
  bool digits(size_t count, int& value) {
    if (text_.size() < count) return false;
    value = 0;
    for (size_t k = 0; k < count; ++k) {
      if (!isDigit(text_[k])) return false;
      value = value * 10 + (text_[k] - '0');
    }
    text_.remove_prefix(count);
    return true;
  }

  template <size_t N>
  bool oneOf(const std::array<std::string_view, N>& names, int& index) {
    for (size_t k = 0; k < N; ++k) {
      if (literal(names[k])) {
        index = static_cast<int>(k);
        return true;
      }
    }
    return false;
  }

 private:
  std::string_view text_;
};

struct DateParts {
  int year = 0;
  int month = 0;  // 0 to 11
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

bool timeOfDay(Reader& in, DateParts& parts) {
  return in.digits(2, parts.hour) && in.literal(":") && in.digits(2, parts.minute) &&
         in.literal(":") && in.digits(2, parts.second);
}

// Sun, 06 Nov 1994 08:49:37 GMT
bool imfFixdate(std::string_view text, DateParts& parts) {
  Reader in(text);
  int ignored = 0;
  // The && chain keeps the reads in text order and stops at the first mismatch. The weekday must
  // be a known name but is not compared with the date.
  return in.oneOf(kDayNames, ignored) && in.literal(", ") && in.digits(2, parts.day) &&
         in.literal(" ") && in.oneOf(kMonths, parts.month) && in.literal(" ") &&
         in.digits(4, parts.year) && in.literal(" ") && timeOfDay(in, parts) &&
         in.literal(" GMT") && in.done();
}

// Sunday, 06-Nov-94 08:49:37 GMT; the century is settled by the caller.
bool rfc850Date(std::string_view text, DateParts& parts) {
  Reader in(text);
  int ignored = 0;
  return in.oneOf(kLongDayNames, ignored) && in.literal(", ") && in.digits(2, parts.day) &&
         in.literal("-") && in.oneOf(kMonths, parts.month) && in.literal("-") &&
         in.digits(2, parts.year) && in.literal(" ") && timeOfDay(in, parts) &&
         in.literal(" GMT") && in.done();
}

// Sun Nov  6 08:49:37 1994
bool asctimeDate(std::string_view text, DateParts& parts) {
  Reader in(text);
  int ignored = 0;
  if (!in.oneOf(kDayNames, ignored) || !in.literal(" ") || !in.oneOf(kMonths, parts.month) ||
      !in.literal(" ")) {
    return false;
  }
  // A day below 10 is padded with a blank, so a second blank means that one digit follows: "Nov
  // 6" gives 6, "Nov 16" gives 16.
  const bool day = in.literal(" ") ? in.digits(1, parts.day) : in.digits(2, parts.day);
  return day && in.literal(" ") && timeOfDay(in, parts) && in.literal(" ") &&
         in.digits(4, parts.year) && in.done();
}

// In milliseconds, whose range covers every four-digit year, which the
// clock's own finer unit may not.
std::optional<chrono::sys_time<milliseconds>> timePoint(const DateParts& parts) {
  // The month is held from 0, hence the added 1. ok() then turns down days the calendar lacks,
  // such as 30 February.
  const chrono::year_month_day date{chrono::year(parts.year),
                                    chrono::month(static_cast<unsigned>(parts.month + 1)),
                                    chrono::day(static_cast<unsigned>(parts.day))};
  // 60 seconds is a leap second, which the date grammar allows.
  if (!date.ok() || parts.hour > 23 || parts.minute > 59 || parts.second > 60) return std::nullopt;
  return chrono::sys_days(date) + chrono::hours(parts.hour) + chrono::minutes(parts.minute) +
         chrono::seconds(parts.second);
}

// A two-digit year more than 50 years ahead of now stands for the most
// recent past year with the same last two digits.
int fullYear(int twoDigits, WallClock::time_point now) {
  const int nowYear =
      static_cast<int>(chrono::year_month_day(chrono::floor<chrono::days>(now)).year());
  // With 2025 as the current year, 94 first gives 2094, which is past 2075 and becomes 1994, while
  // 70 stays 2070.
  int year = nowYear - nowYear % 100 + twoDigits;
  if (year > nowYear + 50) year -= 100;
  return year;
}

std::optional<milliseconds> deltaSeconds(std::string_view text) {
  int64_t seconds = 0;
  for (const char c : text) {
    if (!isDigit(c)) return std::nullopt;
    // Capped at each digit, so a value of any length cannot overflow: the sum is at most
    // 31,536,000 before the next digit multiplies it by ten.
    seconds = std::min<int64_t>(seconds * 10 + (c - '0'), kSaturation.count() / 1000);
  }
  return milliseconds(seconds * 1000);
}

std::optional<milliseconds> untilDate(std::string_view text, WallClock::time_point now) {
  DateParts parts;
  // Tried first because only this form needs its year completed. A parser that fails may leave
  // some parts set, but the one that succeeds writes all six.
  if (rfc850Date(text, parts)) {
    parts.year = fullYear(parts.year, now);
  } else if (!imfFixdate(text, parts) && !asctimeDate(text, parts)) {
    return std::nullopt;
  }
  const std::optional<chrono::sys_time<milliseconds>> at = timePoint(parts);
  if (!at) return std::nullopt;
  // Now taken down to its millisecond, so the wait never ends early.
  const chrono::sys_time<milliseconds> from = chrono::floor<milliseconds>(now);
  if (*at <= from) return milliseconds(0);
  return std::min(*at - from, kSaturation);
}

std::string_view trimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

milliseconds backoff(int attemptsMade, double random01, const RetryPolicy& policy) {
  milliseconds full = policy.firstBackoff;
  // Doubling ends once the cap is reached, however high the attempt number. With the default
  // policy, the full waits after attempts 1 to 4 are 1000, 2000, 4000 and 8000 ms.
  for (int k = 1; k < attemptsMade && full.count() > 0 && full < policy.maxDelay; ++k) full *= 2;
  full = std::min(full, policy.maxDelay);
  const double share = std::clamp(random01, 0.0, 1.0);
  // An odd millisecond goes to the random part. For a full wait of 4000 ms and a share of 0.5, the
  // result is 2000 + 1000 = 3000 ms.
  const auto half = full / 2;
  return half +
         milliseconds(static_cast<int64_t>(static_cast<double>((full - half).count()) * share));
}

}  // namespace

std::optional<milliseconds> parseRetryAfter(std::string_view value, WallClock::time_point now) {
  value = trimBlanks(value);
  if (value.empty()) return std::nullopt;
  // All three date forms open with a weekday name, so a leading digit can only mean seconds; "12x"
  // or "1.5" then gives nullopt.
  if (isDigit(value.front())) return deltaSeconds(value);
  return untilDate(value, now);
}

RetryDecision decideAfterAnswer(int status, std::string_view body,
                                std::optional<std::string_view> retryAfter, int attemptsMade,
                                WallClock::time_point now, double random01,
                                const RetryPolicy& policy) {
  if (isSuccess(status)) return {RetryVerdict::Keep, {}, {}};
  if (status == 401 || status == 403) {
    return {RetryVerdict::StopBatch, {}, apiErrorMessage(status, body)};
  }
  RetryDecision failRow{RetryVerdict::FailRow, {}, apiErrorMessage(status, body)};
  if (status != 429 && status != 503) return failRow;
  std::optional<milliseconds> asked;
  if (retryAfter) asked = parseRetryAfter(*retryAfter, now);
  if (asked && *asked > policy.maxDelay) {
    // Whole seconds, rounded up, so that the wait named is never too short.
    const auto seconds = (asked->count() + 999) / 1000;
    return {RetryVerdict::StopBatch, *asked,
            serviceAsksToWait(seconds, apiErrorMessage(status, body))};
  }
  // With the default of 5, the fifth throttled answer fails the row, so a row waits at most four
  // times.
  if (attemptsMade >= policy.maxAttempts) return failRow;
  // An absent or unreadable header leaves asked empty and leads to the backoff. A readable one is
  // used as it stands, with no random cut, and may be 0.
  if (!asked) return {RetryVerdict::Retry, backoff(attemptsMade, random01, policy), {}};
  return {RetryVerdict::Retry, *asked, {}};
}
