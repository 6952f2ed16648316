/*
 * Brings a database's schema up to date from SQL texts compiled into the program. The embedded
 * table is turned once into a list of Migration values, and the runner compares that list with the
 * rows of _schema_migrations on one pooled connection. Checks come first: a failed row or an
 * unknown version ends the run before a migration executes. Then each unrecorded migration runs in
 * its own transaction together with the row that records it, so a later start skips it.
 */
#include "db/migrations.h"

#include <algorithm>
#include <chrono>

#include "db/row.h"
#include "errors/error.h"

namespace corvala::db {

namespace embedded {
// Generated from src/db/migrations/*.sql at build time.
struct Source {
  std::int64_t version;
  const char* description;
  const char* sql;
  std::size_t size;
  const unsigned char* checksum;  // SHA-384 of the SQL text
};
extern const Source kMigrations[];
extern const std::size_t kMigrationCount;
}  // namespace embedded

std::string to_hex(const unsigned char* data, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high half of the byte comes first, then the low half: 0xAF gives index 10 and then 15,
    // so "af".
    s.push_back(digits[data[i] >> 4]);
    s.push_back(digits[data[i] & 15]);
  }
  return s;
}

const std::vector<Migration>& embedded_migrations() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<Migration> all = [] {
    std::vector<Migration> v;
    for (std::size_t i = 0; i < embedded::kMigrationCount; ++i) {
      const auto& s = embedded::kMigrations[i];
      // Each checksum was taken of its file when it was embedded.
      std::array<unsigned char, 48> sum{};
      std::copy_n(s.checksum, sum.size(), sum.begin());
      v.push_back(Migration{s.version, s.description, std::string(s.sql, s.size), sum});
    }
    return v;
  }();
  return all;
}

void run_migrations(Pool& pool, const std::vector<Migration>& migrations) {
  PooledConnection conn;
  try {
    conn = pool.acquire();
  } catch (const Error& e) {
    throw Error(MigrationError::caused(MigrationError::Kind::AcquireConnection, e));
  }
  try {
    conn->execute_batch(
        "CREATE TABLE IF NOT EXISTS _schema_migrations ("
        " version BIGINT PRIMARY KEY,"
        " description TEXT NOT NULL,"
        " installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,"
        " success BOOLEAN NOT NULL,"
        " checksum BLOB NOT NULL,"
        " execution_time BIGINT NOT NULL)");
    {
      // The insert further down writes TRUE, so a row found here was put there by something else.
      // The lowest such version is reported.
      auto st = conn->prepare("SELECT version FROM _schema_migrations WHERE success = false ORDER BY version LIMIT 1");
      if (st.step()) throw Error(MigrationError::of(MigrationError::Kind::Dirty, RowReader(st).i64("version")));
    }
    struct Applied {
      std::int64_t version;
      std::vector<unsigned char> checksum;
    };
    std::vector<Applied> applied;
    {
      auto st = conn->prepare("SELECT version, checksum FROM _schema_migrations ORDER BY version");
      const RowReader row(st);
      while (st.step()) applied.push_back({row.i64("version"), row.blob("checksum")});
    }
    for (const auto& a : applied) {
      bool known = false;
      // A recorded version that the list lacks means the schema was changed by migrations this
      // program does not know, so it stops before changing anything more.
      for (const auto& m : migrations) known = known || m.version == a.version;
      if (!known) throw Error(MigrationError::of(MigrationError::Kind::VersionMissing, a.version));
    }
    for (const auto& m : migrations) {
      const Applied* done = nullptr;
      for (const auto& a : applied) {
        if (a.version == m.version) done = &a;
      }
      if (done) {
        // The stored blob can have any length, and std::equal reads as many bytes from it as
        // m.checksum holds, so the sizes must be compared first.
        if (done->checksum.size() != m.checksum.size() ||
            !std::equal(m.checksum.begin(), m.checksum.end(), done->checksum.begin())) {
          throw Error(MigrationError::of(MigrationError::Kind::VersionMismatch, m.version));
        }
        continue;
      }
      const auto start = std::chrono::steady_clock::now();
      {
        // A throw before commit() leaves this scope and rolls back both the schema change and its
        // record.
        Transaction tx(*conn);
        try {
          conn->execute_batch(m.sql);
        } catch (const Error& e) {
          throw Error(MigrationError::caused(MigrationError::Kind::ExecuteMigration, e, m.version));
        }
        conn->prepare(
                "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time)"
                " VALUES (?1, ?2, TRUE, ?3, -1)")
            .bind(1, m.version)
            .bind(2, m.description)
            .bind_blob(3, m.checksum.data(), m.checksum.size())
            .run();
        tx.commit();
      }
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
      // Runs after the commit so that the time includes it. Until then the row holds -1, which no
      // check here reads.
      conn->prepare("UPDATE _schema_migrations SET execution_time = ?1 WHERE version = ?2")
          .bind(1, static_cast<std::int64_t>(elapsed))
          .bind(2, m.version)
          .run();
    }
  } catch (const Error& e) {
    // Errors that already name their migration failure pass unchanged; others are wrapped as
    // Execute.
    if (e.kind() == Error::Kind::Migration) throw;
    throw Error(MigrationError::caused(MigrationError::Kind::Execute, e));
  }
}

}  // namespace corvala::db
