// Putting rows that finish in any order back into input order. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A bounded reorder window. Rows are admitted in input order and numbered
// from 0; each finished row's output line is held until every row before it
// has finished, then released. At most `capacity` rows are admitted and not
// yet released, so memory is bounded by the window, however far one slow row
// falls behind: the scheduler admits no new row while the window is full.
class ReorderWindow {
 public:
  explicit ReorderWindow(size_t capacity);

  // Whether another row may be admitted now.
  bool hasRoom() const { return next_ - released_ < slots_.size(); }
  // Admits the next row and returns its number. Only call when hasRoom().
  uint64_t admit();
  // Stores a finished row's line. Returns false (and stores nothing) for a
  // number that is not admitted and still pending.
  bool finish(uint64_t row, std::string line);
  // The next line in input order when its row and all before it are done.
  std::optional<std::string> release();

  uint64_t admitted() const { return next_; }
  uint64_t released() const { return released_; }
  // Rows admitted and not yet released.
  size_t pending() const { return static_cast<size_t>(next_ - released_); }
  // Rows finished and not yet released, below row number `end`.
  uint64_t finishedBefore(uint64_t end) const;

 private:
  std::vector<std::optional<std::string>> slots_;  // row r in slot r % capacity
  uint64_t next_ = 0;
  uint64_t released_ = 0;
};
