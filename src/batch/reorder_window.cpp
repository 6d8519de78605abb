/*
 * Holds finished lines in a ring of slots between two growing row numbers: admit() raises the
 * upper one, finish() fills a slot, and release() empties the oldest slot and raises the lower
 * one.
 */
#include "batch/reorder_window.hpp"

#include <algorithm>
#include <utility>

// At least one slot, or the modulo would divide by zero.
ReorderWindow::ReorderWindow(size_t capacity) : slots_(std::max<size_t>(capacity, 1)) {}

uint64_t ReorderWindow::admit() {
  return next_++;
}

bool ReorderWindow::finish(uint64_t row, std::string line) {
  if (row < released_ || row >= next_) return false;
  // With 4 slots, rows 5 and 9 share slot 1; hasRoom() keeps them from being pending together.
  std::optional<std::string>& slot = slots_[row % slots_.size()];
  if (slot) return false;
  slot = std::move(line);
  return true;
}

std::optional<std::string> ReorderWindow::release() {
  if (released_ == next_) return std::nullopt;
  std::optional<std::string>& slot = slots_[released_ % slots_.size()];
  if (!slot) return std::nullopt;
  std::optional<std::string> line = std::exchange(slot, std::nullopt);
  ++released_;
  return line;
}

uint64_t ReorderWindow::finishedBefore(uint64_t end) const {
  uint64_t finished = 0;
  for (uint64_t row = released_; row < std::min(end, next_); ++row) {
    if (slots_[row % slots_.size()]) ++finished;
  }
  return finished;
}
