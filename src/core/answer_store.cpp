#include "core/answer_store.hpp"

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "core/files.hpp"
#include "core/messages.hpp"

namespace {

// How long a run waits for another that holds the store's write lock. A
// run holds it only while it writes one group (milliseconds), so this is
// reached only by a program that keeps the store locked.
constexpr int kBusyTimeoutMs = 5000;
// Lookups made in one read transaction: each statement outside one takes
// and drops the file's locks (two fcntl calls each), which cost more than
// the lookup itself. A snapshot this short keeps no writer waiting.
constexpr int kReadsPerSnapshot = 512;

// Opens a connection for one thread (no mutex around each call); the
// handle is owned even when opening failed, which says why.
int openConnection(const std::string& name, int flags, SqliteConnection& connection) {
  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(name.c_str(), &handle, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  connection.reset(handle);
  return code;
}

// The URI that opens a file read-only as one nobody changes meanwhile. The
// characters a URI gives a meaning to are escaped; "///" before an
// absolute path leaves the authority empty.
std::string immutableUri(std::string_view path) {
  std::string uri = path.starts_with('/') ? "file://" : "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      constexpr char kHex[] = "0123456789ABCDEF";
      uri += '%';
      uri += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      uri += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      uri += c;
    }
  }
  return uri + "?mode=ro&immutable=1";
}

// What a SQLite result code means to the user.
std::string reasonFor(sqlite3* db, int code) {
  switch (code & 0xff) {
    case SQLITE_NOTADB:
      return std::string(store_reason::kNotADatabase);
    case SQLITE_CORRUPT:
      return store_reason::damaged(sqlite3_errstr(code));
    case SQLITE_READONLY:
      return std::string(store_reason::kReadOnly);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return store_reason::lockedElsewhere(kBusyTimeoutMs / 1000);
    case SQLITE_FULL:
      return std::string(store_reason::kDiskFull);
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
    case SQLITE_PERM: {
      const int system = db != nullptr ? sqlite3_system_errno(db) : 0;
      if (system != 0)
        return std::string(sqlite3_errstr(code)) + ": " + systemFileErrorText(system);
      return sqlite3_errstr(code);
    }
    default:
      return sqlite3_errstr(code);
  }
}

Failure failed(sqlite3* db, int code) {
  return Failure{reasonFor(db, code)};
}

// Runs statements that return no rows.
Expected<void> execute(sqlite3* db, const char* sql) {
  const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return failed(db, code);
  return {};
}

// The same with a statement prepared once, for those a run repeats at every
// group and snapshot: parsing them each time cost more than their work.
Expected<void> execute(sqlite3* db, sqlite3_stmt* statement) {
  const int code = sqlite3_step(statement);
  sqlite3_reset(statement);
  if (code != SQLITE_DONE) return failed(db, code);
  return {};
}

// Two runs read and write one store at once, and a reader never waits. The
// switch needs the file to itself for a moment, and SQLite refuses it at
// once, without the busy handler, while another connection reads the file
// (two runs opening a new store together): it is tried again meanwhile.
Expected<void> useWal(sqlite3* db) {
  constexpr int kPauseMs = 10;
  for (int waited = 0;; waited += kPauseMs) {
    const int code = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) return {};
    if ((code & 0xff) != SQLITE_BUSY || waited >= kBusyTimeoutMs) return failed(db, code);
    sqlite3_sleep(kPauseMs);
  }
}

// The one integer a statement such as "PRAGMA user_version" gives.
Expected<int64_t> integerOf(sqlite3* db, const char* sql) {
  sqlite3_stmt* prepared = nullptr;
  int code = sqlite3_prepare_v2(db, sql, -1, &prepared, nullptr);
  SqliteStatement statement(prepared);
  if (code != SQLITE_OK) return failed(db, code);
  int64_t value = 0;
  code = sqlite3_step(statement.get());
  if (code == SQLITE_ROW) value = sqlite3_column_int64(statement.get(), 0);
  // Finalized here rather than by its owner: what it says is checked.
  const int finished = sqlite3_finalize(statement.release());
  if (code != SQLITE_ROW && code != SQLITE_DONE) return failed(db, code);
  if (finished != SQLITE_OK) return failed(db, finished);
  return value;
}

// Each step takes the schema from one version to the next; the step at
// index k upgrades version k, all in one transaction. Version 0 is a
// database with nothing in it (a file just made), which the first step
// fills. The exact request bytes are the key, so the table is WITHOUT
// ROWID: one b-tree, looked up by key.
constexpr const char* kUpgrades[] = {
    "CREATE TABLE answers ("
    " endpoint TEXT NOT NULL,"
    " payload BLOB NOT NULL,"
    " body BLOB NOT NULL,"
    " fetched INTEGER NOT NULL,"  // seconds since 1970, UTC
    " PRIMARY KEY (endpoint, payload)"
    ") WITHOUT ROWID;",
    // The payload first: requests differ in it, while nearly all share one
    // endpoint, which each comparison of a lookup compared first for
    // nothing (6% of a run answered from the store).
    "CREATE TABLE answers_by_payload ("
    " endpoint TEXT NOT NULL,"
    " payload BLOB NOT NULL,"
    " body BLOB NOT NULL,"
    " fetched INTEGER NOT NULL,"
    " PRIMARY KEY (payload, endpoint)"
    ") WITHOUT ROWID;"
    "INSERT INTO answers_by_payload (endpoint, payload, body, fetched)"
    " SELECT endpoint, payload, body, fetched FROM answers;"
    "DROP TABLE answers;"
    "ALTER TABLE answers_by_payload RENAME TO answers;",
};
static_assert(std::size(kUpgrades) == kAnswerStoreVersion);

// Rolls back an open transaction unless it was committed.
class Transaction {
 public:
  // With the statements that begin and commit it prepared, or none.
  explicit Transaction(sqlite3* db, sqlite3_stmt* begin = nullptr, sqlite3_stmt* commit = nullptr)
      : db_(db), begin_(begin), commit_(commit) {}
  ~Transaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // IMMEDIATE: the write lock is taken (or waited for) at once, so that two
  // runs never both read the version and then both upgrade.
  Expected<void> begin() {
    Expected<void> begun = begin_ ? execute(db_, begin_) : execute(db_, "BEGIN IMMEDIATE");
    open_ = begun.ok();
    return begun;
  }
  Expected<void> commit() {
    Expected<void> done = commit_ ? execute(db_, commit_) : execute(db_, "COMMIT");
    if (done) open_ = false;
    return done;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* begin_;
  sqlite3_stmt* commit_;
  bool open_ = false;
};

// The schema version of a file this build can use, or why it cannot.
Expected<int64_t> usableVersion(sqlite3* db) {
  Expected<int64_t> version = integerOf(db, "PRAGMA user_version");
  if (!version) return version;
  if (*version > kAnswerStoreVersion) {
    return Failure{store_reason::newerVersion(*version, kAnswerStoreVersion)};
  }
  if (*version == 0) {
    // Another program's database: adding a table to it would be a surprise.
    Expected<int64_t> tables = integerOf(db, "SELECT count(*) FROM sqlite_master");
    if (!tables) return tables;
    if (*tables > 0) return Failure{std::string(store_reason::kAnotherProgramsDatabase)};
  } else {
    // A version of ours without our table was made, or changed, elsewhere.
    Expected<int64_t> ours = integerOf(
        db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'answers'");
    if (!ours) return ours;
    if (*ours == 0) return Failure{std::string(store_reason::kAnotherProgramsDatabase)};
  }
  return version;
}

// The same, read in one transaction: another run may be making the store
// meanwhile, and its version and table must be seen together.
Expected<int64_t> readUsableVersion(sqlite3* db) {
  if (Expected<void> begun = execute(db, "BEGIN"); !begun) return std::move(begun).failure();
  Expected<int64_t> version = usableVersion(db);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return version;
}

// Brings the schema to this build's version. Checked again inside the
// transaction: another run may have upgraded the file meanwhile.
Expected<void> upgradeSchema(sqlite3* db) {
  Transaction transaction(db);
  if (Expected<void> begun = transaction.begin(); !begun) return begun;
  Expected<int64_t> version = usableVersion(db);
  if (!version) return std::move(version).failure();
  if (*version == kAnswerStoreVersion) return transaction.commit();
  for (auto step = static_cast<size_t>(*version); step < std::size(kUpgrades); ++step) {
    if (Expected<void> done = execute(db, kUpgrades[step]); !done) return done;
  }
  const std::string setVersion = "PRAGMA user_version = " + std::to_string(kAnswerStoreVersion);
  if (Expected<void> done = execute(db, setVersion.c_str()); !done) return done;
  return transaction.commit();
}

int64_t secondsOf(WallClock::time_point when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

// Binds without copying: the statement is reset before the bound views go.
// An empty view may have no data, which SQLite would take for NULL.
int bindBytes(sqlite3_stmt* statement, int index, std::string_view bytes) {
  return sqlite3_bind_blob64(statement, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                             SQLITE_STATIC);
}
int bindText(sqlite3_stmt* statement, int index, std::string_view text) {
  return sqlite3_bind_text64(statement, index, text.empty() ? "" : text.data(), text.size(),
                             SQLITE_STATIC, SQLITE_UTF8);
}

}  // namespace

void SqliteConnectionCloser::operator()(sqlite3* connection) const noexcept {
  sqlite3_close_v2(connection);
}

void SqliteStatementFinalizer::operator()(sqlite3_stmt* statement) const noexcept {
  sqlite3_finalize(statement);
}

SqliteAnswerStore::SqliteAnswerStore(SqliteConnection db, std::optional<int64_t> cutoff,
                                     StoreGroups groups, int64_t maxBodyBytes)
    : db_(std::move(db)), cutoff_(cutoff), groups_(groups), maxBodyBytes_(maxBodyBytes) {}

Expected<std::unique_ptr<SqliteAnswerStore>> SqliteAnswerStore::open(
    const std::string& path, std::optional<WallClock::time_point> cutoff, StoreGroups groups,
    int64_t maxBodyBytes) {
  // SQLite says only that it cannot open a folder, and on Windows not why.
  if (isFolder(path)) return Failure{std::string(store_reason::kFolder)};
  // Made here rather than by SQLite, which would make it readable by all
  // (its -wal and -shm files then take the database's permissions).
  if (Expected<void> made = createPrivateFile(path); !made) return std::move(made).failure();
  // A folder that takes no new file takes no -wal either: the store is only
  // read. Without a -wal beside it (no writer is at work) it is read as a
  // file nobody changes meanwhile (immutable): SQLite would otherwise make
  // a -wal and a -shm to read it, which a folder that takes no file
  // refuses, and which a read-only connection leaves behind.
  bool readOnly = !folderTakesNewFiles(path);
  SqliteConnection connection;
  int code = SQLITE_OK;
  if (!readOnly) {
    code = openConnection(libraryPath(path), SQLITE_OPEN_READWRITE, connection);
    // A file without write permission is opened read-only without a word,
    // and then read as one.
    readOnly = code == SQLITE_OK && sqlite3_db_readonly(connection.get(), "main") == 1;
  }
  if (readOnly) {
    code = pathKind(path + "-wal") == PathKind::Missing
               ? openConnection(immutableUri(libraryPath(path)),
                                SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, connection)
               : openConnection(libraryPath(path), SQLITE_OPEN_READONLY, connection);
  }
  std::optional<int64_t> cutoffSeconds;
  if (cutoff) cutoffSeconds = secondsOf(*cutoff);
  sqlite3* handle = connection.get();
  // The handle is owned from here, even when opening failed.
  std::unique_ptr<SqliteAnswerStore> store(new SqliteAnswerStore(  // NOLINT(*-make-unique): private
      std::move(connection), cutoffSeconds, groups, maxBodyBytes));
  store->readOnly_ = readOnly;
  if (code != SQLITE_OK) return failed(handle, code);
  sqlite3_extended_result_codes(handle, 1);
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  // Checked before anything is written: a refused file is left as it was.
  if (Expected<int64_t> version = readUsableVersion(handle); !version) {
    return std::move(version).failure();
  }
  // Read as it is: every version's table has the columns a lookup reads,
  // and an answer dated after now is found as if fetched now.
  if (readOnly) {
    if (Expected<void> prepared = store->prepare(); !prepared) {
      return std::move(prepared).failure();
    }
    return store;
  }
  // A commit survives a killed process without a sync of its own: the
  // WAL is synced at each checkpoint. A power cut may lose the groups
  // since the last one (never the file's soundness); their rows are in the
  // output, and only a later run over other files asks them again. Set
  // first, so that making a new store syncs less too.
  if (Expected<void> sync = execute(handle, "PRAGMA synchronous = NORMAL"); !sync) {
    return std::move(sync).failure();
  }
  if (Expected<void> wal = useWal(handle); !wal) return std::move(wal).failure();
  if (Expected<void> schema = upgradeSchema(handle); !schema) return std::move(schema).failure();
  // An answer dated after now (a clock set wrong, or a file from elsewhere)
  // would never age: it counts as fetched now, so -max-age bounds it from now.
  const std::string now = std::to_string(secondsOf(WallClock::now()));
  const std::string undated = "UPDATE answers SET fetched = " + now + " WHERE fetched > " + now;
  if (Expected<void> dated = execute(handle, undated.c_str()); !dated) {
    return std::move(dated).failure();
  }
  if (Expected<void> prepared = store->prepare(); !prepared) return std::move(prepared).failure();
  return store;
}

Expected<void> SqliteAnswerStore::prepare() {
  // Each statement is kept for the whole run.
  const auto keep = [this](const char* sql, SqliteStatement& statement) -> Expected<void> {
    sqlite3_stmt* prepared = nullptr;
    const int code =
        sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    statement.reset(prepared);
    if (code != SQLITE_OK) return failed(db_.get(), code);
    return {};
  };
  if (Expected<void> kept =
          keep("SELECT CASE WHEN length(body) <= ?4 THEN body END, length(body) > ?4 FROM answers"
               " WHERE endpoint = ?1 AND payload = ?2 AND fetched >= ?3",
               lookup_);
      !kept) {
    return kept;
  }
  if (Expected<void> kept = keep("INSERT OR REPLACE INTO answers (endpoint, payload, body, "
                                 "fetched) VALUES (?1, ?2, ?3, ?4)",
                                 insert_);
      !kept) {
    return kept;
  }
  if (Expected<void> kept = keep("BEGIN", beginRead_); !kept) return kept;
  if (Expected<void> kept = keep("BEGIN IMMEDIATE", beginWrite_); !kept) return kept;
  if (Expected<void> kept = keep("COMMIT", commitTransaction_); !kept) return kept;
  return keep("SELECT EXISTS (SELECT 1 FROM answers)", anyAnswer_);
}

Expected<void> SqliteAnswerStore::beginSnapshot() {
  if (Expected<void> begun = execute(db_.get(), beginRead_.get()); !begun) return begun;
  snapshotEmpty_ = false;
  if (everHeldAnswers_) return {};
  // A new store (every first run) is empty, and stays so to this run until
  // its first group is written: its lookups would search in vain. The
  // statement is the snapshot's first read, so it sees what they would.
  int code = sqlite3_step(anyAnswer_.get());
  if (code == SQLITE_ROW) {
    everHeldAnswers_ = sqlite3_column_int(anyAnswer_.get(), 0) != 0;
    snapshotEmpty_ = !everHeldAnswers_;
    code = SQLITE_DONE;
  }
  sqlite3_reset(anyAnswer_.get());
  if (code != SQLITE_DONE) {
    Failure failure = failed(db_.get(), code);  // before the rollback resets the reason
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return failure;
  }
  return {};
}

Expected<void> SqliteAnswerStore::endSnapshot() {
  if (readsInSnapshot_ == 0) return {};
  readsInSnapshot_ = 0;
  return execute(db_.get(), commitTransaction_.get());
}

Expected<std::optional<std::string>> SqliteAnswerStore::find(std::string_view endpoint,
                                                             std::string_view payload) {
  if (!cutoff_) return std::optional<std::string>();
  if (readsInSnapshot_ == kReadsPerSnapshot) {
    if (Expected<void> ended = endSnapshot(); !ended) return std::move(ended).failure();
  }
  if (readsInSnapshot_ == 0) {
    if (Expected<void> begun = beginSnapshot(); !begun) return std::move(begun).failure();
  }
  ++readsInSnapshot_;
  if (snapshotEmpty_) return std::optional<std::string>();
  int code = bindText(lookup_.get(), 1, endpoint);
  if (code == SQLITE_OK) code = bindBytes(lookup_.get(), 2, payload);
  if (code == SQLITE_OK) code = sqlite3_bind_int64(lookup_.get(), 3, *cutoff_);
  if (code == SQLITE_OK) code = sqlite3_bind_int64(lookup_.get(), 4, maxBodyBytes_);
  std::optional<std::string> body;
  if (code == SQLITE_OK) code = sqlite3_step(lookup_.get());
  if (code == SQLITE_ROW && sqlite3_column_int(lookup_.get(), 1) != 0) {
    // Read without its bytes: the length alone says it is no answer. Each
    // request is counted once, though the count and the run both look it up.
    std::string key(endpoint);
    key += '\0';
    key += payload;
    tooLargeRequests_.insert(std::move(key));
    code = SQLITE_DONE;
  } else if (code == SQLITE_ROW) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(lookup_.get(), 0));
    const auto size = static_cast<size_t>(sqlite3_column_bytes(lookup_.get(), 0));
    body = size == 0 ? std::string() : std::string(bytes, size);
    code = SQLITE_DONE;
  }
  // No clear_bindings: every parameter is bound again before each step.
  sqlite3_reset(lookup_.get());
  if (code != SQLITE_DONE && code != SQLITE_OK) return failed(db_.get(), code);
  return body;
}

Expected<void> SqliteAnswerStore::put(KeptAnswer answer, WallClock::time_point now) {
  if (readOnly_) return {};
  if (!groupStarted_) groupStarted_ = now;
  pending_.push_back({std::move(answer), secondsOf(now)});
  // At the size once: a group that a held lock keeps waiting grows, and
  // is tried again when due, not at every answer.
  if (pending_.size() == groups_.answers || due(now)) return commit();
  return {};
}

bool SqliteAnswerStore::due(WallClock::time_point now) const {
  if (!groupStarted_) return false;
  // A clock set back counts as due: a group never waits on it.
  return now < *groupStarted_ || now - *groupStarted_ >= groups_.time;
}

Expected<void> SqliteAnswerStore::commitDue(WallClock::time_point now) {
  // A snapshot is never held while the run waits: other runs' checkpoints
  // would wait on it.
  if (Expected<void> ended = endSnapshot(); !ended) return ended;
  return due(now) ? commit() : Expected<void>();
}

Expected<void> SqliteAnswerStore::commit() {
  if (Expected<void> ended = endSnapshot(); !ended) return ended;
  groupStarted_.reset();
  if (pending_.empty()) return {};
  Transaction transaction(db_.get(), beginWrite_.get(), commitTransaction_.get());
  if (Expected<void> begun = transaction.begin(); !begun) {
    // Another program holds the write lock past the busy timeout: a lock
    // held is no failure of the store. The group waits for the next commit.
    if ((sqlite3_errcode(db_.get()) & 0xFF) == SQLITE_BUSY) return {};
    pending_.clear();
    return begun;
  }
  everHeldAnswers_ = true;
  // Once begun, the group goes whatever happens: a failed write is not
  // tried again. Its vector is kept for the next group: freeing it each
  // time would give the memory back to the system only to fault it in
  // again.
  struct Clear {
    std::vector<Pending>& pending;
    ~Clear() { pending.clear(); }
  } const clear{pending_};
  for (const auto& [answer, fetched] : pending_) {
    int code = bindText(insert_.get(), 1, answer.endpoint);
    if (code == SQLITE_OK) code = bindBytes(insert_.get(), 2, answer.payload);
    if (code == SQLITE_OK) code = bindBytes(insert_.get(), 3, answer.body);
    if (code == SQLITE_OK) code = sqlite3_bind_int64(insert_.get(), 4, fetched);
    if (code == SQLITE_OK) code = sqlite3_step(insert_.get());
    sqlite3_reset(insert_.get());
    if (code != SQLITE_DONE) return failed(db_.get(), code);
  }
  return transaction.commit();
}
