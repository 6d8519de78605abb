// Answers kept across runs: each 2xx body the service gave, keyed by the
// exact request (its endpoint and payload bytes) with the time it was
// fetched. The batch's scheduler sees only AnswerStore, so that its cases
// run against a fake; the program keeps them in a SQLite file the user
// names (SqliteAnswerStore). The key is never part of a request's payload,
// so it is never stored.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/clock.hpp"
#include "core/expected.hpp"

// One answer to keep: the request's endpoint and payload bytes, as sent,
// and the body as received. Taken whole, so that it is moved, not copied.
struct KeptAnswer {
  std::string endpoint;
  std::string payload;
  std::string body;
};

// Failures carry the reason alone ("the disk is full"): the caller words
// the line, naming the file.
class AnswerStore {
 public:
  virtual ~AnswerStore() = default;

  // The body kept for this request, when it was fetched no earlier than the
  // store's cutoff.
  [[nodiscard]] virtual Expected<std::optional<std::string>> find(std::string_view endpoint,
                                                                  std::string_view payload) = 0;
  // Keeps an answer fetched at `now`. Answers are written in groups, each
  // in one transaction: this writes the group when it is due.
  [[nodiscard]] virtual Expected<void> put(KeptAnswer answer, WallClock::time_point now) = 0;
  // Writes the group when it is due at `now`, so that an answer waits at
  // most about a group's time even when no other follows it. Called between
  // lookups and waits: what the lookups share ends here.
  [[nodiscard]] virtual Expected<void> commitDue(WallClock::time_point now) = 0;
  // Writes every answer kept and not yet written.
  [[nodiscard]] virtual Expected<void> commit() = 0;
  // Kept bodies larger than an answer from the service may be (a file
  // planted or damaged): not used, so that their requests are asked again.
  virtual uint64_t bodiesTooLarge() const { return 0; }
  // A store that can only be read: its answers are found, and put() keeps
  // nothing.
  virtual bool readOnly() const { return false; }

 protected:
  AnswerStore() = default;
  AnswerStore(const AnswerStore&) = default;
  AnswerStore& operator=(const AnswerStore&) = default;
};

// When a group of kept answers is written: after a second, or sooner once
// it holds this many. A kill loses at most one group, and those rows are
// already in the output, so -resume does not ask them again; one
// transaction per answer would cost a sync each.
struct StoreGroups {
  std::chrono::milliseconds time{1000};
  size_t answers = 2000;
};

// The largest body the store gives back: as large as the service's answers
// may be, so that a planted body cannot take more memory than an answer.
inline constexpr int64_t kMaxKeptBodyBytes = int64_t{256} << 20;

// The schema this build reads and writes (PRAGMA user_version).
inline constexpr int kAnswerStoreVersion = 2;

struct sqlite3;
struct sqlite3_stmt;

// The SQLite handles, owned like every other C handle: a connection closed,
// a statement finalized, when its owner goes.
struct SqliteConnectionCloser {
  void operator()(sqlite3* connection) const noexcept;
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteConnectionCloser>;
struct SqliteStatementFinalizer {
  void operator()(sqlite3_stmt* statement) const noexcept;
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

class SqliteAnswerStore final : public AnswerStore {
 public:
  // Opens the store at `path`, made first (readable by its owner only) when
  // missing; refuses a file that is not an answer store of this version or
  // older (an older one is upgraded). A store the user may not write (the
  // file, or a folder that takes no -wal file) is opened read-only: it
  // answers what it holds, as it is, and keeps nothing new. Answers fetched before `cutoff` are
  // not found; without a cutoff none is (every request is asked again).
  [[nodiscard]] static Expected<std::unique_ptr<SqliteAnswerStore>> open(
      const std::string& path, std::optional<WallClock::time_point> cutoff, StoreGroups groups = {},
      int64_t maxBodyBytes = kMaxKeptBodyBytes);

  Expected<std::optional<std::string>> find(std::string_view endpoint,
                                            std::string_view payload) override;
  Expected<void> put(KeptAnswer answer, WallClock::time_point now) override;
  Expected<void> commitDue(WallClock::time_point now) override;
  Expected<void> commit() override;
  uint64_t bodiesTooLarge() const override { return tooLargeRequests_.size(); }
  bool readOnly() const override { return readOnly_; }

  // Answers kept and not yet written.
  size_t pending() const { return pending_.size(); }

 private:
  struct Pending {
    KeptAnswer answer;
    int64_t fetched;
  };

  SqliteAnswerStore(SqliteConnection db, std::optional<int64_t> cutoff, StoreGroups groups,
                    int64_t maxBodyBytes);
  Expected<void> prepare();
  // Ends the read transaction that lookups share, if one is open.
  Expected<void> endSnapshot();
  // Opens the read transaction that lookups share.
  Expected<void> beginSnapshot();
  // Whether the group begun is due at `now`.
  bool due(WallClock::time_point now) const;

  // The connection first: its statements are finalized before it closes.
  SqliteConnection db_;
  SqliteStatement lookup_;
  SqliteStatement insert_;
  SqliteStatement anyAnswer_;
  SqliteStatement beginRead_;
  SqliteStatement beginWrite_;
  SqliteStatement commitTransaction_;
  std::optional<int64_t> cutoff_;  // seconds since the epoch
  StoreGroups groups_;
  std::vector<Pending> pending_;
  std::optional<WallClock::time_point> groupStarted_;
  int readsInSnapshot_ = 0;  // lookups in the open read transaction; 0: none open
  // The open snapshot holds no answer: its lookups find nothing without a
  // search. Read again at each snapshot, until the store holds an answer.
  bool snapshotEmpty_ = false;
  bool everHeldAnswers_ = false;
  std::unordered_set<std::string> tooLargeRequests_;  // endpoint, NUL, payload
  int64_t maxBodyBytes_;
  bool readOnly_ = false;
};
