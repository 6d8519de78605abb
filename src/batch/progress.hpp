// The batch's progress line and closing summary, from its counters. Pure
// formatting: no clock, no terminal; the caller redraws the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Everything counts this run only: rows skipped on resuming are in neither
// rowsDone nor rowsTotal, so the rate and the time left stay true.
struct BatchCounters {
  uint64_t rowsDone = 0;              // written to the output
  std::optional<uint64_t> rowsTotal;  // known when the input is a file
  uint64_t requestsSent = 0;          // first attempts, not retries
  uint64_t answersReused = 0;         // rows answered from an earlier request
  uint64_t failures = 0;              // rows written with an error
  uint64_t retries = 0;               // attempts after a 429 or 503
  uint64_t creditsSpent = 0;          // 2xx answers to query requests
  std::chrono::milliseconds elapsed{0};
  std::optional<uint64_t> rowsFromStore = {};  // with an answer store: rows answered from it
};

// For example "1234/10000 rows, 512 rows/s, 0:15 left, 3 failed, 2 retries,
// 1230 credits spent"; without a total, neither the total nor the time left.
// No line break: the caller redraws it in place.
std::string progressText(const BatchCounters& counters);

// For example "10000 rows, 9000 requests sent, 1000 answers reused,
// 3 failures, 12.3s elapsed\n"; with an answer store, "..., 1000 answers
// reused, 500 rows from the store, 3 failures, ...".
std::string summaryLine(const BatchCounters& counters);

// 0.0s to 59.9s with tenths, then 2m05s, then 1h02m05s.
std::string formatElapsed(std::chrono::milliseconds elapsed);
