/*
 * Keeps the two thread counts in lazily filled cells, each behind its own lock, and the pool
 * maximum and database value in atomics. `configure` writes a cell only until `freeze` has marked
 * it started; the atomics stay writable.
 */
#include "klib/taskpool/runtime_config.h"

#include <algorithm>

#include "klib/taskpool/max_worker_task_pool.h"

namespace klib {

RuntimeConfig::RuntimeConfig(ProcessorCounts counts) : counts_(counts) {}

// Default: the physical processors (else the online ones), at least 2.
RuntimeConfig::Cell& RuntimeConfig::worker_cell(TinyLock<std::optional<Cell>>::Guard& g) {
  // The minimum of 2 applies to the default only: `configure` may still set 1 worker.
  if (!*g) g->emplace(Cell{std::max<size_t>(counts_.physical.value_or(counts_.online), 2), false});
  return **g;
}

// Default: the online processors, at least 4.
RuntimeConfig::Cell& RuntimeConfig::blocking_cell(TinyLock<std::optional<Cell>>::Guard& g) {
  if (!*g) g->emplace(Cell{std::max<size_t>(counts_.online, 4), false});
  return **g;
}

void RuntimeConfig::configure(const KlibRuntimeSettings& s) {
  if (s.pool_max != 0) pool_max_.store(s.pool_max, std::memory_order_release);
  if (s.worker_threads != 0) {
    auto g = workers_.lock();
    Cell& c = worker_cell(g);
    // An online count of 0 is taken as 1, so the cap never brings the workers down to 0. Asking
    // for 4 on 2 processors gives 2.
    size_t online = counts_.online < 2 ? 1 : counts_.online;
    if (!c.started) c.value = std::min(s.worker_threads, online);
  }
  if (s.max_blocking_threads != 0) {
    auto g = blocking_.lock();
    Cell& c = blocking_cell(g);
    if (!c.started) c.value = s.max_blocking_threads;
  }
  if (s.db_value != 0) db_value_.store(s.db_value, std::memory_order_release);
}

RuntimeConfig::ThreadCounts RuntimeConfig::freeze() {
  ThreadCounts out;
  {
    auto g = workers_.lock();
    Cell& c = worker_cell(g);
    // Marking and reading happen under one lock, so a concurrent `configure` either shows in the
    // returned value or is ignored.
    c.started = true;
    out.worker_threads = c.value;
  }
  {
    auto g = blocking_.lock();
    Cell& c = blocking_cell(g);
    c.started = true;
    out.max_blocking_threads = c.value;
  }
  return out;
}

RuntimeConfig::ThreadCounts RuntimeConfig::thread_counts() {
  ThreadCounts out;
  {
    auto g = workers_.lock();
    out.worker_threads = worker_cell(g).value;
  }
  auto g = blocking_.lock();
  out.max_blocking_threads = blocking_cell(g).value;
  return out;
}

RuntimeConfig& klib_runtime_config() {
  // Built on the first call, so the processors are counted once per process.
  static RuntimeConfig config(system_processor_counts());
  return config;
}

void configure_klib_runtime(const KlibRuntimeSettings& settings) {
  // Stored before the pool is touched, so a pool created by the next step already reads the new
  // maximum.
  klib_runtime_config().configure(settings);
  // The pool takes the maximum exactly, without the processor limit it applies at creation.
  if (settings.pool_max != 0) MaxWorkerTaskPool::global().set_max_workers(settings.pool_max);
}

}  // namespace klib
