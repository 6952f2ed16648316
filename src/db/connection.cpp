/*
 * Wraps SQLite connections, statements and transactions so that resources are released by
 * destructors and errors arrive as exceptions. Connection::prepare lends out statements from a
 * cache keyed by SQL text; a Statement's destructor resets its handle and gives it back or
 * finalizes it. Failures on the step and batch paths also pass through Connection::failed, which
 * remembers refused writes so that reusable() can reject the connection later. Statements must be
 * destroyed before their connection.
 */
#include "db/connection.h"

#include <sqlite3.h>
#include <unistd.h>

#include "errors/error.h"

namespace corvala::db {

namespace {
Error sqlite_error(int code, std::string_view message) { return DbError::sqlite(code, std::string(message)); }
}  // namespace

// Message and code are read from the connection at once, because its next SQLite call may
// overwrite them. The extended code is more precise: a unique violation is 2067, not the general
// constraint code 19.
void throw_sqlite(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int code = db ? sqlite3_extended_errcode(db) : rc;
  throw sqlite_error(code, msg ? msg : "");
}

// ---- Statement ----

Statement::Statement(Connection* conn, sqlite3_stmt* stmt, bool cached) : conn_(conn), stmt_(stmt), cached_(cached) {}

// The source loses its handle, so its destructor returns early and the statement is released only
// once.
Statement::Statement(Statement&& o) noexcept : conn_(o.conn_), stmt_(o.stmt_), cached_(o.cached_) { o.stmt_ = nullptr; }

Statement::~Statement() {
  if (!stmt_) return;
  // Resetting ends the statement's hold on its read or write, and clearing the bindings keeps old
  // values from reaching the next borrower of a cached handle.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  if (cached_) {
    conn_->give_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

namespace {
void check_bind(sqlite3_stmt* s, int rc) {
  if (rc != SQLITE_OK) throw_sqlite(sqlite3_db_handle(s), rc);
}
}  // namespace

// Parameter indexes start at 1, while column indexes in the getters start at 0.
Statement& Statement::bind(int index, std::int64_t v) {
  check_bind(stmt_, sqlite3_bind_int64(stmt_, index, v));
  return *this;
}
Statement& Statement::bind(int index, double v) {
  check_bind(stmt_, sqlite3_bind_double(stmt_, index, v));
  return *this;
}
Statement& Statement::bind(int index, std::string_view v) {
  // A view with no storage is still a text: SQLite binds NULL for a null pointer.
  check_bind(stmt_,
             sqlite3_bind_text64(stmt_, index, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind(int index, std::nullptr_t) {
  check_bind(stmt_, sqlite3_bind_null(stmt_, index));
  return *this;
}
// SQLite copies the bytes, so the buffer may go after the call. A null `data` binds NULL, unlike
// the text overload.
Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
  check_bind(stmt_, sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT));
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Recorded before the throw, so the connection knows of a refused write even if the caller
  // swallows the exception.
  conn_->failed(rc);
  throw_sqlite(sqlite3_db_handle(stmt_), rc);
}

void Statement::run() {
  while (step()) {}
}

// Counts rows of the connection's latest completed insert, update or delete, so read it before
// running another.
std::int64_t Statement::changes() const { return sqlite3_changes64(sqlite3_db_handle(stmt_)); }

// Compares names exactly and scans from the left, so the first of two equal names wins.
int Statement::column_index(std::string_view name) const {
  const int n = sqlite3_column_count(stmt_);
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(stmt_, i);
    if (c && name == c) return i;
  }
  throw Error(DbError::column_not_found(std::string(name)));
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }
std::int64_t Statement::get_i64(int col) const { return sqlite3_column_int64(stmt_, col); }
std::string Statement::get_text(int col) const {
  // The text is fetched before its length: the fetch may convert the value to UTF-8 and change its
  // byte count.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}
// The view points into SQLite's memory and lasts only until the next step, the reset or a
// conversion of that column.
std::string_view Statement::get_text_view(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}
std::vector<unsigned char> Statement::get_blob(int col) const {
  const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::vector<unsigned char>(p, p + n) : std::vector<unsigned char>();
}
std::optional<std::int64_t> Statement::get_opt_i64(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_i64(col);
}
std::optional<std::string> Statement::get_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_text(col);
}

// ---- Connection ----

std::unique_ptr<Connection> Connection::open(const std::string& path, int busy_timeout_ms,
                                             std::size_t statement_cache) {
  sqlite3* db = nullptr;
  // Without the create flag a missing file is an error. Without SQLite's connection mutex, two
  // threads must not use the connection at the same time.
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and must be closed; the
    // text is copied first.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close_v2(db);
    throw sqlite_error(code, msg);
  }
  std::unique_ptr<Connection> c(new Connection(db, statement_cache, path));
  // A file it may not write is opened read-only, silently.
  c->opened_read_only_ = sqlite3_db_readonly(db, "main") == 1;
  sqlite3_extended_result_codes(db, 1);
  c->set_busy_timeout(busy_timeout_ms);
  // Foreign key enforcement is a per-connection setting, so every open has to turn it on.
  c->execute_batch("PRAGMA foreign_keys = ON;");
  return c;
}

Connection::~Connection() {
  for (auto& [sql, c] : cache_) sqlite3_finalize(c.stmt);
  sqlite3_close_v2(db_);
}

Statement Connection::prepare(std::string_view sql) {
  std::string key(sql);
  if (auto it = cache_.find(key); it != cache_.end()) {
    if (!it->second.in_use) {
      it->second.in_use = true;
      // Splicing moves the list node without invalidating the iterator kept in the cache entry.
      lru_.splice(lru_.begin(), lru_, it->second.lru);
      return Statement(this, it->second.stmt, true);
    }
    // Already borrowed (a nested use of the same text): a fresh statement of its own.
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v2(db_, key.c_str(), static_cast<int>(key.size()), &s, nullptr);
    if (rc != SQLITE_OK) throw_sqlite(db_, rc);
    return Statement(this, s, false);
  }
  sqlite3_stmt* s = nullptr;
  const int rc =
      sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) throw_sqlite(db_, rc);
  if (cache_cap_ == 0) return Statement(this, s, false);
  // Evict the least recently used idle statement when full.
  if (cache_.size() >= cache_cap_) {
    for (auto it = lru_.rbegin(); it != lru_.rend(); ++it) {
      auto c = cache_.find(*it);
      if (c != cache_.end() && !c->second.in_use) {
        // The map entry is erased last, because the statement pointer and the list position are
        // read from it.
        sqlite3_finalize(c->second.stmt);
        by_stmt_.erase(c->second.stmt);
        lru_.erase(c->second.lru);
        cache_.erase(c);
        break;
      }
    }
  }
  // Still full means that all cached statements are borrowed, so this one is finalized after use.
  if (cache_.size() >= cache_cap_) return Statement(this, s, false);
  lru_.push_front(key);
  cache_.emplace(key, Cached{s, true, lru_.begin()});
  by_stmt_.emplace(s, key);
  return Statement(this, s, true);
}

void Connection::give_back(sqlite3_stmt* stmt) {
  auto it = by_stmt_.find(stmt);
  if (it == by_stmt_.end()) {
    sqlite3_finalize(stmt);
    return;
  }
  // The place in the usage list stays as it was; only prepare() moves an entry to the front.
  cache_.at(it->second).in_use = false;
}

void Connection::set_busy_timeout(int ms) {
  sqlite3_busy_timeout(db_, ms);
  busy_timeout_ms_ = ms;
}

void Connection::execute_batch(const std::string& sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    const int code = sqlite3_extended_errcode(db_);
    failed(code);
    throw sqlite_error(code, msg);
  }
}

void Connection::failed(int rc) {
  // The low byte is the primary code, so extended variants count too: 1032 & 0xff is 8,
  // SQLITE_READONLY.
  if ((rc & 0xff) == SQLITE_READONLY) refused_write_ = true;
}

bool Connection::reusable() const {
  if (refused_write_) return false;
  // Opened read-only, while the file can now be written.
  return !opened_read_only_ || access(path_.c_str(), W_OK) != 0;
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction ----

Transaction::Transaction(Connection& c) : conn_(&c) { c.execute_batch("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  // SQLite can roll back by itself after some errors, and a second ROLLBACK would then fail.
  // Exceptions are swallowed because one leaving a destructor ends the program.
  if (!done_ && conn_->in_transaction()) {
    try {
      conn_->execute_batch("ROLLBACK");
    } catch (...) {}
  }
}

void Transaction::commit() {
  conn_->execute_batch("COMMIT");
  // Set only after COMMIT succeeds; if it throws, for instance because the database is busy, the
  // destructor still rolls back.
  done_ = true;
}

}  // namespace corvala::db
