/*
 * Counts distinct request keys by hash, and tracks requests from first claim to kept answer.
 * claim() creates an in-flight entry; settle() either erases it or puts it, answered, at the end
 * of the recency list, from whose front evictBeyondLimits() drops entries. bytes_ follows the cost
 * of the entries held, in flight or answered.
 */
#include "batch/dedupe_table.hpp"

#include <algorithm>
#include <utility>

namespace {

// Roughly what a table node, its list node and the strings' own headers take.
constexpr size_t kEntryCost = 160;

}  // namespace

uint64_t requestKeyHash(std::string_view key) {
  return std::hash<std::string_view>{}(key);
}

void DistinctCounter::add(std::string_view key) {
  hashes_.push_back(requestKeyHash(key));
  // Doubling the distinct count spaces out the sorts: 40,000 left of 65,536 moves the next one to
  // 80,000, while 10,000 leaves it at 65,536.
  if (hashes_.size() >= compactAt_) compactAt_ = std::max(compactAt_, 2 * compact());
}

uint64_t DistinctCounter::distinct() {
  return compact();
}

// Sorts the hashes and drops repeats; returns how many distinct remain.
size_t DistinctCounter::compact() {
  std::sort(hashes_.begin(), hashes_.end());
  hashes_.erase(std::unique(hashes_.begin(), hashes_.end()), hashes_.end());
  return hashes_.size();
}

DedupeTable::DedupeTable(DedupeLimits limits) : limits_(limits) {}

size_t DedupeTable::cost(const std::string& key, const Entry& entry) {
  return kEntryCost + key.size() + entry.answer.size();
}

DedupeTable::ClaimResult DedupeTable::claim(std::string_view key, uint64_t row) {
  auto found = entries_.find(key);
  if (found == entries_.end()) {
    auto [inserted, ignored] = entries_.try_emplace(std::string(key));
    bytes_ += cost(inserted->first, inserted->second);
    return {Claim::Send, {}};
  }
  Entry& entry = found->second;
  if (entry.inFlight) {
    entry.waiting.push_back(row);
    return {Claim::Wait, {}};
  }
  recent_.splice(recent_.end(), recent_, entry.recent);
  return {Claim::Reuse, entry.answer};
}

std::vector<uint64_t> DedupeTable::settle(std::string_view key, std::string answer, bool keep) {
  auto found = entries_.find(key);
  if (found == entries_.end() || !found->second.inFlight) return {};
  Entry& entry = found->second;
  std::vector<uint64_t> waiting = std::move(entry.waiting);
  // Taken off while the answer is still empty, to match what claim() added.
  bytes_ -= cost(found->first, entry);
  if (!keep) {
    entries_.erase(found);
    return waiting;
  }
  entry.inFlight = false;
  entry.answer = std::move(answer);
  entry.waiting.shrink_to_fit();
  bytes_ += cost(found->first, entry);
  // The map's nodes stay put on a rehash, so this key pointer holds until the entry is erased.
  entry.recent = recent_.insert(recent_.end(), &found->first);
  evictBeyondLimits();
  return waiting;
}

void DedupeTable::evictBeyondLimits() {
  // In-flight entries add to bytes_ but are not in recent_, so the loop can end with bytes_ still
  // above the limit.
  while (!recent_.empty() && (recent_.size() > limits_.maxEntries || bytes_ > limits_.maxBytes)) {
    auto oldest = entries_.find(*recent_.front());
    recent_.pop_front();
    bytes_ -= cost(oldest->first, oldest->second);
    entries_.erase(oldest);
  }
}
