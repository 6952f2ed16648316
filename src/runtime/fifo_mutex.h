// A mutual-exclusion lock that admits waiters in the order in which they asked.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace corvala {

class FifoMutex {
 public:
  void lock() {
    std::unique_lock l(mu_);
    const std::uint64_t ticket = next_ticket_++;
    cv_.wait(l, [&] { return serving_ == ticket; });
  }
  void unlock() {
    std::lock_guard l(mu_);
    ++serving_;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace corvala
