// A fixed-size SQLite connection pool: FIFO waiters with a deadline, connections recycled after
// an idle time and a lifetime, every connection with foreign keys on and a busy timeout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/connection.h"

namespace corvala::db {

struct PoolOptions {
  std::size_t max_connections = 10;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
  int busy_timeout_ms = 5000;
  std::size_t statement_cache = 100;
};

class Pool;

// A borrowed connection; back to the pool when it goes out of scope, rolled back first if a
// transaction is still open.
class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> c,
                   std::chrono::steady_clock::time_point born);
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& o) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  ~PooledConnection();

  Connection* operator->() const { return conn_.get(); }
  Connection& operator*() const { return *conn_; }
  Connection& get() const { return *conn_; }

 private:
  void release();
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
  std::chrono::steady_clock::time_point born_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // Opens the pool on an existing file and its first connection at once; DbQuery on failure.
  static std::shared_ptr<Pool> open(std::string path, PoolOptions options = {});

  // Waits in arrival order for a free connection; DbQuery "PoolTimedOut" after the timeout.
  PooledConnection acquire();

  const std::string& path() const { return path_; }
  std::size_t open_connections() const;

  Pool(std::string path, PoolOptions options);

 private:
  friend class PooledConnection;
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point born;
    std::chrono::steady_clock::time_point since;
  };
  struct Waiter {
    std::condition_variable cv;
    std::unique_ptr<Connection> handed;
    std::chrono::steady_clock::time_point born;
    bool granted = false;  // handed a connection, or leave to open one
  };

  void give_back(std::unique_ptr<Connection> c, std::chrono::steady_clock::time_point born);
  std::unique_ptr<Connection> connect();
  // Opens a connection for a slot already counted in `open_`; gives the slot back on failure.
  PooledConnection open_reserved();
  bool healthy(Connection& c, std::chrono::steady_clock::time_point born,
               std::chrono::steady_clock::time_point since) const;

  const std::string path_;
  const PoolOptions options_;
  mutable std::mutex mu_;
  std::vector<Idle> idle_;
  std::deque<Waiter*> waiters_;
  std::size_t open_ = 0;
};

}  // namespace corvala::db
