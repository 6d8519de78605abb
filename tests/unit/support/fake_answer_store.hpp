// Answers kept across runs, in memory, for the tests of what uses an
// AnswerStore: found by payload (or by what `keyOf` makes of it), failing
// on demand, and noting every lookup, put and commit. A put is noted, not
// held: what a run finds is what the test gave it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/answer_store.hpp"
#include "core/clock.hpp"
#include "core/expected.hpp"

class FakeAnswerStore : public AnswerStore {
 public:
  Expected<std::optional<std::string>> find(std::string_view endpoint,
                                            std::string_view payload) override {
    ++finds;
    if (findsFail) return Failure{"the file is damaged"};
    if (reusesNothing) return std::optional<std::string>();
    if (onlyEndpoint && endpoint != *onlyEndpoint) return std::optional<std::string>();
    auto found = held.find(keyOf(payload));
    if (found == held.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  Expected<void> put(KeptAnswer answer, WallClock::time_point now) override {
    if (putsFail) return Failure{"the disk is full"};
    std::string note = noteNow ? noteNow() : std::string();
    puts.push_back({std::move(answer), now, std::move(note)});
    return {};
  }
  Expected<void> commitDue(WallClock::time_point) override {
    ++commitsDue;
    return {};
  }
  bool readOnly() const override { return readsOnly; }
  Expected<void> commit() override {
    commits.push_back({puts.size(), noteNow ? noteNow() : std::string()});
    return {};
  }

  struct Put {
    KeptAnswer answer;
    WallClock::time_point at;
    std::string note;  // what noteNow said when it was put
  };
  struct Commit {
    size_t puts;       // puts made before it
    std::string note;  // what noteNow said then
  };

  // The key a payload is held under.
  std::function<std::string(std::string_view payload)> keyOf = [](std::string_view payload) {
    return std::string(payload);
  };
  // Lookups of any other endpoint find nothing.
  std::optional<std::string> onlyEndpoint;
  // Called at each put and commit, for what the test wants to know then.
  std::function<std::string()> noteNow;

  std::map<std::string, std::string> held;
  std::vector<Put> puts;
  std::vector<Commit> commits;
  int finds = 0;
  int commitsDue = 0;
  bool reusesNothing = false;  // as a store opened without a cutoff
  bool findsFail = false;
  bool putsFail = false;
  bool readsOnly = false;  // as a store the user may not write
};
