#include "summary/row_sample.hpp"

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<uint64_t> drawn(size_t size, uint64_t rows, uint64_t seed) {
  RowSample sample(size, seed);
  for (uint64_t k = 0; k < rows; ++k) sample.offer({std::to_string(k)});
  std::vector<uint64_t> indices;
  for (const RowSample::Row& row : std::move(sample).rowsInOrder()) {
    EXPECT_EQ(row.cells, std::vector<std::string>{std::to_string(row.index)});
    indices.push_back(row.index);
  }
  return indices;
}

// The published first outputs of SplitMix64 from the seed 0: the same
// sequence, and so the same sample, from every compiler.
TEST(RowSample, GeneratorFollowsSplitMix64) {
  SplitMix64 random(0);
  EXPECT_EQ(random.next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(random.next(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(random.next(), 0x06C45D188009454FULL);
}

TEST(RowSample, BelowStaysInRange) {
  SplitMix64 random(7);
  for (const uint64_t bound : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{1000},
                               (uint64_t{1} << 63) + 1, ~uint64_t{0}}) {
    for (int k = 0; k < 100; ++k) EXPECT_LT(random.below(bound), bound);
  }
}

TEST(RowSample, DrawsDistinctRowsInInputOrder) {
  const std::vector<uint64_t> rows = drawn(5, 1000, 42);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
  EXPECT_EQ(std::set<uint64_t>(rows.begin(), rows.end()).size(), 5u);
  EXPECT_EQ(drawn(5, 1000, 42), rows);  // the same seed, the same rows
  EXPECT_NE(drawn(5, 1000, 43), rows);
}

TEST(RowSample, KeepsEveryRowWhenThereAreFewer) {
  EXPECT_EQ(drawn(10, 4, 1), (std::vector<uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(drawn(4, 4, 1), (std::vector<uint64_t>{0, 1, 2, 3}));
  EXPECT_TRUE(drawn(3, 0, 1).empty());
}

// Every row has the same chance, size / rows, of being drawn: over 20,000
// draws of 3 of 10 rows, each row's count is 6,000 give or take a few
// standard deviations (sd = sqrt(20000 · 0.3 · 0.7) ≈ 65). A sample that
// favoured early or late rows would fail by hundreds.
TEST(RowSample, EveryRowIsEquallyLikely) {
  std::vector<int> counts(10, 0);
  for (uint64_t seed = 0; seed < 20000; ++seed) {
    for (const uint64_t row : drawn(3, 10, seed)) ++counts[row];
  }
  for (size_t row = 0; row < counts.size(); ++row) {
    EXPECT_NEAR(counts[row], 6000, 5 * std::sqrt(20000 * 0.3 * 0.7)) << "row " << row;
  }
}

}  // namespace
