/*
 * Keeps the process-wide count of running decodes and reserved pixel bytes behind one mutex, with
 * a thread-local record of what the current scope holds so that its end returns exactly that.
 */
#include "image/decode_budget.h"

#include <condition_variable>
#include <mutex>

namespace corvala::image {

namespace {

struct Budget {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t slots = 0;
  std::uint64_t reserved = 0;

  static Budget& instance() {
    static Budget b;
    return b;
  }
};

// What the scope of this thread holds.
struct Held {
  bool open = false;
  std::uint64_t bytes = 0;
};
thread_local Held t_held;

}  // namespace

DecodeScope::DecodeScope() : outer_(!t_held.open) {
  // A nested scope takes no second slot; waiting for one while holding another could deadlock.
  if (!outer_) return;
  auto& b = Budget::instance();
  std::unique_lock lock(b.mu);
  b.cv.wait(lock, [&] { return b.slots < kDecodeSlots; });
  ++b.slots;
  t_held = {true, 0};
}

DecodeScope::~DecodeScope() {
  if (!outer_) return;
  auto& b = Budget::instance();
  {
    std::lock_guard lock(b.mu);
    --b.slots;
    b.reserved -= t_held.bytes;
  }
  t_held = {};
  // Slot and memory waiters share this condition, so all are woken to recheck their own.
  b.cv.notify_all();
}

void reserve_decoded(std::uint64_t bytes) {
  if (!t_held.open) return;
  // An 8192x8192 RGBA image is 256 MiB and reserves 512 MiB, so two fit together.
  const std::uint64_t need = 2 * bytes;
  auto& b = Budget::instance();
  std::unique_lock lock(b.mu);
  if (t_held.bytes == 0) {
    b.cv.wait(lock, [&] { return b.reserved == 0 || b.reserved + need <= kDecodePixelBudget; });
  }
  b.reserved += need;
  t_held.bytes += need;
}

std::uint64_t reserved_decode_bytes() {
  auto& b = Budget::instance();
  std::lock_guard lock(b.mu);
  return b.reserved;
}

}  // namespace corvala::image
