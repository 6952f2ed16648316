/*
 * Lends SQLite connections to callers and takes them back, with open_ counting the slots in use,
 * whether lent, idle or just being opened. acquire() takes an idle connection, opens one in a free
 * slot, or queues a Waiter on its own stack. A PooledConnection returns its connection through
 * give_back(), which serves the oldest waiter before the idle list. The mutex guards the idle
 * list, the queue and the count.
 */
#include "db/pool.h"

#include "errors/error.h"

namespace corvala::db {

using Clock = std::chrono::steady_clock;

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> c, Clock::time_point born)
    : pool_(std::move(pool)), conn_(std::move(c)), born_(born) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
  if (this != &o) {
    // The connection held so far goes back to its own pool before the members are overwritten.
    release();
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
    born_ = o.born_;
  }
  return *this;
}

PooledConnection::~PooledConnection() { release(); }

void PooledConnection::release() {
  if (!conn_ || !pool_) return;
  if (conn_->in_transaction()) {
    try {
      conn_->execute_batch("ROLLBACK");
    } catch (...) {
      conn_.reset();  // a connection that cannot roll back is not reused
    }
  }
  // Moving conn_ out leaves it null, so a second release() does nothing. After a failed rollback a
  // null pointer is passed on purpose: give_back() treats it as expired and still settles the
  // slot.
  pool_->give_back(std::move(conn_), born_);
  pool_.reset();
}

Pool::Pool(std::string path, PoolOptions options) : path_(std::move(path)), options_(options) {}

std::shared_ptr<Pool> Pool::open(std::string path, PoolOptions options) {
  auto pool = std::make_shared<Pool>(std::move(path), options);
  auto first = pool->connect();
  std::lock_guard lock(pool->mu_);
  ++pool->open_;
  const auto now = Clock::now();
  pool->idle_.push_back(Idle{std::move(first), now, now});
  return pool;
}

std::unique_ptr<Connection> Pool::connect() {
  return Connection::open(path_, options_.busy_timeout_ms, options_.statement_cache);
}

bool Pool::healthy(Connection& c, Clock::time_point born, Clock::time_point since) const {
  const auto now = Clock::now();
  if (now - born >= options_.max_lifetime) return false;
  if (now - since >= options_.idle_timeout) return false;
  if (c.in_transaction()) return false;
  if (!c.reusable()) return false;
  try {
    c.prepare("SELECT 1").run();
  } catch (...) {
    return false;
  }
  return true;
}

PooledConnection Pool::acquire() {
  std::unique_lock lock(mu_);
  const auto deadline = Clock::now() + options_.acquire_timeout;
  for (;;) {
    // Only take a connection directly when nobody waits before us.
    while (waiters_.empty() && !idle_.empty()) {
      // The most recently returned connection is taken first. Age and idle time are checked at
      // this point, not by a timer.
      Idle idle = std::move(idle_.back());
      idle_.pop_back();
      if (healthy(*idle.conn, idle.born, idle.since)) {
        return PooledConnection(shared_from_this(), std::move(idle.conn), idle.born);
      }
      --open_;
      lock.unlock();
      idle.conn.reset();
      lock.lock();
    }
    if (waiters_.empty() && open_ < options_.max_connections) {
      ++open_;
      lock.unlock();
      return open_reserved();
    }
    Waiter w;
    waiters_.push_back(&w);
    const bool got = w.cv.wait_until(lock, deadline, [&] { return w.granted; });
    if (!got) {
      // The queue points at w on this stack frame, so the entry must go before the throw, while
      // the lock is still held.
      std::erase(waiters_, &w);
      throw Error(DbError::of(DbError::Kind::PoolTimedOut));
    }
    if (w.handed) return PooledConnection(shared_from_this(), std::move(w.handed), w.born);
    // Granted a free slot: open a fresh connection for it.
    lock.unlock();
    return open_reserved();
  }
}

PooledConnection Pool::open_reserved() {
  try {
    return PooledConnection(shared_from_this(), connect(), Clock::now());
  } catch (...) {
    std::lock_guard lock(mu_);
    --open_;
    throw;
  }
}

void Pool::give_back(std::unique_ptr<Connection> c, Clock::time_point born) {
  std::lock_guard lock(mu_);
  const auto now = Clock::now();
  const bool expired = !c || now - born >= options_.max_lifetime || !c->reusable();
  if (!waiters_.empty()) {
    Waiter* w = waiters_.front();
    waiters_.pop_front();
    // The slot changes owner without touching open_, whether a connection is handed over or the
    // waiter must open one. Notifying under the lock keeps w alive, since the waiter needs the
    // same lock to return.
    w->granted = true;
    if (!expired) {
      w->handed = std::move(c);
      w->born = born;
    }
    // An expired connection is closed below and its slot passes to the waiter.
    w->cv.notify_one();
    return;
  }
  if (expired) {
    --open_;
    return;
  }
  idle_.push_back(Idle{std::move(c), born, now});
}

std::size_t Pool::open_connections() const {
  std::lock_guard lock(mu_);
  return open_;
}

}  // namespace corvala::db
