/*
 * Runs queued tasks on detached worker threads that share one mutex, and runs single functions on
 * threads outside the pool. submit() queues a task, then wakes an idle worker or, below the
 * maximum, starts one; worker_loop() takes tasks in queue order and runs them unlocked. Detached
 * workers cannot be joined, so the destructor waits for their count to reach zero.
 */
#include "runtime/task_pool.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

namespace corvala {

namespace {
constexpr auto kIdleExit = std::chrono::seconds(30);

// An exception leaving a thread's function would end the process, so it is logged and dropped
// here.
void run_guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "task failed\n");
  }
}
}  // namespace

TaskPool::TaskPool(std::size_t min_threads, std::size_t max_threads)
    : min_threads_(min_threads), max_threads_(max_threads < min_threads ? min_threads : max_threads) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < min_threads_; ++i) {
    ++threads_;
    std::thread([this] { worker_loop(true); }).detach();
  }
}

TaskPool::~TaskPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  // Woken without a task, these see stopping_ and leave; busy workers empty the queue first.
  for (Idle* w : idle_) w->cv.notify_one();
  exited_.wait(lock, [&] { return threads_ == 0; });
}

void TaskPool::submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
  if (!idle_.empty()) {
    Idle* w = idle_.back();
    // Off the list at once, so that the next submit picks another worker.
    idle_.pop_back();
    w->woken = true;
    w->cv.notify_one();
  } else if (threads_ < max_threads_) {
    ++threads_;
    std::thread([this] { worker_loop(false); }).detach();
  }
}

std::size_t TaskPool::idle_workers() {
  std::lock_guard lock(mu_);
  return idle_.size();
}

void TaskPool::worker_loop(bool core) {
  Idle self;
  std::unique_lock lock(mu_);
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_) break;
      self.woken = false;
      idle_.push_back(&self);
      const auto called = [&] { return self.woken || stopping_; };
      bool woke = true;
      if (core) {
        self.cv.wait(lock, called);
      } else {
        woke = self.cv.wait_for(lock, kIdleExit, called);
      }
      // Not handed a task (stopping, or idle too long): still listed.
      if (!self.woken) std::erase(idle_, &self);
      // Only an extra worker can time out; one handed a task at the last moment has `woken` set
      // and stays.
      if (!woke) break;
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    run_guarded(task);
    lock.lock();
  }
  --threads_;
  exited_.notify_all();
}

void spawn_detached(std::function<void()> fn) {
  std::thread([fn = std::move(fn)] { run_guarded(fn); }).detach();
}

bool run_on_thread_with_stack(std::size_t stack_bytes, const char* name, std::function<void()> fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
    pthread_attr_destroy(&attr);
    return false;
  }
  // The new thread takes over this object and frees it; if no thread was created, it is deleted
  // below.
  auto* heap_fn = new std::function<void()>(std::move(fn));
  pthread_t tid;
  const int rc = pthread_create(
      &tid, &attr,
      [](void* p) -> void* {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
        return nullptr;
      },
      heap_fn);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap_fn;
    return false;
  }
  pthread_setname_np(tid, name);
  // Blocks until `fn` has returned, so `fn` may refer to the caller's locals.
  pthread_join(tid, nullptr);
  return true;
}

}  // namespace corvala
