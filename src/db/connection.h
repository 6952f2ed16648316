// A SQLite connection with a prepared-statement cache, its statements and transactions.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace corvala::db {

class Connection;

// Throws DbQuery for the connection's last error.
[[noreturn]] void throw_sqlite(sqlite3* db, int rc);

// One prepared statement borrowed from its connection's cache. Reset and its bindings cleared
// when it goes out of scope. Placeholders are ?1, ?2 …: index N binds the N-th value.
class Statement {
 public:
  Statement(Connection* conn, sqlite3_stmt* stmt, bool cached);
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::int64_t v);
  Statement& bind(int index, int v) { return bind(index, static_cast<std::int64_t>(v)); }
  Statement& bind(int index, double v);
  Statement& bind(int index, std::string_view v);
  Statement& bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, const char* v) { return bind(index, std::string_view(v)); }
  Statement& bind(int index, std::nullptr_t);
  Statement& bind_blob(int index, const void* data, std::size_t size);
  template <class T>
  Statement& bind(int index, const std::optional<T>& v) {
    return v ? bind(index, *v) : bind(index, nullptr);
  }

  // Steps once; true while a row is available.
  bool step();
  // Steps to the end; for statements without rows.
  void run();
  // Rows changed by the last run.
  std::int64_t changes() const;

  // Index of a result column by name; throws DbQuery ColumnNotFound when absent.
  int column_index(std::string_view name) const;
  bool is_null(int col) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL of the current row.
  int column_type(int col) const;
  std::int64_t get_i64(int col) const;
  std::string get_text(int col) const;
  // The text of the current row, valid until the next step or reset.
  std::string_view get_text_view(int col) const;
  std::vector<unsigned char> get_blob(int col) const;
  std::optional<std::int64_t> get_opt_i64(int col) const;
  std::optional<std::string> get_opt_text(int col) const;

 private:
  Connection* conn_;
  sqlite3_stmt* stmt_;
  bool cached_;
};

class Connection {
 public:
  // Opens an existing file read-write (never creates it). The path is a plain path.
  static std::unique_ptr<Connection> open(const std::string& path, int busy_timeout_ms, std::size_t statement_cache);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Statement prepare(std::string_view sql);
  // Runs one or more statements without results.
  void execute_batch(const std::string& sql);
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;
  sqlite3* raw() const { return db_; }
  // How long a statement waits for a busy database before it fails.
  void set_busy_timeout(int ms);
  int busy_timeout() const { return busy_timeout_ms_; }

  // False once the connection cannot write where a new one could: SQLite keeps a connection
  // that opened a read-only file read-only for good, and one that was refused a write (a moved
  // file, a folder that refused the journal) is not trusted with the next. The pool then opens
  // a new connection in its place.
  bool reusable() const;

 private:
  friend class Statement;
  Connection(sqlite3* db, std::size_t cache_cap, std::string path)
      : db_(db), cache_cap_(cache_cap), path_(std::move(path)) {}
  void give_back(sqlite3_stmt* stmt);
  // Notes a failed call's result code.
  void failed(int rc);

  struct Cached {
    sqlite3_stmt* stmt;
    bool in_use;
    std::list<std::string>::iterator lru;
  };
  sqlite3* db_;
  std::size_t cache_cap_;
  std::string path_;
  bool opened_read_only_ = false;
  bool refused_write_ = false;
  int busy_timeout_ms_ = 0;
  std::unordered_map<std::string, Cached> cache_;
  std::unordered_map<sqlite3_stmt*, std::string> by_stmt_;
  std::list<std::string> lru_;  // front: most recently used
};

// BEGIN IMMEDIATE … COMMIT; rolled back when it goes out of scope uncommitted.
class Transaction {
 public:
  explicit Transaction(Connection& c);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  Connection* conn_;
  bool done_ = false;
};

}  // namespace corvala::db
