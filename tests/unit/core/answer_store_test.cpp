/*
 * Tests a SQLite-backed store that keeps response bodies under their exact endpoint and payload,
 * each with the time it was fetched. A test opens the store on one file in its own folder, puts
 * and commits answers, then often closes and reopens it, because the cutoff that decides which
 * answers are found is fixed at opening. Puts gather in a pending group until a commit, and
 * lookups read from a snapshot that a commit ends. Other tests prepare the file with plain SQL or
 * raw bytes before opening it, to check upgrades, read-only use and the reasons given for refusing
 * a file.
 */
#include "core/answer_store.hpp"

#include <sqlite3.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "support/temporary_directory.hpp"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using namespace std::literals;

// The same number of seconds stands as the fetched time in the SQL of the version-1 tests, so
// those rows lie exactly on the default cutoff and are still found. Change them together.
const WallClock::time_point kNow = WallClock::time_point{} + seconds(1797364800);
constexpr std::string_view kEndpoint = "POST /v2/gender";
constexpr std::string_view kPayload = R"({"first_name":"Anna"})";
constexpr std::string_view kBody = R"({"gender":"female","probability":0.91})";

class AnswerStoreTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without its folder.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  // Every call gives the same file, so stores opened one after another, or side by side, in a test
  // share their answers.
  std::string path() const { return (dir_ / "answers.db").string(); }

  // A refusal is recorded as a test failure and gives null, so callers check the pointer with
  // ASSERT_TRUE before using it. With the default cutoff, answers put at kNow are found and
  // anything fetched earlier is not.
  std::unique_ptr<SqliteAnswerStore> open(std::optional<WallClock::time_point> cutoff = kNow,
                                          StoreGroups groups = {}) {
    Expected<std::unique_ptr<SqliteAnswerStore>> opened =
        SqliteAnswerStore::open(path(), cutoff, groups);
    if (!opened) {
      ADD_FAILURE() << opened.failure().message;
      return nullptr;
    }
    // The result is moved from because a unique_ptr cannot be copied out of it.
    return std::move(opened).value();
  }

  // Gives the reason for a refusal. A store that opens after all yields a text that matches no
  // expected reason, so the comparison in the test fails and shows what happened.
  std::string refusal() {
    Expected<std::unique_ptr<SqliteAnswerStore>> opened = SqliteAnswerStore::open(path(), kNow);
    if (opened) return "(opened)";
    return opened.failure().message;
  }

  // Runs SQL on the file through a connection of its own.
  void sql(const std::string& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int code = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error);
    // The message is copied before SQLite frees it, and the connection is closed before the check,
    // since a failing ASSERT returns at once. That return leaves only this helper; the calling
    // test goes on.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(code, SQLITE_OK) << message;
  }

  // Reads the version through a plain SQLite connection, so the check does not rely on the store's
  // own idea of it. EXPECT is used because ASSERT needs a function returning void.
  int64_t userVersion() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr);
    sqlite3_step(statement);
    const int64_t version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return version;
  }

  // Replaces whatever the file held. The stream is a temporary, so the file is flushed and closed
  // by the end of the statement.
  void writeFile(std::string_view bytes) { std::ofstream(path(), std::ios::binary) << bytes; }

  // Made anew with the fixture for each test. It outlives the stores held in a test body, which
  // are closed before it is destroyed.
  TemporaryDirectory dir_{"nomira-store-test"};
};

KeptAnswer kept(std::string_view payload, std::string_view body) {
  return {std::string(kEndpoint), std::string(payload), std::string(body)};
}

// A miss gives nullopt. A failed lookup also gives nullopt but records a failure first, so a test
// that expects a miss cannot pass because of an error.
std::optional<std::string> found(AnswerStore& store, std::string_view endpoint,
                                 std::string_view payload) {
  Expected<std::optional<std::string>> result = store.find(endpoint, payload);
  if (!result) {
    ADD_FAILURE() << result.failure().message;
    return std::nullopt;
  }
  return *result;
}

// The s suffix makes a string that runs past the NUL; read as a C string, the body would lose its
// tail. The lookup is repeated after the first store is closed, so the second result has to come
// from the file.
TEST_F(AnswerStoreTest, KeepsTheBodyUnderTheExactRequestAcrossOpenings) {
  // Bytes that are not UTF-8, and a NUL, come back as they went in.
  const std::string body = "{\"gender\":\"f\xe9male\"}\0tail"s;
  {
    std::unique_ptr<SqliteAnswerStore> store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(found(*store, kEndpoint, kPayload), std::nullopt);
    ASSERT_TRUE(store->put(kept(kPayload, body), kNow));
    ASSERT_TRUE(store->commit());
    EXPECT_EQ(found(*store, kEndpoint, kPayload), body);
  }
  std::unique_ptr<SqliteAnswerStore> store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(found(*store, kEndpoint, kPayload), body);
  // Any other byte is another request.
  EXPECT_EQ(found(*store, kEndpoint, R"({"first_name":"anna"})"), std::nullopt);
  EXPECT_EQ(found(*store, kEndpoint, R"({"first_name": "Anna"})"), std::nullopt);
  EXPECT_EQ(found(*store, "POST /v2/country-of-origin", kPayload), std::nullopt);
}

TEST_F(AnswerStoreTest, FileIsMadeForItsOwnerOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files take their folder's ACLs";
#else
  // The store is a temporary that closes at the end of this statement, so the mode is read from a
  // file no longer in use.
  ASSERT_TRUE(open());
  const fs::perms mode = fs::status(path()).permissions();
  EXPECT_EQ(mode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  EXPECT_EQ(mode & fs::perms::owner_all, fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(AnswerStoreTest, CutoffDecidesWhatIsFound) {
  {
    std::unique_ptr<SqliteAnswerStore> store = open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->put(kept(kPayload, kBody), kNow));
    ASSERT_TRUE(store->commit());
  }
  // The cutoff is inclusive: an answer fetched at kNow is found with a cutoff of kNow and missed
  // with one a second later. No cutoff at all means nothing is found, although the answer is still
  // in the file.
  struct Case {
    std::optional<WallClock::time_point> cutoff;
    bool found;
  } const cases[] = {
      {kNow - seconds(1), true},
      {kNow, true},
      {kNow + seconds(1), false},
      {std::nullopt, false},  // every request asked again
  };
  for (const Case& c : cases) {
    std::unique_ptr<SqliteAnswerStore> store = open(c.cutoff);
    ASSERT_TRUE(store);
    EXPECT_EQ(found(*store, kEndpoint, kPayload).has_value(), c.found);
  }
}

// A body larger than any answer the service may give (planted, or a file
// damaged) is not given back: its request is asked again, and counted.
TEST_F(AnswerStoreTest, BodiesLargerThanAnAnswerAreNotGivenBack) {
  {
    std::unique_ptr<SqliteAnswerStore> store = open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->put(kept(kPayload, std::string(10, 'x')), kNow));
    ASSERT_TRUE(store->put(kept(R"({"first_name":"Bob"})", std::string(11, 'x')), kNow));
    ASSERT_TRUE(store->commit());
  }
  // The last argument is the largest body given back, here 10 bytes. The 10-byte body passes and
  // the 11-byte one is a miss that raises the count to 1. Both were written by a store opened
  // without this limit.
  Expected<std::unique_ptr<SqliteAnswerStore>> opened =
      SqliteAnswerStore::open(path(), kNow, StoreGroups{}, 10);
  ASSERT_TRUE(opened) << opened.failure().message;
  SqliteAnswerStore& store = **opened;
  EXPECT_EQ(found(store, kEndpoint, kPayload), std::string(10, 'x'));
  EXPECT_EQ(found(store, kEndpoint, R"({"first_name":"Bob"})"), std::nullopt);
  EXPECT_EQ(store.bodiesTooLarge(), 1u);
}

TEST_F(AnswerStoreTest, NewerAnswerReplacesTheOlder) {
  // Without a cutoff this store finds nothing, yet it still keeps what is put.
  std::unique_ptr<SqliteAnswerStore> store = open(std::nullopt);
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->put(kept(kPayload, "old"), kNow - seconds(100)));
  ASSERT_TRUE(store->commit());
  ASSERT_TRUE(store->put(kept(kPayload, kBody), kNow));
  ASSERT_TRUE(store->commit());
  store.reset();
  // The old answer was fetched 100 seconds before this cutoff. Finding the new body therefore
  // shows that the replacement took over the fetched time as well; with the old time the lookup
  // would miss.
  store = open(kNow);
  ASSERT_TRUE(store);
  EXPECT_EQ(found(*store, kEndpoint, kPayload), std::string(kBody));
}

TEST_F(AnswerStoreTest, AnswersAreWrittenInGroupsByTimeAndCount) {
  // A group is written once it is 1000 ms old or holds 3 answers, whichever comes first.
  const StoreGroups groups{milliseconds(1000), 3};
  std::unique_ptr<SqliteAnswerStore> store = open(kNow, groups);
  ASSERT_TRUE(store);
  // What another run sees, on a connection of its own.
  auto seen = [&](std::string_view payload) {
    // A new store is opened for each look, so it starts from what is committed by then and not
    // from an older snapshot.
    std::unique_ptr<SqliteAnswerStore> other = open(kNow, groups);
    return other ? found(*other, kEndpoint, payload) : std::nullopt;
  };

  ASSERT_TRUE(store->put(kept("a", kBody), kNow));
  ASSERT_TRUE(store->put(kept("b", kBody), kNow + milliseconds(400)));
  // Age counts from the first put of the group. At 999 ms nothing is due and both answers stay
  // pending; at 1000 ms both are written, though "b" has waited only 600 ms.
  ASSERT_TRUE(store->commitDue(kNow + milliseconds(999)));
  EXPECT_EQ(store->pending(), 2u);
  EXPECT_EQ(seen("a"), std::nullopt);
  ASSERT_TRUE(store->commitDue(kNow + milliseconds(1000)));  // a second after the group began
  EXPECT_EQ(store->pending(), 0u);
  EXPECT_EQ(seen("a"), std::string(kBody));
  EXPECT_EQ(seen("b"), std::string(kBody));

  // A full group goes at once.
  const WallClock::time_point later = kNow + seconds(10);
  for (std::string_view payload : {"c", "d"}) ASSERT_TRUE(store->put(kept(payload, kBody), later));
  EXPECT_EQ(store->pending(), 2u);
  // The third put reaches the count and writes the group itself, with no call to commitDue.
  ASSERT_TRUE(store->put(kept("e", kBody), later));
  EXPECT_EQ(store->pending(), 0u);
  EXPECT_EQ(seen("e"), std::string(kBody));

  // A clock set back does not hold a group for ever.
  ASSERT_TRUE(store->put(kept("f", kBody), later));
  // The time given is 5 seconds before the group began, so its age would be negative and might not
  // reach 1000 ms for long. The group is written at once instead.
  ASSERT_TRUE(store->commitDue(later - seconds(5)));
  EXPECT_EQ(store->pending(), 0u);

  // A put that is itself late writes its group.
  ASSERT_TRUE(store->put(kept("g", kBody), later));
  // "h" comes 2 seconds after "g" began the group, so the put writes both, although two answers
  // are fewer than the count of 3.
  ASSERT_TRUE(store->put(kept("h", kBody), later + seconds(2)));
  EXPECT_EQ(store->pending(), 0u);
}

TEST_F(AnswerStoreTest, RunThatOpenedItEmptyFindsAnswersWrittenSince) {
  // Lookups in a store empty to them are skipped: each later snapshot must
  // look again, whoever wrote meanwhile.
  std::unique_ptr<SqliteAnswerStore> first = open();
  std::unique_ptr<SqliteAnswerStore> second = open();
  ASSERT_TRUE(first && second);
  // This lookup matters for what follows: it opens the snapshot in which the store is empty.
  EXPECT_EQ(found(*first, kEndpoint, kPayload), std::nullopt);
  ASSERT_TRUE(second->put(kept(kPayload, kBody), kNow));
  ASSERT_TRUE(second->commit());
  // The snapshot open in `first` still sees the store empty, as before.
  EXPECT_EQ(found(*first, kEndpoint, kPayload), std::nullopt);
  // Nothing is pending in this store, yet the call still has to end its snapshot, or the answer
  // written by the other store would stay out of sight.
  ASSERT_TRUE(first->commitDue(kNow));  // ends the snapshot
  EXPECT_EQ(found(*first, kEndpoint, kPayload), std::string(kBody));

  // Its own writes are found too, from its next snapshot.
  ASSERT_TRUE(first->put(kept("own", kBody), kNow));
  ASSERT_TRUE(first->commit());
  EXPECT_EQ(found(*first, kEndpoint, "own"), std::string(kBody));
}

TEST_F(AnswerStoreTest, EmptyDatabaseIsUpgradedToTheCurrentSchema) {
  // Version 0 with no tables counts as a new store. The same version with a foreign table is
  // refused, as a later test checks.
  sql("PRAGMA user_version = 0");
  ASSERT_TRUE(open());
  EXPECT_EQ(userVersion(), kAnswerStoreVersion);
}

TEST_F(AnswerStoreTest, VersionOneIsUpgradedWithItsAnswers) {
  // Payloads are cast because SQLite never holds a text value equal to a blob, even when the bytes
  // agree. Two rows share the payload 'a' under different endpoints, to show that the upgrade
  // keeps both parts of the key.
  sql("CREATE TABLE answers (endpoint TEXT NOT NULL, payload BLOB NOT NULL,"
      " body BLOB NOT NULL, fetched INTEGER NOT NULL,"
      " PRIMARY KEY (endpoint, payload)) WITHOUT ROWID;"
      "INSERT INTO answers VALUES ('POST /v2/gender', CAST('a' AS BLOB), 'A', 1797364800);"
      "INSERT INTO answers VALUES ('POST /v2/nationality', CAST('a' AS BLOB), 'N', 1797364800);"
      "INSERT INTO answers VALUES ('POST /v2/gender', CAST('old' AS BLOB), 'O', 1);"
      "PRAGMA user_version = 1;");
  std::unique_ptr<SqliteAnswerStore> store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(userVersion(), kAnswerStoreVersion);
  EXPECT_EQ(found(*store, "POST /v2/gender", "a"), "A");
  EXPECT_EQ(found(*store, "POST /v2/nationality", "a"), "N");
  EXPECT_EQ(found(*store, "POST /v2/gender", "old"), std::nullopt);  // before the cutoff
  ASSERT_TRUE(store->put(kept("b", kBody), kNow));
  ASSERT_TRUE(store->commit());
  store.reset();
  // A cutoff at the epoch lets in the row fetched at second 1. It was hidden by the earlier
  // cutoff, not dropped by the upgrade.
  store = open(WallClock::time_point{});
  ASSERT_TRUE(store);
  EXPECT_EQ(found(*store, "POST /v2/gender", "old"), "O");
  EXPECT_EQ(found(*store, kEndpoint, "b"), std::string(kBody));
}

// A store the user may not write is read as it is: a version-1 file (not
// upgraded) and a 0400 one answer what they hold, keep nothing new and
// leave the file, with no -wal or -shm beside it, as it was.
TEST_F(AnswerStoreTest, AStoreThatCannotBeWrittenIsOnlyRead) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX modes";
#else
  // The test relies on the mode bits stopping writes, which they do not do for root.
  if (geteuid() == 0) GTEST_SKIP() << "root writes whatever the modes say";
  sql("CREATE TABLE answers (endpoint TEXT NOT NULL, payload BLOB NOT NULL,"
      " body BLOB NOT NULL, fetched INTEGER NOT NULL,"
      " PRIMARY KEY (endpoint, payload)) WITHOUT ROWID;"
      "INSERT INTO answers VALUES ('POST /v2/gender', CAST('a' AS BLOB), 'A', 1797364800);"
      "PRAGMA user_version = 1; PRAGMA journal_mode = WAL;");
  fs::permissions(path(), fs::perms::owner_read);
  {
    std::unique_ptr<SqliteAnswerStore> store = open();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->readOnly());
    EXPECT_EQ(found(*store, kEndpoint, "a"), "A");
    // Put and commit report success on a read-only store though nothing is kept, so a caller needs
    // no separate path for it.
    ASSERT_TRUE(store->put(kept("b", kBody), kNow));
    ASSERT_TRUE(store->commit());
    EXPECT_EQ(found(*store, kEndpoint, "b"), std::nullopt);
  }
  // Checked before userVersion() opens the file, as an ordinary connection to a database in WAL
  // mode may create these files itself.
  EXPECT_FALSE(fs::exists(path() + "-wal"));
  EXPECT_FALSE(fs::exists(path() + "-shm"));
  fs::permissions(path(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(userVersion(), 1);
#endif
}

// One file to refuse. The flag says whether the setup is written as raw bytes or run as SQL, and
// the reason must match the whole message.
struct RefusedCase {
  const char* name;
  std::string setup;  // SQL run on a fresh file, or the file's bytes
  bool bytes;
  std::string reason;
};

TEST_F(AnswerStoreTest, FilesThatAreNoStoreOfThisVersionAreRefused) {
  // The setup follows kAnswerStoreVersion, but the expected text spells out versions 3 and 2, so
  // it has to be edited when the constant is raised.
  const RefusedCase cases[] = {
      {"newer", "PRAGMA user_version = " + std::to_string(kAnswerStoreVersion + 1), false,
       "it was made by a newer nomira-batch (store version 3, this one reads up to 2)"},
      {"another program's", "CREATE TABLE people (name TEXT)", false,
       "it is a SQLite database of another program"},
      {"text", std::string(2048, 'x'), true, "it is not a SQLite database"},
      // Our version number, but not our table: made or changed elsewhere.
      {"our version without our table",
       "CREATE TABLE people (name TEXT); PRAGMA user_version = " +
           std::to_string(kAnswerStoreVersion),
       false, "it is a SQLite database of another program"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Each case needs a fresh file: two of them create the same table, and SQL cannot run on the
    // one that is plain text.
    fs::remove(path(), ignored);
    if (c.bytes) {
      writeFile(c.setup);
    } else {
      sql(c.setup);
    }
    EXPECT_EQ(refusal(), c.reason);
  }
  // A refused newer store is left as it was.
  EXPECT_TRUE(fs::exists(path()));
}

TEST_F(AnswerStoreTest, DamagedFileFailsWhenRead) {
  {
    std::unique_ptr<SqliteAnswerStore> store = open();
    ASSERT_TRUE(store);
    for (int k = 0; k < 2000; ++k) {
      ASSERT_TRUE(store->put(kept("payload " + std::to_string(k), kBody), kNow));
    }
    ASSERT_TRUE(store->commit());
  }
  // Moves everything from the write-ahead log into the main file and empties the log. Otherwise
  // intact pages could still be read from there after the main file is overwritten.
  sql("PRAGMA wal_checkpoint(TRUNCATE)");
  // Every page after the first overwritten.
  const auto size = static_cast<size_t>(fs::file_size(path()));
  // Makes sure there is plenty beyond the first 4096 bytes, and keeps the subtraction below from
  // wrapping round.
  ASSERT_GT(size, 8192u);
  {
    // Opening for both reading and writing keeps the existing content; for writing alone the file
    // would be cut to nothing.
    std::fstream file(path(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4096);
    const std::string junk(size - 4096, '\x5a');
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  Expected<std::unique_ptr<SqliteAnswerStore>> opened = SqliteAnswerStore::open(path(), kNow);
  std::string reason;
  // The damage may show at opening or only at the first lookup. Either is accepted, as long as the
  // message begins with the same words.
  if (!opened) {
    reason = opened.failure().message;
  } else {
    Expected<std::optional<std::string>> lookup = (*opened)->find(kEndpoint, "payload 1");
    ASSERT_FALSE(lookup);
    reason = lookup.failure().message;
  }
  EXPECT_EQ(reason.rfind("the file is damaged", 0), 0u) << reason;
}

TEST_F(AnswerStoreTest, AFolderIsRefusedAsOne) {
  ASSERT_TRUE(fs::create_directory(path()));
  EXPECT_EQ(refusal(), "it is a folder");
  // The refused folder must not have gained any file.
  EXPECT_TRUE(fs::is_empty(path()));
}

TEST_F(AnswerStoreTest, MissingFolderIsTheSystemsReason) {
  const std::string missing = (dir_ / "no-such-folder" / "answers.db").string();
  Expected<std::unique_ptr<SqliteAnswerStore>> opened = SqliteAnswerStore::open(missing, kNow);
  ASSERT_FALSE(opened);
#ifndef _WIN32
  // The wording comes from the system, so it is checked only off Windows; the failure itself is
  // required everywhere.
  EXPECT_NE(opened.failure().message.find("No such file"), std::string::npos)
      << opened.failure().message;
#endif
}

}  // namespace
