// A simple random sample of a stream of rows, drawn in one pass with memory
// for the sample alone (reservoir sampling, Vitter's algorithm R), by a
// generator of our own so that one seed draws the same rows with every
// compiler and on every platform. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// SplitMix64 (Steele, Lea and Flood 2014): 64 bits a step, every seed
// usable, the same sequence everywhere.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // Uniform in [0, bound), without the bias of a plain remainder; bound > 0.
  uint64_t below(uint64_t bound);

 private:
  uint64_t state_;
};

class RowSample {
 public:
  struct Row {
    uint64_t index = 0;  // its place among the rows offered, from 0
    std::vector<std::string> cells;
  };

  RowSample(size_t size, uint64_t seed);

  // Every row offered has the same chance of being in the sample.
  void offer(const std::vector<std::string>& cells);
  uint64_t offered() const { return offered_; }
  // The sample, in the order the rows were offered.
  std::vector<Row> rowsInOrder() &&;

 private:
  size_t size_;
  SplitMix64 random_;
  uint64_t offered_ = 0;
  std::vector<Row> rows_;
};
