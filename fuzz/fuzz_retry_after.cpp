// Fuzzes Retry-After parsing. The first eight bytes give "now", the rest is
// the header value. No value may give a negative wait or one beyond the
// saturation; surrounding blanks change nothing; a value of digits alone is
// the number of seconds it writes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "batch/retry.hpp"

#include "fuzz_support.hpp"

namespace {

using namespace std::chrono;

constexpr milliseconds kYear = hours(24 * 365);

std::optional<milliseconds> digitsModel(std::string_view value) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  uint64_t seconds = 0;
  for (const char c : value) {
    seconds = std::min<uint64_t>(seconds * 10 + static_cast<uint64_t>(c - '0'), 365 * 24 * 3600);
  }
  return milliseconds(seconds * 1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t raw = 0;
  if (size >= sizeof raw) {
    std::memcpy(&raw, data, sizeof raw);
    data += sizeof raw;
    size -= sizeof raw;
  }
  // Anywhere within about 300 years of 1970, either side.
  const WallClock::time_point now =
      WallClock::time_point(duration_cast<WallClock::duration>(seconds(raw % (int64_t{1} << 33))));
  const std::string_view value(reinterpret_cast<const char*>(data), size);

  const std::optional<milliseconds> wait = parseRetryAfter(value, now);
  if (wait) {
    check(wait->count() >= 0 && *wait <= kYear, "a wait within bounds", value);
  }
  check(parseRetryAfter(" \t" + std::string(value) + "\t ", now) == wait,
        "blanks around the value change nothing", value);
  if (const std::optional<milliseconds> model = digitsModel(value)) {
    check(wait == model, "digits are seconds", value);
  }
  for (const double random01 : {0.0, 0.5, 0.999}) {
    for (const int status : {429, 503}) {
      const RetryDecision decision = decideAfterAnswer(status, value, value, 1, now, random01);
      if (wait && *wait > seconds(60)) {
        // Not for a long while: the batch stops, naming the wait.
        check(decision.verdict == RetryVerdict::StopBatch && decision.delay == *wait,
              "a wait beyond the cap stops the batch", value);
        continue;
      }
      check(decision.delay.count() >= 0 && decision.delay <= seconds(60), "a delay within the cap");
      check(decision.verdict == RetryVerdict::Retry || decision.verdict == RetryVerdict::FailRow,
            "429 and 503 retry or fail the row");
    }
  }
  return 0;
}
