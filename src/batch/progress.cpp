/*
 * Turns a run's counters into text: a progress line, a closing summary and a short elapsed time.
 * Rates and remaining times are worked out in whole-number arithmetic, then passed to small
 * helpers that choose the unit, the padding and the singular or plural. Nothing is kept between
 * calls, so the same counters give the same text.
 */
#include "batch/progress.hpp"

#include <string_view>

namespace {

using std::chrono::milliseconds;

std::string counted(uint64_t count, std::string_view one, std::string_view many) {
  std::string text = std::to_string(count);
  text += ' ';
  text += count == 1 ? one : many;
  return text;
}

std::string twoDigits(uint64_t value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

// Rows a second in tenths, from whole milliseconds, without floating point
// so that no locale can change the decimal point.
uint64_t rateTenths(const BatchCounters& counters) {
  const auto ms = static_cast<uint64_t>(counters.elapsed.count());
  // The factor is 1000 ms a second times 10 for the tenths: 1234 rows in 2410 ms give 12340000 /
  // 2410 = 5120, that is 512.0 rows a second.
  return ms == 0 ? 0 : counters.rowsDone * 10000 / ms;
}

std::string formatRate(uint64_t tenths) {
  // From 10.0 up the tenth is cut off, not rounded: 5128 prints as 512, 99 as 9.9.
  if (tenths >= 100) return std::to_string(tenths / 10);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// m:ss, or h:mm:ss from an hour.
std::string formatClock(uint64_t seconds) {
  const uint64_t hours = seconds / 3600;
  const uint64_t minutes = seconds / 60 % 60;
  const std::string rest = twoDigits(seconds % 60);
  if (hours == 0) return std::to_string(minutes) + ":" + rest;
  return std::to_string(hours) + ":" + twoDigits(minutes) + ":" + rest;
}

}  // namespace

std::string formatElapsed(milliseconds elapsed) {
  // A negative time would wrap to a huge unsigned value, so it counts as zero.
  const auto ms = static_cast<uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
  // Tenths are cut too: 59999 ms gives 59.9s, so 60.0s cannot appear.
  if (ms < 60000) return std::to_string(ms / 1000) + "." + std::to_string(ms / 100 % 10) + "s";
  const uint64_t seconds = ms / 1000;
  const std::string minutesAndSeconds = "m" + twoDigits(seconds % 60) + "s";
  if (seconds < 3600) return std::to_string(seconds / 60) + minutesAndSeconds;
  return std::to_string(seconds / 3600) + "h" + twoDigits(seconds / 60 % 60) + minutesAndSeconds;
}

std::string progressText(const BatchCounters& counters) {
  std::string text = std::to_string(counters.rowsDone);
  if (counters.rowsTotal) text += "/" + std::to_string(*counters.rowsTotal);
  text += " rows";
  const uint64_t tenths = rateTenths(counters);
  if (counters.elapsed.count() > 0) text += ", " + formatRate(tenths) + " rows/s";
  // No estimate before the first row, which would divide by zero, nor once the total is reached,
  // where the subtraction below could wrap.
  if (counters.rowsTotal && counters.rowsDone > 0 && counters.rowsDone < *counters.rowsTotal &&
      counters.elapsed.count() > 0) {
    // The rows to go at the pace so far, rounded up to a whole second.
    const uint64_t toGo = *counters.rowsTotal - counters.rowsDone;
    const auto ms = static_cast<uint64_t>(counters.elapsed.count());
    // With 1234 of 10000 rows done in 2410 ms, 8766 * 2410 / 1234 = 17119 ms, shown as 0:18.
    const uint64_t left = (toGo * ms / counters.rowsDone + 999) / 1000;
    text += ", " + formatClock(left) + " left";
  }
  text += ", " + std::to_string(counters.failures) + " failed";
  text += ", " + counted(counters.retries, "retry", "retries");
  text += ", " + counted(counters.creditsSpent, "credit", "credits") + " spent";
  return text;
}

std::string summaryLine(const BatchCounters& counters) {
  return counted(counters.rowsDone, "row", "rows") + ", " +
         counted(counters.requestsSent, "request", "requests") + " sent, " +
         counted(counters.answersReused, "answer", "answers") + " reused, " +
         (counters.rowsFromStore
              ? counted(*counters.rowsFromStore, "row", "rows") + " from the store, "
              : std::string()) +
         counted(counters.failures, "failure", "failures") + ", " +
         formatElapsed(counters.elapsed) + " elapsed\n";
}
