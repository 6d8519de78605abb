// Sending each distinct request of a batch once. Pure bookkeeping: it sends
// nothing itself and keeps no clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The hash under which the run and the up-front count tell requests apart.
uint64_t requestKeyHash(std::string_view key);

// Counts distinct request keys in little memory, for the count made before
// a run: only 64-bit hashes are held, repeats dropped as they pile up (8 to
// 16 bytes a distinct request). Two keys whose hashes collide count once, a
// chance of about one in 10^10 for a million distinct requests.
class DistinctCounter {
 public:
  void add(std::string_view key);
  uint64_t distinct();

 private:
  size_t compact();

  std::vector<uint64_t> hashes_;
  size_t compactAt_ = size_t{1} << 16;
};

// How much the table keeps of requests already answered. Requests in flight
// are always kept (the scheduler bounds how many there are); answered ones
// are dropped least recently used first beyond either bound, and a later row
// asking a dropped request sends it again, spending a credit again. With the
// defaults a file must hold more than 50,000 distinct requests, or 16 MiB of
// them, before a duplicate far from its first can be sent twice.
struct DedupeLimits {
  size_t maxEntries = 50000;
  size_t maxBytes = size_t{16} << 20;  // keys and answers, plus a fixed cost per entry
};

class DedupeTable {
 public:
  enum class Claim {
    Send,   // the first to ask: send the request, then settle() it
    Wait,   // the same request is in flight: the row is told when it settles
    Reuse,  // answered before: `answer` holds what was kept
  };
  struct ClaimResult {
    Claim claim;
    std::string answer;  // Reuse only
  };

  explicit DedupeTable(DedupeLimits limits = {});

  // Whether the request with this key is in flight or kept answered.
  bool knows(std::string_view key) const { return entries_.find(key) != entries_.end(); }
  // A row asks the request with this key.
  ClaimResult claim(std::string_view key, uint64_t row);
  // The request with this key ended, after any retries. With `keep` (a 2xx
  // answer) its answer is kept for later rows; otherwise later rows ask
  // afresh. Returns the rows that waited for it, in the order they asked:
  // they share this outcome.
  std::vector<uint64_t> settle(std::string_view key, std::string answer, bool keep);

  size_t entries() const { return entries_.size(); }
  size_t bytes() const { return bytes_; }

 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return requestKeyHash(key); }
  };
  struct Entry {
    bool inFlight = true;
    std::string answer;
    std::vector<uint64_t> waiting;
    std::list<const std::string*>::iterator recent;  // when answered
  };
  using Entries = std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>>;

  static size_t cost(const std::string& key, const Entry& entry);
  void evictBeyondLimits();

  DedupeLimits limits_;
  Entries entries_;
  std::list<const std::string*> recent_;  // answered keys, least recently used first
  size_t bytes_ = 0;
};
