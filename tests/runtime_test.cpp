/*
 * Exercises the concurrency building blocks with real threads: a bounded queue, a cancel latch, a
 * broadcast signal, an event bus, a task pool, a thread with a chosen stack size and a first-come
 * lock. Where a test needs another thread to be blocked, it sleeps briefly to let that thread get
 * there, then releases it and joins before reading what it recorded. The latch is tested by itself
 * and also serves as a tool, to cancel a blocked send and to hold pool tasks. Waits on pool work
 * are bounded, so a missing wake-up shows as a failed check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "runtime/bounded_queue.h"
#include "runtime/cancel.h"
#include "runtime/event_bus.h"
#include "runtime/fifo_mutex.h"
#include "runtime/task_pool.h"

namespace corvala {
namespace {

using namespace std::chrono_literals;

// With room for two, items 0 and 1 go in and the send of 2 blocks until the receiver starts taking
// items.
TEST(BoundedQueue, DeliversInOrderAndBlocksWhenFull) {
  BoundedQueue<int> q(2);
  std::atomic<int> sent{0};
  std::thread producer([&] {
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(q.send(i), BoundedQueue<int>::SendResult::Sent);
      ++sent;
    }
    // Ends the receiving loop: once the queued items are taken, recv returns an empty optional
    // instead of waiting.
    q.finish();
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sent.load(), 2) << "the third send must wait for room";
  std::vector<int> got;
  while (auto v = q.recv()) got.push_back(*v);
  producer.join();
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A send with Wake::Later does not have to wake the receiver, which allows batching. The danger is
// a deadlock, with the sender waiting for room and the receiver waiting for a wake-up; a full
// queue must resolve it.
TEST(BoundedQueue, LaterSendsReachTheReceiverOnWakeAndWhenTheQueueFills) {
  using Q = BoundedQueue<int>;
  Q q(3);
  auto got = std::async(std::launch::async, [&] {
    std::vector<int> out;
    while (out.size() < 10) {
      auto batch = q.recv_all();
      if (batch.empty()) break;
      out.insert(out.end(), batch.begin(), batch.end());
    }
    return out;
  });
  std::this_thread::sleep_for(20ms);  // the receiver waits first
  std::thread producer([&] {
    // Never woken explicitly while filling: a full queue must hand over what it holds by itself.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(q.send(i, nullptr, Q::Wake::Later), Q::SendResult::Sent);
    // Needed for the remainder. If batches leave three at a time, items 0 to 8 go out through full
    // queues and item 9 sits alone in a queue that never fills.
    q.wake();
  });
  if (got.wait_for(10s) != std::future_status::ready) {
    q.close();  // unblocks both sides before the failure is reported
    got.wait();
    producer.join();
    FAIL() << "later sends never reached the receiver";
  }
  producer.join();
  std::vector<int> want(10);
  std::iota(want.begin(), want.end(), 0);
  EXPECT_EQ(got.get(), want);
  q.finish();
  // A finished, empty queue gives an empty batch at once, which is also what ends the receiver's
  // loop above.
  EXPECT_TRUE(q.recv_all().empty());
}

// The only slot is filled beforehand, so the second send has to block. The result tells the sender
// whether the queue was closed or its own latch fired.
TEST(BoundedQueue, BlockedSenderWakesOnCloseAndOnCancel) {
  {
    BoundedQueue<int> q(1);
    ASSERT_TRUE(q.try_send(1));
    std::thread t([&] { EXPECT_EQ(q.send(2), BoundedQueue<int>::SendResult::Closed); });
    std::this_thread::sleep_for(20ms);
    q.close();
    t.join();
  }
  {
    BoundedQueue<int> q(1);
    CancelLatch latch;
    ASSERT_TRUE(q.try_send(1));
    std::thread t([&] { EXPECT_EQ(q.send(2, &latch), BoundedQueue<int>::SendResult::Canceled); });
    std::this_thread::sleep_for(20ms);
    latch.trigger();
    t.join();
    // The canceled item was not queued; only the first one is left.
    EXPECT_EQ(q.size(), 1u);
  }
}

// After close nothing more goes in, but item 1 can still be received. Item 2 is thrown away by
// drop, so the last recv finds nothing.
TEST(BoundedQueue, CloseKeepsQueuedItemsDropDiscardsThem) {
  BoundedQueue<int> q(4);
  q.try_send(1);
  q.try_send(2);
  q.close();
  EXPECT_FALSE(q.try_send(3));
  EXPECT_EQ(q.recv(), 1);
  q.drop();
  EXPECT_EQ(q.recv(), std::nullopt);
}

TEST(CancelLatch, FiresOnceStaysSetAndCallsSubscribers) {
  CancelLatch latch;
  int calls = 0;
  auto sub = latch.subscribe([&] { ++calls; });
  EXPECT_FALSE(latch.wait_for(1ms));
  // Only the call that sets the latch returns true, so one of several triggering callers can know
  // it was the first.
  EXPECT_TRUE(latch.trigger());
  EXPECT_FALSE(latch.trigger());
  EXPECT_TRUE(latch.is_set());
  EXPECT_TRUE(latch.wait_for(0ms));
  EXPECT_EQ(calls, 1);
  int late = 0;
  auto sub2 = latch.subscribe([&] { ++late; });
  EXPECT_EQ(late, 1) << "subscribing to a fired latch calls at once";
}

TEST(CancelLatch, UnsubscribedCallbackIsNotCalled) {
  CancelLatch latch;
  int calls = 0;
  {
    // The subscription lasts as long as the returned handle, which ends with this block, before
    // the trigger.
    auto sub = latch.subscribe([&] { ++calls; });
  }
  latch.trigger();
  EXPECT_EQ(calls, 0);
}

// A broadcast is not remembered: c subscribes after it and stays unset, unlike a late subscriber
// to a fired CancelLatch.
TEST(BroadcastSignal, ReachesReceiversRegisteredAtThatMomentOnly) {
  BroadcastSignal signal;
  auto a = signal.subscribe();
  auto b = signal.subscribe();
  signal.broadcast();
  auto c = signal.subscribe();
  EXPECT_TRUE(a->is_set());
  EXPECT_TRUE(b->is_set());
  EXPECT_FALSE(c->is_set());
}

TEST(EventBus, EmitReachesListenersArmedNowAndOnceListenersFireOnce) {
  EventBus bus;
  int persistent = 0, once = 0;
  auto p = bus.listen("cancel-gen", [&](const std::string&) { ++persistent; });
  bus.listen_once("cancel-gen", [&](const std::string&) { ++once; });
  bus.listen_once("other", [&](const std::string&) { ADD_FAILURE(); });
  // emit returns how many listeners it reached: both at first, then only the persistent one. The
  // listener on "other" is never reached and is the one still counted at the end.
  EXPECT_EQ(bus.emit("cancel-gen"), 2u);
  EXPECT_EQ(bus.emit("cancel-gen"), 1u);
  EXPECT_EQ(persistent, 2);
  EXPECT_EQ(once, 1);
  EXPECT_TRUE(bus.unlisten(p));
  EXPECT_FALSE(bus.unlisten(p));
  EXPECT_EQ(bus.listener_count("cancel-gen"), 0u);
  EXPECT_EQ(bus.listener_count(), 1u);
}

TEST(EventBus, ListenerMayUnlistenItselfAndGuardRemoves) {
  EventBus bus;
  // Declared before listen because the callback captures it by reference and reads it during emit,
  // after the assignment. Removing a listener from inside its own call must neither deadlock nor
  // upset the emit in progress.
  EventBus::ListenerId id = 0;
  id = bus.listen("e", [&](const std::string&) { bus.unlisten(id); });
  bus.emit("e");
  EXPECT_EQ(bus.listener_count(), 0u);
  {
    ListenerGuard guard(bus, bus.listen_once("e", [](const std::string&) {}));
    EXPECT_EQ(bus.listener_count(), 1u);
  }
  EXPECT_EQ(bus.listener_count(), 0u);
}

// Six blocking tasks meet a core of two workers and a limit of 16. All six must start before any
// is released, which works only if the pool adds threads.
TEST(TaskPool, GrowsBeyondItsCoreWhenTasksBlock) {
  TaskPool pool(2, 16);
  CancelLatch release;
  std::atomic<int> started{0};
  for (int i = 0; i < 6; ++i) {
    pool.submit([&] {
      ++started;
      release.wait();
    });
  }
  // Gives the pool up to about a second, 200 steps of 5 ms, and stops as soon as all six have
  // started.
  for (int i = 0; i < 200 && started < 6; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(started.load(), 6) << "blocked tasks must not hold up the others";
  release.trigger();
}

TEST(TaskPool, OneTaskAtATimeRunsOnTheWorkerIdleTheShortestTime) {
  TaskPool pool(4, 4);
  // Waits until all four workers are idle, for about two seconds at most. Without this the worker
  // that ran the last task might not be idle again at the next submit, and another would rightly
  // take it.
  const auto all_idle = [&] {
    for (int i = 0; i < 400 && pool.idle_workers() < 4; ++i) std::this_thread::sleep_for(5ms);
    return pool.idle_workers() == 4;
  };
  ASSERT_TRUE(all_idle());
  std::vector<std::thread::id> ran;
  for (int i = 0; i < 8; ++i) {
    std::promise<std::thread::id> id;
    pool.submit([&] { id.set_value(std::this_thread::get_id()); });
    ran.push_back(id.get_future().get());
    ASSERT_TRUE(all_idle());
  }
  // Commands one after another find the data they read in the cache of one thread's core.
  EXPECT_EQ(std::count(ran.begin(), ran.end(), ran.front()), 8);
}

// The pool has a single worker, so the second task can run only if the exception of the first was
// caught.
TEST(TaskPool, ThrowingTaskDoesNotKillTheWorker) {
  TaskPool pool(1, 1);
  CancelLatch done;
  pool.submit([] { throw std::runtime_error("boom"); });
  pool.submit([&] { done.trigger(); });
  EXPECT_TRUE(done.wait_for(2s));
}

TEST(RunOnThread, UsesTheRequestedStack) {
  std::size_t stack = 0;
  ASSERT_TRUE(run_on_thread_with_stack(8 * 1024 * 1024, "ctx", [&] {
    // The size is asked for on the new thread itself, and read after the call returns, so the call
    // must have run the function to its end. The check is "at least", since the system may give
    // more than requested.
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(FifoMutex, AdmitsWaitersInArrivalOrder) {
  FifoMutex mu;
  std::vector<int> order;
  std::mutex order_mu;
  // The lock is held while the threads arrive, so all four have to queue. order has its own mutex,
  // so that recording does not depend on the lock under test.
  mu.lock();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      mu.lock();
      {
        std::lock_guard l(order_mu);
        order.push_back(i);
      }
      mu.unlock();
    });
    std::this_thread::sleep_for(20ms);  // let thread i queue before i+1
  }
  mu.unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace corvala
