/*
 * Exercises a table that lets one row send a request while later rows with the same key wait for
 * it or reuse its stored answer. A claim on a new key returns Send, and the caller must then
 * settle that key, which hands back the waiting rows. A successful answer serves later claims
 * until the entry or byte bound drops it.
 */
#include "batch/dedupe_table.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Claim = DedupeTable::Claim;
using Rows = std::vector<uint64_t>;

TEST(DedupeTable, SendsEachRequestOnceAndSharesItsAnswer) {
  DedupeTable table;
  EXPECT_EQ(table.claim("a", 0).claim, Claim::Send);
  EXPECT_EQ(table.claim("b", 1).claim, Claim::Send);
  EXPECT_EQ(table.claim("a", 2).claim, Claim::Wait);
  EXPECT_EQ(table.claim("a", 3).claim, Claim::Wait);
  // Row 0 got Send and already has the answer, so only the waiting rows 2 and 3 come back, in
  // claim order.
  EXPECT_EQ(table.settle("a", "answer a", true), (Rows{2, 3}));
  const DedupeTable::ClaimResult later = table.claim("a", 4);
  EXPECT_EQ(later.claim, Claim::Reuse);
  EXPECT_EQ(later.answer, "answer a");
  EXPECT_EQ(table.settle("b", "answer b", true), Rows{});
  EXPECT_EQ(table.claim("b", 5).answer, "answer b");
  EXPECT_EQ(table.entries(), 2u);
}

TEST(DedupeTable, AFailureIsSharedByTheWaitingRowsButNotKept) {
  DedupeTable table;
  table.claim("a", 0);
  table.claim("a", 1);
  EXPECT_EQ(table.settle("a", "API Error (500): down", false), Rows{1});
  // The failed settle removed the key, so row 2 becomes a new sender instead of reusing the error.
  EXPECT_EQ(table.claim("a", 2).claim, Claim::Send);
}

TEST(DedupeTable, SettlingWhatIsNotInFlightChangesNothing) {
  DedupeTable table;
  EXPECT_EQ(table.settle("never asked", "x", true), Rows{});
  table.claim("a", 0);
  table.settle("a", "first", true);
  EXPECT_EQ(table.settle("a", "second", true), Rows{});
  EXPECT_EQ(table.claim("a", 1).answer, "first");
  EXPECT_EQ(table.entries(), 1u);
}

// ASSERT_EQ needs a void function and, on failure, leaves only this helper; the calling test
// carries on.
void answer(DedupeTable& table, const std::string& key, std::string text, uint64_t row = 0) {
  ASSERT_EQ(table.claim(key, row).claim, Claim::Send) << key;
  table.settle(key, std::move(text), true);
}

TEST(DedupeTable, DropsTheLeastRecentlyUsedAnswerBeyondTheEntryBound) {
  // The byte bound of 1 MiB is far above these answers, so only the limit of two entries can drop
  // one.
  DedupeTable table(DedupeLimits{2, size_t{1} << 20});
  answer(table, "a", "1");
  answer(table, "b", "2");
  EXPECT_EQ(table.claim("a", 1).claim, Claim::Reuse);  // a is now the more recent
  answer(table, "c", "3");
  EXPECT_EQ(table.entries(), 2u);
  EXPECT_EQ(table.claim("a", 2).claim, Claim::Reuse);
  EXPECT_EQ(table.claim("c", 3).claim, Claim::Reuse);
  // b was dropped: asking it again sends it again.
  EXPECT_EQ(table.claim("b", 4).claim, Claim::Send);
}

TEST(DedupeTable, DropsAnswersBeyondTheByteBoundButNeverRequestsInFlight) {
  DedupeTable small(DedupeLimits{100, 1000});
  answer(small, "a", std::string(400, 'x'));
  answer(small, "b", std::string(400, 'y'));  // 2 * (160 + 401) > 1000
  // One entry counts 561 bytes and fits, two count 1122, so storing b pushes out the older a.
  EXPECT_EQ(small.entries(), 1u);
  EXPECT_EQ(small.claim("b", 1).claim, Claim::Reuse);
  EXPECT_LE(small.bytes(), 1000u);

  // An answer larger than the whole bound is not kept at all.
  answer(small, "huge", std::string(2000, 'z'));
  EXPECT_EQ(small.claim("huge", 2).claim, Claim::Send);

  // In flight, the keys stay however many there are.
  DedupeTable tiny(DedupeLimits{1, 1});
  for (char c = 'a'; c <= 'e'; ++c) EXPECT_EQ(tiny.claim(std::string(1, c), 0).claim, Claim::Send);
  EXPECT_EQ(tiny.claim("c", 9).claim, Claim::Wait);
  EXPECT_EQ(tiny.entries(), 5u);
  // Settling still finds row 9, although five keys exceeded both bounds of 1.
  EXPECT_EQ(tiny.settle("c", "3", true), Rows{9});
}

}  // namespace
