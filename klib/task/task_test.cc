#include "klib/task/task.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "klib/taskpool/runtime_config.h"
#include "klib/testing/eventually.h"
#include "klib/testing/manual_waker.h"

namespace klib {
namespace {

using namespace std::chrono_literals;
using testing::ManualWaker;

TEST(SleepTest, RegistersOnceAndDeregistersWhenDropped) {
  TimerQueue& timer = klib_runtime().timer();
  ManualWaker first, second;
  {
    auto s = sleep(1h);
    EXPECT_TRUE(first.poll(s).is_pending());
    EXPECT_EQ(first.held(), 1u);
    EXPECT_EQ(timer.pending_count(), 1u);
    EXPECT_TRUE(second.poll(s).is_pending());  // the newer waker replaces the older
    EXPECT_EQ(first.held(), 0u);
    EXPECT_EQ(second.held(), 1u);
    EXPECT_EQ(timer.pending_count(), 1u);
  }
  EXPECT_EQ(timer.pending_count(), 0u);
  EXPECT_EQ(second.held(), 0u);
}

TEST(SleepTest, PastDeadlineIsReadyWithoutRegistering) {
  ManualWaker w;
  auto s = sleep_until(Clock::now() - 1ms);
  EXPECT_TRUE(w.poll(s).is_ready());
  EXPECT_EQ(w.held(), 0u);
}

TEST(SleepTest, FiredDeadlineWakesTheWaker) {
  ManualWaker w;
  const auto start = Clock::now();
  auto s = sleep(20ms);
  // A loaded machine may stall this thread past the deadline before the first poll; the sleep is then
  // ready at once, which is right too.
  if (w.poll(s).is_ready()) {
    EXPECT_GE(Clock::now() - start, 20ms);
    return;
  }
  while (w.wakes() == 0) std::this_thread::yield();
  EXPECT_GE(Clock::now() - start, 20ms);
  EXPECT_TRUE(w.poll(s).is_ready());
}

TEST(AppRuntimeTest, SpawnsOnTheGlobalRuntimeOrTheOneItRunsOn) {
  auto where = []() -> Future<Runtime*> { co_return Runtime::current(); };
  EXPECT_EQ(AppRuntime::block_on(AppRuntime::spawn(where)), &klib_runtime());

  Runtime local({.worker_threads = 1});
  auto nested = [where]() -> Future<Runtime*> { co_return co_await AppRuntime::spawn(where); };
  EXPECT_EQ(local.block_on(local.spawn(nested)), &local);
}

TEST(AppRuntimeTest, BlockingRunYieldsTheClosureResult) {
  auto job = []() -> Future<int> {
    int v = co_await AppRuntime::spawn_blocking([] { return 6 * 7; });
    co_return v;
  };
  EXPECT_EQ(AppRuntime::block_on(AppRuntime::spawn(job)), 42);
}

TEST(AppRuntimeTest, RunTaskSpawnsOnAWorkerAndPollsInPlaceElsewhere) {
  Runtime rt({.worker_threads = 1});
  auto where = []() -> Future<std::thread::id> { co_return std::this_thread::get_id(); };
  EXPECT_EQ(rt.block_on(run_task(where())), std::this_thread::get_id());

  // On a worker the inner future is a task of its own: dropping the outer future leaves it running.
  std::atomic<bool> finished{false};
  auto inner = [&finished]() -> Future<void> {
    co_await sleep(1ms);
    finished = true;
  };
  auto outer = [inner]() -> Future<void> { co_await select(run_task(inner()), yield_now()); };
  rt.block_on(rt.spawn(outer));
  EXPECT_TRUE(testing::eventually([&] { return finished.load(); })) << "dropping the outer future cancelled the task";
}

// The global runtime is built once per process: these run in a child process of their own.
TEST(AppRuntimeDeathTest, GlobalRuntimeTakesTheConfiguredThreadCountsThenFreezesThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        size_t online = system_processor_counts().online;
        configure_klib_runtime({.pool_max = 4, .worker_threads = 3, .max_blocking_threads = 5});
        Runtime& rt = klib_runtime();
        configure_klib_runtime({.pool_max = 2, .worker_threads = 1, .max_blocking_threads = 1});
        bool ok = rt.options().worker_threads == std::min<size_t>(3, online < 2 ? 1 : online) &&
                  rt.options().max_blocking_threads == 5 && klib_runtime_config().pool_max() == 2;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AppRuntimeDeathTest, ProcessExitsCleanlyWithTasksStillWaiting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // An exit that hangs ends the child with code 3 rather than the test run by its time-out.
        std::thread([] {
          std::this_thread::sleep_for(testing::kPatience);
          std::_Exit(3);
        }).detach();
        static std::atomic<int> started{0};
        AppRuntime::spawn([]() -> Future<void> {
          ++started;
          co_await sleep(1h);
        });
        AppRuntime::spawn([]() -> Future<void> {
          ++started;
          for (;;) co_await yield_now();
        });
        AppRuntime::spawn_blocking([] {
          ++started;
          std::this_thread::sleep_for(1h);
        });
        if (!testing::eventually([] { return started.load() == 3; })) std::_Exit(4);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace klib
