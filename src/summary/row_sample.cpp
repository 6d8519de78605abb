/*
 * Keeps the first size_ rows offered, then lets later rows replace random slots with a falling
 * chance, and sorts by index when the sample is taken.
 */
#include "summary/row_sample.hpp"

#include <algorithm>
#include <limits>

uint64_t SplitMix64::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

uint64_t SplitMix64::below(uint64_t bound) {
  // Draws under this floor would make the small remainders likelier.
  const uint64_t floor = (std::numeric_limits<uint64_t>::max() - bound + 1) % bound;
  // With a bound of 3 the floor is 2^64 mod 3 = 1: a draw of 0 is thrown away, and the 2^64 - 1
  // others divide evenly.
  for (;;) {
    const uint64_t draw = next();
    if (draw >= floor) return draw % bound;
  }
}

RowSample::RowSample(size_t size, uint64_t seed) : size_(size), random_(seed) {
  // Capped, so that a huge size takes memory only as rows arrive.
  rows_.reserve(std::min<size_t>(size, 4096));
}

void RowSample::offer(const std::vector<std::string>& cells) {
  const uint64_t index = offered_++;
  if (rows_.size() < size_) {
    rows_.push_back({index, cells});
    return;
  }
  // offered_ already counts this row, so the n-th is kept with chance size_ / n.
  const uint64_t slot = random_.below(offered_);
  if (slot < size_) rows_[static_cast<size_t>(slot)] = {index, cells};
}

std::vector<RowSample::Row> RowSample::rowsInOrder() && {
  std::sort(rows_.begin(), rows_.end(),
            [](const Row& a, const Row& b) { return a.index < b.index; });
  return std::move(rows_);
}
