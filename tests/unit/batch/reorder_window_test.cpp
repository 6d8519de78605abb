/*
 * Checks that rows finished in any order come out in the order they were admitted, and that the
 * window bounds how many wait. A row goes through admit(), which numbers it from 0, then finish()
 * with its line, then release(), which hands lines out from the oldest row on. Calling them in
 * another order is refused or yields nothing.
 */
#include "batch/reorder_window.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// An empty result from release() means the oldest row is still unfinished or none is left, so the
// loop stops at the first gap.
std::vector<std::string> releaseAll(ReorderWindow& window) {
  std::vector<std::string> lines;
  while (auto line = window.release()) lines.push_back(*line);
  return lines;
}

// Each step finishes one row; after it, exactly `released` lines come out.
struct Step {
  uint64_t row;
  std::vector<std::string> released;
};

TEST(ReorderWindow, ReleasesEachRowOnceItAndAllBeforeItAreDone) {
  const std::vector<std::vector<Step>> orders = {
      {{0, {"0"}}, {1, {"1"}}, {2, {"2"}}, {3, {"3"}}},
      {{3, {}}, {2, {}}, {1, {}}, {0, {"0", "1", "2", "3"}}},
      {{1, {}}, {0, {"0", "1"}}, {3, {}}, {2, {"2", "3"}}},
      {{2, {}}, {0, {"0"}}, {3, {}}, {1, {"1", "2", "3"}}},
  };
  for (const std::vector<Step>& order : orders) {
    ReorderWindow window(4);
    // Rows must be admitted before they can finish; the four fill the window exactly.
    for (int k = 0; k < 4; ++k) window.admit();
    for (const Step& step : order) {
      SCOPED_TRACE("finishing row " + std::to_string(step.row));
      EXPECT_TRUE(window.finish(step.row, std::to_string(step.row)));
      EXPECT_EQ(releaseAll(window), step.released);
    }
    EXPECT_EQ(window.pending(), 0u);
  }
}

// Room is counted from the oldest unreleased row, so rows 1 and 2 keep their places even when
// finished.
TEST(ReorderWindow, AdmitsNoMoreThanItsCapacityBehindTheFirstPendingRow) {
  ReorderWindow window(3);
  EXPECT_EQ(window.admit(), 0u);
  EXPECT_EQ(window.admit(), 1u);
  EXPECT_EQ(window.admit(), 2u);
  EXPECT_FALSE(window.hasRoom());
  // Later rows finishing free nothing while row 0 is slow.
  window.finish(2, "c");
  window.finish(1, "b");
  EXPECT_FALSE(window.release());
  EXPECT_FALSE(window.hasRoom());
  window.finish(0, "a");
  EXPECT_EQ(releaseAll(window), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(window.hasRoom());
  // The slots are reused for the next rows.
  EXPECT_EQ(window.admit(), 3u);
  EXPECT_TRUE(window.finish(3, "d"));
  EXPECT_EQ(releaseAll(window), (std::vector<std::string>{"d"}));
  EXPECT_EQ(window.released(), 4u);
}

TEST(ReorderWindow, RefusesRowsNotPending) {
  ReorderWindow window(2);
  window.admit();
  EXPECT_FALSE(window.finish(1, "not admitted"));
  EXPECT_TRUE(window.finish(0, "a"));
  EXPECT_FALSE(window.finish(0, "twice"));
  EXPECT_EQ(releaseAll(window), (std::vector<std::string>{"a"}));
  EXPECT_FALSE(window.finish(0, "released"));
  // The order within the condition matters: admit() must make row 1 pending before finish() can
  // accept it.
  EXPECT_TRUE(window.admit() == 1u && window.finish(1, "b"));
  EXPECT_EQ(releaseAll(window), (std::vector<std::string>{"b"}));
}

// A capacity of 0 acts as 1; otherwise no row could ever be admitted.
TEST(ReorderWindow, AZeroCapacityStillMovesOneRowAtATime) {
  ReorderWindow window(0);
  EXPECT_TRUE(window.hasRoom());
  window.admit();
  EXPECT_FALSE(window.hasRoom());
  window.finish(0, "a");
  EXPECT_EQ(releaseAll(window), (std::vector<std::string>{"a"}));
}

}  // namespace
