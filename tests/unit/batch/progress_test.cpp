/*
 * Pins the exact wording of a batch run's live progress line, its closing summary and its elapsed
 * times, compared as whole strings. Each case fills the counters by hand and passes them straight
 * to the formatting function, so no clock or scheduler takes part. The cases share no state and
 * can run in any order.
 */
#include "batch/progress.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct ProgressCase {
  std::string_view name;
  // Filled by position: rows done, total, requests sent, answers reused, failures, retries,
  // credits spent, elapsed time, then rows from the store. A field inserted between them would
  // shift the values after it.
  BatchCounters counters;
  std::string_view text;
};

// 1234 rows in 2.41 s make 512 a second, and the 8766 left need about 17.1 s, rounded up to 0:18.
// With no elapsed time there is neither a rate nor a time left.
TEST(BatchProgress, ProgressLineShowsWhatIsKnown) {
  const std::vector<ProgressCase> cases = {
      {"at the start",
       {0, 10000, 0, 0, 0, 0, 0, 0ms},
       "0/10000 rows, 0 failed, 0 retries, 0 credits spent"},
      {"under way: 8766 rows to go at 512 a second",
       {1234, 10000, 1200, 34, 3, 2, 1197, 2410ms},
       "1234/10000 rows, 512 rows/s, 0:18 left, 3 failed, 2 retries, 1197 credits spent"},
      {"standard input: no total, no time left",
       {1234, std::nullopt, 1234, 0, 0, 1, 1, 2410ms},
       "1234 rows, 512 rows/s, 0 failed, 1 retry, 1 credit spent"},
      {"slow rates keep a tenth",
       {7, 100, 7, 0, 1, 0, 6, 2000ms},
       "7/100 rows, 3.5 rows/s, 0:27 left, 1 failed, 0 retries, 6 credits spent"},
      {"hours left",
       {1, 10000, 1, 0, 0, 0, 1, 1000ms},
       "1/10000 rows, 1.0 rows/s, 2:46:39 left, 0 failed, 0 retries, 1 credit spent"},
      {"rows done, none yet timed",
       {5, 10, 5, 0, 0, 0, 5, 0ms},
       "5/10 rows, 0 failed, 0 retries, 5 credits spent"},
      {"all done: no time left shown",
       {10, 10, 10, 0, 0, 0, 10, 1000ms},
       "10/10 rows, 10 rows/s, 0 failed, 0 retries, 10 credits spent"},
  };
  for (const ProgressCase& c : cases) {
    EXPECT_EQ(progressText(c.counters), c.text) << c.name;
  }
}

TEST(BatchProgress, SummaryLineCountsTheRun) {
  EXPECT_EQ(summaryLine({10000, 10000, 9000, 1000, 3, 5, 8997, 12345ms}),
            "10000 rows, 9000 requests sent, 1000 answers reused, 3 failures, 12.3s elapsed\n");
  EXPECT_EQ(summaryLine({1, std::nullopt, 1, 1, 1, 0, 0, 125000ms}),
            "1 row, 1 request sent, 1 answer reused, 1 failure, 2m05s elapsed\n");
  EXPECT_EQ(summaryLine({}),
            "0 rows, 0 requests sent, 0 answers reused, 0 failures, 0.0s elapsed\n");
  // With an answer store, even when it answered nothing.
  EXPECT_EQ(summaryLine({5, 5, 1, 1, 0, 0, 1, 1500ms, 3}),
            "5 rows, 1 request sent, 1 answer reused, 3 rows from the store, 0 failures, "
            "1.5s elapsed\n");
  EXPECT_EQ(summaryLine({1, 1, 0, 0, 0, 0, 0, 0ms, 0}),
            "1 row, 0 requests sent, 0 answers reused, 0 rows from the store, 0 failures, "
            "0.0s elapsed\n");
}

TEST(BatchProgress, ElapsedTimeGrowsItsUnits) {
  // Tenths are cut, not rounded: 99 ms gives 0.0s and 59999 ms gives 59.9s, not 60.0s. A negative
  // time counts as zero.
  const std::vector<std::pair<std::chrono::milliseconds, std::string_view>> cases = {
      {0ms, "0.0s"},         {99ms, "0.0s"},          {59999ms, "59.9s"},      {60000ms, "1m00s"},
      {3599999ms, "59m59s"}, {3600000ms, "1h00m00s"}, {3723000ms, "1h02m03s"}, {-5ms, "0.0s"},
  };
  for (const auto& [elapsed, text] : cases) EXPECT_EQ(formatElapsed(elapsed), text);
}

}  // namespace
