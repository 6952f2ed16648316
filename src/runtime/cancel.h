// Cancellation primitives: a one-shot sticky latch and a broadcast signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace corvala {

// Fires once and stays set. Waiters wake at once; subscribers are called on the firing thread
// (or at once when subscribing to a latch that has already fired).
class CancelLatch {
 public:
  class Subscription {
   public:
    Subscription() = default;
    Subscription(const CancelLatch* latch, std::uint64_t id) : latch_(latch), id_(id) {}
    Subscription(Subscription&& o) noexcept : latch_(o.latch_), id_(o.id_) { o.latch_ = nullptr; }
    Subscription& operator=(Subscription&& o) noexcept {
      if (this != &o) {
        reset();
        latch_ = o.latch_;
        id_ = o.id_;
        o.latch_ = nullptr;
      }
      return *this;
    }
    ~Subscription() { reset(); }
    void reset();

   private:
    const CancelLatch* latch_ = nullptr;
    std::uint64_t id_ = 0;
  };

  CancelLatch() = default;
  CancelLatch(const CancelLatch&) = delete;
  CancelLatch& operator=(const CancelLatch&) = delete;

  // Returns true for the call that set it.
  bool trigger();
  bool is_set() const;
  // Waits until set or until the time is up; returns whether it is set.
  bool wait_for(std::chrono::milliseconds d) const;
  void wait() const;

  // Calls `fn` when the latch fires. `fn` must not subscribe or unsubscribe this latch.
  [[nodiscard]] Subscription subscribe(std::function<void()> fn) const;

 private:
  friend class Subscription;
  void unsubscribe(std::uint64_t id) const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable std::map<std::uint64_t, std::function<void()>> subs_;
  mutable std::uint64_t next_id_ = 1;
  mutable bool firing_ = false;
  mutable std::condition_variable firing_done_;
  bool set_ = false;
};

// One fire reaches every latch registered at that moment; each receiver then stays cancelled.
class BroadcastSignal {
 public:
  // A receiver registered now; it fires with the next broadcast and stays set.
  std::shared_ptr<CancelLatch> subscribe();
  void broadcast();

 private:
  std::mutex mu_;
  std::map<std::uint64_t, std::weak_ptr<CancelLatch>> receivers_;
  std::uint64_t next_id_ = 1;
};

}  // namespace corvala
