// Worker threads for command handlers, and detached tasks for long-running work.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvala {

// A pool that keeps `min_threads` workers and grows on demand up to `max_threads`, so a handler
// that waits on the network does not hold up the others. Idle extra workers exit after a while.
class TaskPool {
 public:
  explicit TaskPool(std::size_t min_threads = 4, std::size_t max_threads = 64);
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  // Runs what is queued, then joins every worker.
  ~TaskPool();

  void submit(std::function<void()> task);
  // The workers waiting for a task.
  std::size_t idle_workers();

 private:
  // A worker waiting for a task; each has its own wake-up, so that the one idle the shortest
  // time takes the next task (its core still holds what the last command read).
  struct Idle {
    std::condition_variable cv;
    bool woken = false;
  };

  void worker_loop(bool core);

  const std::size_t min_threads_;
  const std::size_t max_threads_;
  std::mutex mu_;
  std::condition_variable exited_;
  std::deque<std::function<void()>> tasks_;
  std::vector<Idle*> idle_;  // the most recently idle last
  std::size_t threads_ = 0;
  bool stopping_ = false;
};

// Runs `fn` on a thread of its own that nobody joins; for generations and pulls that may last
// minutes and must not occupy the pool.
void spawn_detached(std::function<void()> fn);

// Starts a thread with the given stack size; false when it cannot be created.
bool run_on_thread_with_stack(std::size_t stack_bytes, const char* name, std::function<void()> fn);

}  // namespace corvala
