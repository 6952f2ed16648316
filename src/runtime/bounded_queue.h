// A bounded multi-producer queue with close, drop and a blocking send that a cancel can wake.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/cancel.h"

namespace corvala {

template <class T>
class BoundedQueue {
 public:
  enum class SendResult { Sent, Closed, Canceled };

  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Whether a send wakes a waiting receiver at once, or leaves that to wake() (or to the next send
  // that finds the queue full): a producer that has several values at hand hands them over in
  // one go rather than one thread switch each.
  enum class Wake { Now, Later };

  // Waits for room. Returns Closed once the receiving side closed or dropped the queue, and
  // Canceled when `cancel` fires while waiting; the value is then not queued.
  SendResult send(T value, const CancelLatch* cancel = nullptr, Wake wake = Wake::Now) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return SendResult::Closed;
      if (items_.size() < capacity_) return push(std::move(value), wake);
      // Full: the receiver must see what waits before this sender sleeps.
      wake_receiver();
    }
    CancelLatch::Subscription sub;
    if (cancel) sub = cancel->subscribe([this] { wake_all(); });
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_ || (cancel && cancel->is_set()); });
    if (closed_) return SendResult::Closed;
    if (items_.size() >= capacity_) return SendResult::Canceled;
    return push(std::move(value), wake);
  }

  // Wakes the receiver for what Wake::Later sends left queued.
  void wake() {
    std::lock_guard lock(mu_);
    wake_receiver();
  }

  // Queues without waiting; false when full or closed.
  bool try_send(T value) {
    std::lock_guard lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  // Waits for a value; nothing once the queue is closed (or every sender finished) and empty.
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return !items_.empty() || closed_ || senders_done_; });
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return v;
  }

  // Waits for a value, then takes everything queued, oldest first; empty once the queue is closed
  // (or every sender finished) and empty.
  std::vector<T> recv_all() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return !items_.empty() || closed_ || senders_done_; });
    std::vector<T> out;
    out.reserve(items_.size());
    for (auto& v : items_) out.push_back(std::move(v));
    items_.clear();
    not_full_.notify_all();
    return out;
  }

  // The receiver closes: pending and later sends fail with Closed; queued items stay readable.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  // The receiver goes away: closes and discards what is queued.
  void drop() {
    std::lock_guard lock(mu_);
    closed_ = true;
    items_.clear();
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  // The sending side has finished: recv drains what is queued, then ends.
  void finish() {
    std::lock_guard lock(mu_);
    senders_done_ = true;
    not_empty_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }

  std::size_t capacity() const { return capacity_; }

 private:
  SendResult push(T value, Wake wake) {
    items_.push_back(std::move(value));
    if (wake == Wake::Now) wake_receiver();
    return SendResult::Sent;
  }

  void wake_receiver() { not_empty_.notify_one(); }

  void wake_all() {
    std::lock_guard lock(mu_);
    not_full_.notify_all();
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  bool closed_ = false;
  bool senders_done_ = false;
};

}  // namespace corvala
