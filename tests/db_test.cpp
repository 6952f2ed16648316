/*
 * Checks the SQLite layer from start-up down to single statements, each test on a database file in
 * a temporary folder of its own. The first tests start the database, often twice on the same file,
 * and look at the result through a separate plain SQLite handle, so the pool is not used to
 * confirm its own work. The schema tests share a fixture with one migrated database and one
 * session. The last tests cover how the pool hands out connections and takes them back, and how
 * cached statements bind, reset and wait for a lock. Failures are compared by the error's debug
 * text.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string_view>
#include <thread>

#include "base/paths.h"
#include "db/database.h"
#include "db/migrations.h"
#include "errors/error.h"
#include "support/harness.h"

namespace corvala {
namespace {

using namespace std::chrono_literals;
using testing::EnvGuard;
using testing::TempDir;

// Computes the digest directly with OpenSSL, independently of the database code; 384 bits are 48
// bytes.
std::array<unsigned char, 48> sha384(std::string_view bytes) {
  std::array<unsigned char, 48> out{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha384(), nullptr);
  return out;
}

// Turns a failure into text that can be compared. When nothing is thrown it returns "no error", so
// a missing failure shows up as an ordinary mismatch; exceptions of other types pass through.
std::string error_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.debug();
  }
  return "no error";
}

// Opens the file outside the pool, as another program would.
struct RawDb {
  sqlite3* db = nullptr;
  explicit RawDb(const std::filesystem::path& p) { sqlite3_open(p.c_str(), &db); }
  ~RawDb() { sqlite3_close(db); }
  // A failed assertion here returns from this helper only, and the calling test goes on with its
  // next line.
  void exec(const std::string& sql) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }
  // Gives -999 when there is no row or the SQL does not compile: stepping a null statement does
  // not report a row, and finalizing one does nothing. A NULL column reads as 0.
  std::int64_t scalar(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    std::int64_t v = -999;
    if (sqlite3_step(s) == SQLITE_ROW) v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return v;
  }
};

// Shipped migrations never change: an edit must show up here.
TEST(Migrations, ShippedChecksumsArePinned) {
  // The expected versions and names in the order they are applied. A new migration needs a line
  // here and a digest below.
  const std::pair<std::int64_t, const char*> pinned[] = {
      {20250115071037, "init"},
      {20250225030944, "add-image-table"},
      {20250310014022, "add-h2h"},
      {20260305145345, "add-chat-metrics"},
  };
  const auto& all = db::embedded_migrations();
  // Must hold before the loop, which uses the same index for both lists.
  ASSERT_EQ(std::size(pinned), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].version, pinned[i].first);
    EXPECT_EQ(all[i].description, pinned[i].second);
    // Shows that the stored checksum belongs to the SQL text, but an edit that changed both would
    // still pass. The fixed digests below catch that case.
    EXPECT_EQ(all[i].checksum, sha384(all[i].sql));
  }
  // SHA-384 of each shipped SQL text.
  EXPECT_EQ(db::to_hex(all[0].checksum.data(), 48),
            "009c479bb8e2d046057125dabae51348908f98224cfd670c27694b1a69dd29abfde7eac529083b56954db5c05c1c497c");
  EXPECT_EQ(db::to_hex(all[1].checksum.data(), 48),
            "509661acd5a01826bc2133bf51adedccee8290c3d37f1211ab1c79f1a9e15917f4aa887d14cc32945cb755f82f5a314d");
  EXPECT_EQ(db::to_hex(all[2].checksum.data(), 48),
            "82d55b793a95dbf389786f619251308133b6e675df98fe27760b2d86b5b4879b6827ab6bb40c600010c35e9301d15d37");
  EXPECT_EQ(db::to_hex(all[3].checksum.data(), 48),
            "3951d57ec2b828256064139bc0df2d77b29a6c807fc592cfd32ea802494a6e98dbb35eb1769ad770668c709b03e2e788");
}

// The data folder does not exist beforehand, so start-up has to create both it and the program's
// folder inside it.
TEST(Database, FirstStartCreatesFileRunsMigrationsAndDefaultProfile) {
  TempDir dir;
  EnvGuard data("XDG_DATA_HOME", (dir.path() / "data").string());
  auto pool = db::init_database();
  const auto file = dir.path() / "data" / "corvala" / "data.sqlite";
  ASSERT_TRUE(std::filesystem::exists(file));
  RawDb raw(file);
  // Counts only rows that are marked successful and hold a full 48-byte digest, so a half-written
  // entry would lower the number.
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM _schema_migrations WHERE success = 1 AND length(checksum) = 48"), 4);
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM _schema_migrations WHERE execution_time < 0"), 0);
  // The default profile has id 0, which the other tests rely on when they insert sessions. A
  // missing row would read as -999, so the 0 is a real value.
  EXPECT_EQ(raw.scalar("SELECT id FROM profiles WHERE name = 'default'"), 0);
}

// The sum of the recorded run times serves as a fingerprint: applying a migration again would
// record a newly measured time.
TEST(Database, SecondStartChangesNothing) {
  TempDir dir;
  EnvGuard data("XDG_DATA_HOME", dir.path().string());
  // The returned pool is dropped at once, so the second start below opens the file anew.
  db::init_database();
  const auto file = dir.path() / "corvala" / "data.sqlite";
  std::string before;
  {
    RawDb raw(file);
    before = std::to_string(raw.scalar("SELECT SUM(execution_time) FROM _schema_migrations"));
  }
  db::init_database();
  RawDb raw(file);
  EXPECT_EQ(std::to_string(raw.scalar("SELECT SUM(execution_time) FROM _schema_migrations")), before);
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM _schema_migrations"), 4);
}

// The lookup indexes (chats by session and parent, prompt images by chat) live outside the
// migration set: every start makes them when missing (an older database, or one an older build
// touched), the bookkeeping stays at the four shipped migrations, and the tree read uses them.
TEST(Database, ChatsLookupIndexIsMadeOutsideTheMigrations) {
  TempDir dir;
  const auto file = dir.path() / "data.sqlite";
  db::init_database_at(file);
  // Counts the two indexes by name only, so it cannot tell an outdated definition from the current
  // one.
  const std::string has_index =
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ('chats_session_parent', "
      "'prompt_images_chat')";
  // Gives one row for each column of the index, which is what separates the current form from the
  // narrower one.
  const std::string tree_columns = "SELECT COUNT(*) FROM pragma_index_info('chats_session_parent')";
  {
    RawDb raw(file);
    EXPECT_EQ(raw.scalar(has_index), 2);
    EXPECT_EQ(raw.scalar(tree_columns), 5);
    // Leaves a fully migrated database without the indexes, so the next start has no migration to
    // run and must still create them.
    raw.exec("DROP INDEX chats_session_parent; DROP INDEX prompt_images_chat");
  }
  db::init_database_at(file);
  {
    // The narrower tree index of an earlier build is made anew.
    RawDb raw(file);
    EXPECT_EQ(raw.scalar(has_index), 2);
    // The name is right but there are only two columns. A start that used nothing more than
    // "create if not exists" would leave it as it is, and the count of five below would fail.
    raw.exec("DROP INDEX chats_session_parent; CREATE INDEX chats_session_parent ON chats (session_id, parent_id)");
  }
  db::init_database_at(file);
  RawDb raw(file);
  EXPECT_EQ(raw.scalar(has_index), 2);
  EXPECT_EQ(raw.scalar(tree_columns), 5);
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM _schema_migrations"), 4);
  sqlite3_stmt* s = nullptr;
  // The query reads four columns besides the session it filters on. The id comes with each index
  // entry as the row id, so the index can answer the query without visiting the table.
  sqlite3_prepare_v2(
      raw.db,
      "EXPLAIN QUERY PLAN SELECT id, parent_id, priority, date_created, completed FROM chats WHERE session_id = 1", -1,
      &s, nullptr);
  // The fourth column of the query plan holds its readable description; the steps are joined into
  // one text to search.
  std::string plan;
  while (sqlite3_step(s) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(s, 3));
  sqlite3_finalize(s);
  EXPECT_NE(plan.find("chats_session_parent"), std::string::npos) << plan;
  // The name alone would also appear if the index were used just to find rows; this word shows
  // that the table itself is not read.
  EXPECT_NE(plan.find("COVERING INDEX"), std::string::npos) << plan;
}

// The XDG rules require an absolute path, so a relative value counts as not set. HOME is
// redirected too, so the fallback lands in the temporary folder and not in the real home.
TEST(Database, RelativeXdgDataHomeFallsBackToHome) {
  TempDir dir;
  EnvGuard home("HOME", dir.path().string());
  EnvGuard data("XDG_DATA_HOME", std::string("relative/dir"));
  db::init_database();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".local" / "share" / "corvala" / "data.sqlite"));
}

TEST(Database, UnwritableDataDirectoryFailsWithPermissionDenied) {
  // The superuser could create the file despite the mode set below, and the expected error would
  // not occur.
  if (geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
  TempDir dir;
  EnvGuard data("XDG_DATA_HOME", dir.path().string());
  // The folder is made beforehand so that its mode can be set: 0555 allows entering and listing it
  // but not creating a file in it.
  std::filesystem::create_directories(dir.path() / "corvala");
  chmod((dir.path() / "corvala").c_str(), 0555);
  EXPECT_EQ(error_text([] { db::init_database(); }), "Io(PermissionDenied)");
}

TEST(Database, NoHomeAndNoXdgMeansNoDataPath) {
  // No value removes the variable for the length of the test instead of setting it to an empty
  // text.
  EnvGuard home("HOME", std::nullopt);
  EnvGuard data("XDG_DATA_HOME", std::nullopt);
  // The password database may still know a home directory; only check when it does not.
  if (!paths::home_dir()) {
    EXPECT_EQ(error_text([] { db::init_database(); }), "NoDataPath");
  }
}

// One way to damage the bookkeeping table, with the error text the next start must give.
struct MigrationFailure {
  const char* name;
  const char* tamper;  // SQL run on a migrated database before the next start
  const char* expected;
};

// Start-up compares the recorded migrations with the built-in ones and refuses to continue on any
// disagreement. A row with success = 0 is dirty, a recorded version that the program does not have
// is missing, and a differing checksum is a mismatch. The version in the error tells which row is
// at fault.
TEST(Migrations, TamperedBookkeepingStopsStartUp) {
  const MigrationFailure cases[] = {
      {"dirty", "UPDATE _schema_migrations SET success = 0 WHERE version = 20250310014022",
       "Migration(Dirty(20250310014022))"},
      {"missing",
       "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
       "VALUES (20990101000000, 'future', 1, x'00', 1)",
       "Migration(VersionMissing(20990101000000))"},
      {"changed", "UPDATE _schema_migrations SET checksum = x'0102' WHERE version = 20250225030944",
       "Migration(VersionMismatch(20250225030944))"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto file = dir.path() / "data.sqlite";
    // A fresh database for each case, since a second damaged row could change which error is
    // reported first.
    db::init_database_at(file);
    {
      RawDb raw(file);
      // The inner block closes this handle before the next start opens the file.
      raw.exec(c.tamper);
    }
    EXPECT_EQ(error_text([&] { db::init_database_at(file); }), c.expected) << c.name;
  }
}

TEST(Migrations, PartlyMigratedDatabaseGetsTheRestInOrder) {
  TempDir dir;
  const auto file = dir.path() / "data.sqlite";
  auto all = db::embedded_migrations();
  {
    db::init_database_at(file);  // create the file
  }
  // The fully migrated file is removed again, because this test has to begin with no tables at
  // all.
  std::filesystem::remove(file);
  {
    // An empty file is a valid empty SQLite database, so the pool has something to open while the
    // schema is still missing.
    std::ofstream(file).close();
    auto pool = db::Pool::open(file.string());
    // Applies only "init" and "add-image-table", which leaves "add-h2h" and "add-chat-metrics" for
    // the next start.
    std::vector<db::Migration> first_two(all.begin(), all.begin() + 2);
    db::run_migrations(*pool, first_two);
    auto c = pool->acquire();
    // Inserted without a mode, before the third migration has run, so the later check shows what
    // that migration gives to rows already there.
    c->execute_batch("INSERT INTO sessions (profile_id, current_model) VALUES (0, 'm')");
  }
  auto pool = db::init_database_at(file);
  RawDb raw(file);
  // Two were recorded before and two are added; running the first two again would not be needed to
  // reach four.
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM _schema_migrations"), 4);
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sessions WHERE mode = 'normal'"), 1)
      << "a session from before the h2h migration is normal";
}

// A script that fails halfway must undo its own earlier statements but not the migrations before
// it.
TEST(Migrations, FailingScriptLeavesNoTrace) {
  TempDir dir;
  const auto file = dir.path() / "data.sqlite";
  std::ofstream(file).close();
  auto pool = db::Pool::open(file.string());
  std::vector<db::Migration> bad = {db::embedded_migrations()[0]};
  // The first statement succeeds and creates t, and only the second fails. Without a transaction
  // around the script, t would stay behind.
  bad.push_back(db::Migration{20990101000000, "broken", "CREATE TABLE t (x); SELECT nope FROM nowhere;", {}});
  // Set afterwards because it is computed from the SQL text now stored in the list.
  bad.back().checksum = sha384(bad.back().sql);
  const auto text = error_text([&] { db::run_migrations(*pool, bad); });
  EXPECT_NE(text.find("ExecuteMigration("), std::string::npos) << text;
  EXPECT_NE(text.find("20990101000000"), std::string::npos) << text;
  RawDb raw(file);
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM sqlite_master WHERE name = 't'"), 0);
  // Each migration is committed on its own, so the good one keeps its row while the broken one
  // leaves neither a table nor a record.
  EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM _schema_migrations"), 1) << "the first migration stays applied";
}

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = db::init_database_at(dir_.path() / "data.sqlite");
    conn_ = pool_->acquire();
    // The tests below refer to this session by its fixed id 3.
    conn_->execute_batch("INSERT INTO sessions (id, profile_id, current_model, mode) VALUES (3, 0, 'm', 'normal')");
  }
  // Returns -1 for a missing row as well as for NULL, so a test that must tell the two apart reads
  // the statement itself.
  std::int64_t scalar(const std::string& sql) {
    auto st = conn_->prepare(sql);
    return st.step() && !st.is_null(0) ? st.get_i64(0) : -1;
  }
  // Members are destroyed in reverse order: the connection goes back first, then the pool
  // reference is dropped, and the folder goes last, once nothing of the fixture uses the file.
  TempDir dir_;
  std::shared_ptr<db::Pool> pool_;
  db::PooledConnection conn_;
};

// Only the session and the content are given, so the other values read here come from the schema's
// defaults and from the view.
TEST_F(SchemaTest, ChatDefaultsAndViewColumns) {
  conn_->execute_batch("INSERT INTO chats (id, session_id, content) VALUES (10, 3, 'hi')");
  auto st = conn_->prepare(
      "SELECT role, completed, priority, date_created, image_count, agent_id FROM v_complete_chats WHERE id = 10");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "user");
  EXPECT_EQ(st.get_i64(1), 1);
  EXPECT_EQ(st.get_i64(2), 0);
  // The default date is the current time in Unix seconds; five seconds of tolerance allow for a
  // slow run.
  EXPECT_NEAR(static_cast<double>(st.get_i64(3)), static_cast<double>(std::time(nullptr)), 5);
  EXPECT_TRUE(st.is_null(4)) << "no images: null, not 0";
  EXPECT_TRUE(st.is_null(5));
}

TEST_F(SchemaTest, ViewCountsImagesAndShowsAgent) {
  // The agent is inserted before the chat that refers to it, because foreign keys are checked as
  // each statement runs.
  conn_->execute_batch(
      "INSERT INTO agents (id, model, session_id) VALUES (5, 'm', 3);"
      "INSERT INTO chats (id, session_id, content, agent_id) VALUES (10, 3, 'hi', 5);"
      "INSERT INTO prompt_images (chat_id, path) VALUES (10, 'a.png'), (10, 'b.png');");
  EXPECT_EQ(scalar("SELECT image_count FROM v_complete_chats WHERE id = 10"), 2);
  EXPECT_EQ(scalar("SELECT agent_id FROM v_complete_chats WHERE id = 10"), 5);
}

TEST_F(SchemaTest, ForeignKeysAreEnforcedOnEveryConnection) {
  // Holding three connections at once forces the pool to supply different ones. Taking and
  // returning one at a time could test the same connection three times.
  std::vector<db::PooledConnection> held;
  for (int i = 0; i < 3; ++i) held.push_back(pool_->acquire());
  for (auto& c : held) {
    // Session 3 exists and the other values are valid, so the unknown role is the only reason for
    // a refusal; likewise the unknown mode in the next statement.
    EXPECT_THROW(c->execute_batch("INSERT INTO chats (session_id, role, content) VALUES (3, 'robot', 'x')"), Error);
    EXPECT_THROW(c->execute_batch("INSERT INTO sessions (profile_id, current_model, mode) VALUES (0, 'm', 'weird')"),
                 Error);
  }
}

TEST_F(SchemaTest, DeletingASessionCascades) {
  // Builds a row in each table that depends on a session, parents first, and deletes the session
  // at the end of the same batch. Some rows are removed in two steps: the models, thoughts,
  // metrics and images refer to a chat, which in turn refers to the session.
  conn_->execute_batch(
      "INSERT INTO agents (id, model, session_id) VALUES (5, 'm', 3);"
      "INSERT INTO session_system_prompts (session_id, content) VALUES (3, 'sp');"
      "INSERT INTO chats (id, session_id, content) VALUES (10, 3, 'q');"
      "INSERT INTO chats (id, session_id, content, parent_id, agent_id) VALUES (11, 3, 'a', 10, 5);"
      "INSERT INTO chat_models VALUES (11, 'm');"
      "INSERT INTO cot_thoughts VALUES (11, 't', 5);"
      "INSERT INTO chat_metrics (chat_id) VALUES (11);"
      "INSERT INTO prompt_images (chat_id, path) VALUES (10, 'a.png');"
      "DELETE FROM sessions WHERE id = 3;");
  for (const char* t :
       {"chats", "agents", "session_system_prompts", "chat_models", "cot_thoughts", "chat_metrics", "prompt_images"}) {
    // Session 3 was the only one, so each table must be completely empty.
    EXPECT_EQ(scalar(std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
  }
}

TEST(Pool, WaitersAreServedInArrivalOrderAndTimeOut) {
  TempDir dir;
  db::PoolOptions opt;
  // With a single connection, already held below, every thread has to queue.
  opt.max_connections = 1;
  opt.acquire_timeout = 2000ms;
  auto pool = db::init_database_at(dir.path() / "data.sqlite", opt);
  auto held = pool->acquire();
  std::vector<int> order;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    // Each thread notes its number while it still holds the only connection, so the list shows the
    // order of service. The lock is released before the connection, as locals are destroyed in
    // reverse order.
    threads.emplace_back([&, i] {
      auto c = pool->acquire();
      std::lock_guard l(mu);
      order.push_back(i);
    });
    // Gives each thread time to join the queue before the next one starts. The whole build-up
    // takes about 90 ms, far below the two-second limit for waiting.
    std::this_thread::sleep_for(30ms);
  }
  // Assigning an empty connection returns the held one, which lets the first waiter go on.
  held = db::PooledConnection();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));

  opt.acquire_timeout = 50ms;
  // A separate pool on another file, where the short limit can run out without affecting the
  // threads above.
  auto short_pool = db::init_database_at(dir.path() / "other.sqlite", opt);
  auto only = short_pool->acquire();
  EXPECT_EQ(error_text([&] { short_pool->acquire(); }), "DbQuery(PoolTimedOut)");
}

TEST(Pool, ConnectionReturnedInsideATransactionIsRolledBack) {
  TempDir dir;
  db::PoolOptions opt;
  // A limit of one makes sure that the second acquire gets the very connection that was returned
  // with its transaction open.
  opt.max_connections = 1;
  auto pool = db::init_database_at(dir.path() / "data.sqlite", opt);
  {
    auto c = pool->acquire();
    // Neither commits nor rolls back, so the insert is still pending when the block ends and the
    // connection is returned.
    c->execute_batch(
        "BEGIN IMMEDIATE; INSERT INTO sessions (profile_id, current_model, mode) VALUES (0, 'm', 'normal');");
  }
  auto c = pool->acquire();
  EXPECT_FALSE(c->in_transaction());
  auto st = c->prepare("SELECT COUNT(*) FROM sessions");
  ASSERT_TRUE(st.step());
  // The row is gone, so the open work was undone, not committed, before the connection was handed
  // out again.
  EXPECT_EQ(st.get_i64(0), 0);
}

// Runs `scenario` as a user to whom permission bits apply: as root, in a child process as
// "nobody" (the folder handed over to it first); else in this process. Its exit status: 0 when
// every step held, else the number of the step that failed, named on standard error.
void run_as_ordinary_user(const std::filesystem::path& dir, const std::function<int()>& scenario) {
  if (geteuid() != 0) {
    ASSERT_EQ(scenario(), 0);
    return;
  }
  // The folder belongs to root at this point; without the change of owner the child could not
  // create its files there.
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  // The group is changed before the user, since a process that has given up root may no longer
  // change its group. Status 100 is kept apart from the step numbers of the scenario, and _Exit
  // ends the child without running the parent's clean-up.
  EXPECT_EXIT(
      {
        if (setgid(65534) != 0 || setuid(65534) != 0) std::_Exit(100);
        std::_Exit(scenario());
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Pool, AFileReadOnlyAtStartIsWrittenOnceItIsWritableAgain) {
  TempDir dir;
  const auto folder = dir.path() / "corvala";
  const auto file = folder / "data.sqlite";
  run_as_ordinary_user(dir.path(), [&]() -> int {
    // Returns an empty text on success and the error text otherwise. The statement inserts or
    // updates the model of profile 0, so it has something to write on every call.
    const auto write = [](db::Pool& pool, int n) {
      try {
        pool.acquire()->execute_batch("INSERT INTO default_models (profile_id, model) VALUES (0, 'm" +
                                      std::to_string(n) + "') ON CONFLICT DO UPDATE SET model = excluded.model");
        return std::string();
      } catch (const Error& e) {
        return e.debug();
      }
    };
    { db::init_database_at(file); }
    // Copied in read-only, as from a backup: the program still starts, and reads.
    chmod(file.c_str(), 0444);
    // The folder is locked as well as the file, because SQLite creates its journal files next to
    // the database.
    chmod(folder.c_str(), 0555);
    auto pool = db::init_database_at(file);
    // The pool opens without an error, and only the write is refused; a different error would mean
    // that the file failed for another reason.
    if (const auto e = write(*pool, 1); e.find("readonly") == std::string::npos) {
      std::fprintf(stderr, "step 1: a write to a read-only file did not fail as such: %s\n", e.c_str());
      return 1;
    }
    // The folder comes first, so that journal files can be created by the time the database file
    // is writable.
    chmod(folder.c_str(), 0755);
    chmod(file.c_str(), 0644);
    // Writable again: the next write goes through, with no restart.
    if (const auto e = write(*pool, 2); !e.empty()) {
      std::fprintf(stderr, "step 2: still refused once writable: %s\n", e.c_str());
      return 2;
    }
    // One more write shows that the recovery lasts and was not limited to a single connection or
    // attempt.
    if (const auto e = write(*pool, 3); !e.empty()) {
      std::fprintf(stderr, "step 3: %s\n", e.c_str());
      return 3;
    }
    return 0;
  });
}

TEST(Statement, AnEmptyTextIsBoundAsTextNeverAsNull) {
  TempDir dir;
  auto pool = db::init_database_at(dir.path() / "data.sqlite");
  auto c = pool->acquire();
  // The three views are equal as text but differ in their pointer: the first has a null one.
  // SQLite binds NULL when it is handed a null text pointer, so that case needs care.
  for (const std::string_view v : {std::string_view(), std::string_view(""), std::string_view("x", 0)}) {
    auto st = c->prepare("SELECT ?1 IS NULL, typeof(?1), length(?1)");
    st.bind(1, v);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.get_i64(0), 0);
    EXPECT_EQ(st.get_text(1), "text");
    EXPECT_EQ(st.get_i64(2), 0);
  }
}

// Placeholder 2 comes first in the SQL. Binding by number gives 10 - 3 = 7, while binding in order
// of appearance would give -7. The second use of ?1 needs no bind of its own.
TEST(Statement, NumberedPlaceholdersBindByNumber) {
  TempDir dir;
  auto pool = db::init_database_at(dir.path() / "data.sqlite");
  auto c = pool->acquire();
  auto st = c->prepare("SELECT ?2 - ?1, ?1");
  st.bind(1, 3).bind(2, 10);
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_i64(0), 7);
  EXPECT_EQ(st.get_i64(1), 3);
}

TEST(Statement, CachedStatementIsResetAndReusableAndNestedUseWorks) {
  TempDir dir;
  auto pool = db::init_database_at(dir.path() / "data.sqlite");
  auto c = pool->acquire();
  // Each turn prepares the same SQL after the previous statement has gone out of scope. A cached
  // statement must come back reset, or the new bind would be refused and the old row could still
  // be read.
  for (int i = 0; i < 3; ++i) {
    auto st = c->prepare("SELECT ?1");
    st.bind(1, i);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.get_i64(0), i);
  }
  auto outer = c->prepare("SELECT ?1");
  outer.bind(1, 1);
  // The outer statement is still in use, so the same SQL has to give a second, independent
  // statement. If both shared one, the bind of 2 would disturb the outer value of 1.
  auto inner = c->prepare("SELECT ?1");
  inner.bind(1, 2);
  ASSERT_TRUE(outer.step());
  ASSERT_TRUE(inner.step());
  EXPECT_EQ(outer.get_i64(0), 1);
  EXPECT_EQ(inner.get_i64(0), 2);
}

TEST(Statement, BusyTimeoutWaitsForAnotherWriter) {
  TempDir dir;
  auto pool = db::init_database_at(dir.path() / "data.sqlite");
  auto a = pool->acquire();
  auto b = pool->acquire();
  // Takes the write lock at once, so the other connection meets it as soon as it wants to write.
  a->execute_batch("BEGIN IMMEDIATE");
  // Only this thread uses connection a until the join, while the main thread works with b.
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    a->execute_batch("COMMIT");
  });
  EXPECT_NO_THROW({
    db::Transaction tx(*b);
    tx.commit();
  });
  // Must come before the connections go out of scope: the thread refers to a, and destroying a
  // thread that has not been joined ends the program.
  release.join();
}

}  // namespace
}  // namespace corvala
