/*
 * Lets one thread tell others to stop, through waits or callbacks. A latch is set once: trigger()
 * marks it under the lock, wakes the waiters, then runs the subscribed callbacks with the lock
 * released. A Subscription removes its callback when reset or destroyed, so it must not outlive
 * its latch. A BroadcastSignal holds its latches weakly and triggers those still alive.
 */
#include "runtime/cancel.h"

#include <vector>

namespace corvala {

void CancelLatch::Subscription::reset() {
  if (latch_) latch_->unsubscribe(id_);
  latch_ = nullptr;
}

bool CancelLatch::trigger() {
  std::map<std::uint64_t, std::function<void()>> subs;
  {
    std::lock_guard lock(mu_);
    if (set_) return false;
    set_ = true;
    // Swapped out so that the callbacks run unlocked; firing_ makes unsubscribe() wait until they
    // are done.
    subs.swap(subs_);
    firing_ = true;
  }
  cv_.notify_all();
  for (auto& [id, fn] : subs) fn();
  {
    std::lock_guard lock(mu_);
    firing_ = false;
  }
  firing_done_.notify_all();
  return true;
}

bool CancelLatch::is_set() const {
  std::lock_guard lock(mu_);
  return set_;
}

bool CancelLatch::wait_for(std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return set_; });
}

void CancelLatch::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return set_; });
}

CancelLatch::Subscription CancelLatch::subscribe(std::function<void()> fn) const {
  std::unique_lock lock(mu_);
  if (set_) {
    // Unlocked here too; the empty Subscription then has nothing to remove.
    lock.unlock();
    fn();
    return {};
  }
  const auto id = next_id_++;
  subs_.emplace(id, std::move(fn));
  return Subscription(this, id);
}

void CancelLatch::unsubscribe(std::uint64_t id) const {
  std::unique_lock lock(mu_);
  subs_.erase(id);
  // A callback being run by trigger() may still reference the subscriber's state: wait it out.
  firing_done_.wait(lock, [&] { return !firing_; });
}

std::shared_ptr<CancelLatch> BroadcastSignal::subscribe() {
  auto latch = std::make_shared<CancelLatch>();
  std::lock_guard lock(mu_);
  for (auto it = receivers_.begin(); it != receivers_.end();) {
    it = it->second.expired() ? receivers_.erase(it) : std::next(it);
  }
  receivers_.emplace(next_id_++, latch);
  return latch;
}

void BroadcastSignal::broadcast() {
  std::vector<std::shared_ptr<CancelLatch>> live;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, weak] : receivers_) {
      if (auto l = weak.lock()) live.push_back(std::move(l));
    }
    // A latch fires once, so the registry starts afresh after a broadcast.
    receivers_.clear();
  }
  for (auto& l : live) l->trigger();
}

}  // namespace corvala
