#include "klib/task/runtime.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "klib/sync/locks/async_lock.h"
#include "klib/task/future.h"
#include "klib/task/select.h"
#include "klib/task/timer.h"
#include "klib/task/yield.h"
#include "klib/testing/eventually.h"

namespace klib {
namespace {

using namespace std::chrono_literals;

Future<int> square(int x) {
  co_await yield_now();
  co_return x* x;
}

TEST(RuntimeTest, SpawnAndJoinFromOutsideAndInsideTasks) {
  Runtime rt({.worker_threads = 2});
  EXPECT_EQ(rt.block_on(rt.spawn(square(7))), 49);

  auto sum_of_squares = [&rt]() -> Future<int> {
    std::vector<Task<int>> tasks;
    for (int i = 1; i <= 10; ++i) tasks.push_back(rt.spawn(square(i)));
    int sum = 0;
    for (auto& t : tasks) sum += co_await t;
    co_return sum;
  };
  // A callable is kept alive for its future's life, so the coroutine lambda may capture.
  EXPECT_EQ(rt.block_on(rt.spawn(sum_of_squares)), 385);
}

TEST(RuntimeTest, BlockOnFromAnotherThread) {
  Runtime rt({.worker_threads = 1});
  auto t = rt.spawn(square(3));
  int out = 0;
  std::thread outside([&] { out = rt.block_on(std::move(t)); });
  outside.join();
  EXPECT_EQ(out, 9);
}

TEST(RuntimeTest, DroppedHandleDetachesTheTask) {
  Runtime rt({.worker_threads = 2});
  std::atomic<bool> done{false};
  rt.spawn([&done]() -> Future<void> {
    co_await sleep(1ms);
    done = true;
  });  // handle dropped here, before the task's sleep ends
  EXPECT_TRUE(testing::eventually([&] { return done.load(); })) << "dropping the handle cancelled the task";
}

TEST(RuntimeTest, YieldLetsOtherReadyTasksRunFirst) {
  Runtime rt({.worker_threads = 1});
  std::string trace;  // one worker: no data race
  auto record = [&trace](char c, bool yield) -> Future<void> {
    trace += c;
    if (yield) co_await yield_now();
    trace += c;
  };
  auto driver = [&]() -> Future<void> {
    auto a = rt.spawn(record('a', true));
    auto b = rt.spawn(record('b', false));
    co_await a;
    co_await b;
  };
  rt.block_on(rt.spawn(driver));
  EXPECT_EQ(trace, "abba");
}

TEST(RuntimeTest, SleepsEndInDeadlineOrder) {
  // One worker: the timer wakes in deadline order, so the tasks run in that order even when it fires late.
  // The deadlines start well ahead, so that every task has registered its sleep before the first is due
  // even on a heavily loaded machine.
  Runtime rt({.worker_threads = 1});
  std::vector<int> order;
  auto start = Clock::now() + 100ms;
  auto sleeper = [&order, start](int n) -> Future<void> {
    co_await sleep_until(start + std::chrono::milliseconds(4 * n));
    order.push_back(n);
  };
  auto c = rt.spawn(sleeper(3));
  auto a = rt.spawn(sleeper(1));
  auto b = rt.spawn(sleeper(2));
  rt.block_on(std::move(c));
  rt.block_on(std::move(a));
  rt.block_on(std::move(b));
  EXPECT_GE(Clock::now() - start, 12ms);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RuntimeTest, BlockingJobsNeverExceedTheMaximum) {
  Runtime rt({.worker_threads = 1, .max_blocking_threads = 2});
  std::atomic<int> running{0}, peak{0};
  std::vector<Task<int>> jobs;
  for (int i = 0; i < 6; ++i) {
    jobs.push_back(rt.spawn_blocking([&, i] {
      int now = ++running;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      // Wait for a second job to run beside this one, however slowly its thread starts. With fewer
      // threads than the maximum that never comes, and the count below fails the test.
      testing::eventually([&] { return peak.load() >= 2; });
      std::this_thread::sleep_for(1ms);
      --running;
      return i;
    }));
  }
  int sum = 0;
  for (auto& j : jobs) sum += rt.block_on(std::move(j));
  EXPECT_EQ(sum, 15);
  EXPECT_EQ(peak.load(), 2);
}

TEST(RuntimeTest, CancelledLockWaiterLeavesTheQueue) {
  Runtime rt({.worker_threads = 2});
  AsyncLock<int> lock(0);
  auto held = lock.try_lock();
  // The lock future loses the select to the sleep and is dropped: its ticket goes with it.
  auto timed_out = [&lock]() -> Future<bool> {
    auto r = co_await select(lock.lock(), sleep(2ms));
    co_return r.index() == 1;
  };
  EXPECT_TRUE(rt.block_on(rt.spawn(timed_out)));
  EXPECT_EQ(lock.waiters().snapshot().waiters, 0u);

  // The stale id it left does not swallow the next release: a later waiter gets the lock.
  auto later = rt.spawn([&lock]() -> Future<int> { co_return *co_await lock.lock(); });
  while (lock.waiters().snapshot().waiters < 1) std::this_thread::yield();
  *held.value() = 42;
  held.reset();
  EXPECT_EQ(rt.block_on(std::move(later)), 42);
}

TEST(RuntimeTest, ContendedAsyncLockKeepsCountExact) {
  Runtime rt({.worker_threads = 4});
  AsyncLock<int> lock(0);
  auto worker = [&lock]() -> Future<void> {
    for (int i = 0; i < 200; ++i) {
      auto g = co_await lock.lock();
      int v = *g;
      co_await yield_now();  // hold it across a suspension
      *g = v + 1;
    }
  };
  std::vector<Task<void>> tasks;
  for (int t = 0; t < 8; ++t) tasks.push_back(rt.spawn(worker));
  for (auto& t : tasks) rt.block_on(std::move(t));
  EXPECT_EQ(*lock.try_lock().value(), 1600);
}

TEST(RuntimeTest, ShutdownDropsPendingTasks) {
  AsyncLock<int> lock(0);
  auto held = lock.try_lock();
  {
    Runtime rt({.worker_threads = 1});
    rt.spawn([&lock]() -> Future<void> { co_await lock.lock(); });
    while (lock.waiters().snapshot().waiters == 0) std::this_thread::yield();
  }
  EXPECT_EQ(lock.waiters().snapshot().waiters, 0u);
}

TEST(RuntimeDeathTest, BlockOnInsideTheRuntimeIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Runtime rt({.worker_threads = 1});
        auto inner = [&rt]() -> Future<int> { co_return rt.block_on(square(2)); };
        rt.block_on(rt.spawn(inner));
      },
      "block_on called on a runtime worker thread");
}

TEST(RuntimeDeathTest, JoiningATaskCancelledByShutdownIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        AsyncLock<int> lock(0);
        auto held = lock.try_lock();
        Task<void> t;
        {
          Runtime rt({.worker_threads = 1});
          t = rt.spawn([&lock]() -> Future<void> { co_await lock.lock(); });
        }
        Runtime other({.worker_threads = 1});
        other.block_on(std::move(t));
      },
      "internal error: entered unreachable code");
}

}  // namespace
}  // namespace klib
