// The runtime and AsyncLock against standalone Asio on the same work:
//   - lock/unlock with no contention (Asio: one post through an idle strand, its cheapest way into a
//     serialised section from a coroutine; dispatching inline recurses until the stack runs out);
//   - N tasks taking turns at one counter, each holding it across one suspension (Asio: N coroutines on
//     one strand, one post per turn);
//   - spawning M trivial tasks from a task and collecting their results;
//   - how late a 1 ms sleep wakes (timer jitter).
// Both sides use 4 worker threads where threads are involved.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <asio.hpp>

#include "klib/sync/locks/async_lock.h"
#include "klib/task/task.h"

namespace klib {
namespace {

using namespace std::chrono_literals;

// Times klib tasks and Asio coroutines in pairs of Google Benchmark functions doing matching work.
// Each function builds its Runtime or AsioPool before the timed loop, so starting threads is not
// measured. The benchmark's own thread then blocks in block_on or on a std::future until the work
// ends, and reads plain counters and sample vectors only afterwards. The contended pair checks its
// totals for lost updates, and the sleep pair hands its samples to report_lateness.
constexpr int kWorkers = 4;
constexpr int kTurnsPerTask = 200;
constexpr int kSpawned = 1000;

// An io_context run by a few threads.
class AsioPool {
 public:
  explicit AsioPool(int threads) : guard_(asio::make_work_guard(ctx_)) {
    // The work guard already exists here; without it run() would return at once on an empty
    // context and the threads would end before any work was posted.
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ctx_.run(); });
  }
  ~AsioPool() {
    // The threads must be joined before the members go, since they still run ctx_. stop() makes
    // run() return even with handlers queued, and those handlers do not run.
    guard_.reset();
    ctx_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context& ctx() { return ctx_; }

 private:
  // Declared first because guard_ is built from it, and destroyed last.
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// Runs an awaitable on the pool and waits for it from this thread.
template <class T>
T asio_block_on(asio::io_context& ctx, asio::awaitable<T> a) {
  // get() also rethrows an exception that left the awaitable. Called from a pool's only thread it
  // would block the very thread that has to finish the work.
  return asio::co_spawn(ctx, std::move(a), asio::use_future).get();
}

void BM_AsyncLockUncontended(benchmark::State& state) {
  Runtime rt({.worker_threads = 1});
  AsyncLock<int64_t> lock(0);
  auto body = [&]() -> Future<void> {
    for (auto _ : state) {
      // The guard dies at the end of each pass; kept any longer, the next lock() would wait for
      // its own holder.
      auto g = co_await lock.lock();
      ++*g;
    }
  };
  rt.block_on(body());
}
BENCHMARK(BM_AsyncLockUncontended);

void BM_AsioStrandUncontended(benchmark::State& state) {
  AsioPool pool(1);
  auto strand = asio::make_strand(pool.ctx());
  int64_t counter = 0;
  auto body = [&]() -> asio::awaitable<void> {
    for (auto _ : state) {
      co_await asio::post(strand, asio::use_awaitable);
      ++counter;
    }
  };
  // The outer co_spawn runs on the pool and awaits the inner one, whose body is bound to the
  // strand.
  asio_block_on(pool.ctx(), asio::co_spawn(strand, body, asio::use_awaitable));
  benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_AsioStrandUncontended);

void BM_AsyncLockContended(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  Runtime rt({.worker_threads = kWorkers});
  for (auto _ : state) {
    AsyncLock<int64_t> lock(0);
    auto turns = [&lock]() -> Future<void> {
      for (int i = 0; i < kTurnsPerTask; ++i) {
        auto g = co_await lock.lock();
        ++*g;
        co_await yield_now();  // held across a suspension
      }
    };
    std::vector<Task<void>> handles;
    // spawn copies `turns` into each task, so every coroutine has its own callable but shares
    // `lock` by reference.
    for (int t = 0; t < tasks; ++t) handles.push_back(rt.spawn(turns));
    for (auto& h : handles) rt.block_on(std::move(h));
    // With 4 tasks the counter must read 4 * 200 = 800.
    if (*lock.try_lock().value() != int64_t{tasks} * kTurnsPerTask) state.SkipWithError("lost an update");
  }
  state.SetItemsProcessed(state.iterations() * tasks * kTurnsPerTask);
}
// Runs with 1, 4, 16 and 64 tasks. Wall time is used because the work happens on worker threads,
// which the CPU time of the benchmark's thread would miss.
BENCHMARK(BM_AsyncLockContended)->RangeMultiplier(4)->Range(1, 64)->UseRealTime();

void BM_AsioStrandContended(benchmark::State& state) {
  const int tasks = static_cast<int>(state.range(0));
  AsioPool pool(kWorkers);
  for (auto _ : state) {
    auto strand = asio::make_strand(pool.ctx());
    int64_t counter = 0;
    std::vector<std::future<void>> done;
    for (int t = 0; t < tasks; ++t) {
      done.push_back(asio::co_spawn(
          strand,
          [&]() -> asio::awaitable<void> {
            for (int i = 0; i < kTurnsPerTask; ++i) {
              co_await asio::post(strand, asio::use_awaitable);
              // A plain integer suffices, since the strand never runs two of these coroutines at
              // once.
              ++counter;
            }
          },
          asio::use_future));
    }
    // All futures must be collected before the pass ends, as the coroutines refer to its `strand`
    // and `counter`.
    for (auto& d : done) d.get();
    if (counter != int64_t{tasks} * kTurnsPerTask) state.SkipWithError("lost an update");
  }
  state.SetItemsProcessed(state.iterations() * tasks * kTurnsPerTask);
}
BENCHMARK(BM_AsioStrandContended)->RangeMultiplier(4)->Range(1, 64)->UseRealTime();

Future<int> trivial(int i) { co_return i; }

void BM_SpawnJoin(benchmark::State& state) {
  Runtime rt({.worker_threads = kWorkers});
  for (auto _ : state) {
    auto driver = [&rt]() -> Future<int64_t> {
      std::vector<Task<int>> handles;
      handles.reserve(kSpawned);
      for (int i = 0; i < kSpawned; ++i) handles.push_back(rt.spawn(trivial(i)));
      int64_t sum = 0;
      // Each join spends one unit of the driver's budget of 128 per poll, so 1000 joins take at
      // least 8 polls even if all results are ready.
      for (auto& h : handles) sum += co_await h;
      co_return sum;
    };
    benchmark::DoNotOptimize(rt.block_on(rt.spawn(driver)));
  }
  state.SetItemsProcessed(state.iterations() * kSpawned);
}
BENCHMARK(BM_SpawnJoin)->UseRealTime();

asio::awaitable<int> asio_trivial(int i) { co_return i; }

void BM_AsioSpawnJoin(benchmark::State& state) {
  AsioPool pool(kWorkers);
  for (auto _ : state) {
    std::promise<int64_t> done;
    auto result = done.get_future();
    std::atomic<int64_t> sum{0};
    std::atomic<int> left{kSpawned};
    asio::post(pool.ctx(), [&] {
      for (int i = 0; i < kSpawned; ++i) {
        asio::co_spawn(pool.ctx(), asio_trivial(i), [&](std::exception_ptr, int v) {
          sum += v;
          // The sum is added to before `left` drops, so whichever handler brings it to 0 reads the
          // complete sum.
          if (--left == 0) done.set_value(sum.load());
        });
      }
    });
    benchmark::DoNotOptimize(result.get());
  }
  state.SetItemsProcessed(state.iterations() * kSpawned);
}
BENCHMARK(BM_AsioSpawnJoin)->UseRealTime();

// Lateness of 1 ms sleeps, in microseconds: mean and worst over 200 sleeps.
void report_lateness(benchmark::State& state, std::vector<double>& late) {
  // Needs at least one sample, because back() below is undefined on an empty vector.
  std::sort(late.begin(), late.end());
  double sum = 0;
  for (double l : late) sum += l;
  state.counters["late_mean_us"] = sum / late.size();
  // For 200 samples this is index 198, the second largest.
  state.counters["late_p99_us"] = late[late.size() * 99 / 100];
  state.counters["late_max_us"] = late.back();
}

constexpr int kSleeps = 200;

void BM_SleepJitter(benchmark::State& state) {
  Runtime rt({.worker_threads = kWorkers});
  std::vector<double> late;
  for (auto _ : state) {
    auto sleeper = [&late]() -> Future<void> {
      for (int i = 0; i < kSleeps; ++i) {
        auto start = Clock::now();
        co_await sleep(1ms);
        late.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start - 1ms).count());
      }
    };
    // Spawned, so the sleeper resumes on a worker and the lateness includes getting that worker
    // going again.
    rt.block_on(rt.spawn(sleeper));
  }
  report_lateness(state, late);
}
// One pass already gives 200 samples; further passes would add to the same vector.
BENCHMARK(BM_SleepJitter)->Iterations(1)->UseRealTime();

void BM_AsioTimerJitter(benchmark::State& state) {
  AsioPool pool(kWorkers);
  std::vector<double> late;
  for (auto _ : state) {
    auto sleeper = [&late]() -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      for (int i = 0; i < kSleeps; ++i) {
        auto start = std::chrono::steady_clock::now();
        // Re-arms the one timer from now, so lateness in one sleep does not carry over into the
        // next.
        timer.expires_after(1ms);
        co_await timer.async_wait(asio::use_awaitable);
        late.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start - 1ms).count());
      }
    };
    asio_block_on(pool.ctx(), sleeper());
  }
  report_lateness(state, late);
}
BENCHMARK(BM_AsioTimerJitter)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace klib
