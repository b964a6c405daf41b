#pragma once

// MaxWorkerTaskPool: runs blocking jobs on a few operating-system threads, started on demand and retired
// when idle.
//
//   klib::spawn_on_task_pool([db] { db->flush(); });     // returns at once; the job runs on a pool thread
//
// Jobs start in submission order, several at a time. A submission wakes an idle worker or, failing that,
// starts one more thread below the maximum; the first job on an empty pool starts the primary worker and,
// when the maximum allows, a second one. The primary checks every 500 ms: once the pool has had no work for
// 500 ms it tells the idle workers to end, and it ends itself after 500 ms alone, so an idle process keeps
// no pool thread. A job that finds no idle worker and no room for another thread wakes the primary, so it
// never waits for a free thread to notice it.
//
// One pool serves the process (`global()`), created on first use with the configured pool maximum
// (runtime_config.h) limited to the online processors; `configure_klib_runtime` sets the maximum of the
// existing pool exactly. Tests make their own pools with a clock they move by hand.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace klib {

// Time and thread parking for pool workers. The system clock is the monotonic clock; tests substitute one
// whose time moves only when they say.
class PoolClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // Parks one worker thread. An unpark that arrives before the park makes the park return at once.
  class Parker {
   public:
    virtual ~Parker() = default;
    // Blocks until unparked or until `deadline` (none: no time-out) has passed; consumes the unpark.
    virtual void park(std::optional<Instant> deadline) = 0;
    virtual void unpark() = 0;
  };

  virtual ~PoolClock() = default;
  virtual Instant now() const = 0;
  virtual std::shared_ptr<Parker> new_parker() = 0;

  static std::shared_ptr<PoolClock> system();
};

class MaxWorkerTaskPool {
 public:
  using Job = std::move_only_function<void()>;
  static constexpr std::chrono::milliseconds kIdleTime{500};

  // Dropping the pool leaves its workers to end as they would have: they keep the pool's state alive.
  explicit MaxWorkerTaskPool(size_t max_workers, std::shared_ptr<PoolClock> clock = PoolClock::system());
  MaxWorkerTaskPool(const MaxWorkerTaskPool&) = delete;
  MaxWorkerTaskPool& operator=(const MaxWorkerTaskPool&) = delete;

  // Queues `job`; it runs once on a worker thread. Never waits for a job.
  void submit(Job job);
  // Takes effect at the next submission.
  void set_max_workers(size_t max_workers);
  size_t max_workers() const;
  // Worker threads alive now, for tests and debugging.
  size_t worker_count() const;

  // The process-wide pool, created on first use and kept for the whole run.
  static MaxWorkerTaskPool& global();
  // The maximum a pool is created with: the configured one, no more than the online processors (taken as
  // 1 below 2), at least 1.
  static size_t initial_max_workers(size_t configured, size_t online);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// Submits `job` to the process-wide pool, creating the pool first if needed.
void spawn_on_task_pool(MaxWorkerTaskPool::Job job);

}  // namespace klib
