#pragma once

// The process-wide settings of the async runtime and the worker pool, fixed once at start-up with
// `configure_klib_runtime`, before anything is spawned.
//
// The runtime's thread counts stay open until the runtime is built (on first use) and are frozen from
// then on: a later setting is ignored. The pool maximum stays changeable for the whole run.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "klib/sync/locks/tiny_lock.h"
#include "klib/taskpool/processor_counts.h"

namespace klib {

// 0 in any field leaves that setting unchanged.
struct KlibRuntimeSettings {
  size_t pool_max = 0;              // the worker pool's maximum number of threads
  size_t worker_threads = 0;        // async worker threads
  size_t max_blocking_threads = 0;  // the most threads the runtime may start for blocking work
  uint32_t db_value = 0;            // handed unchanged to the preferences database when it opens
};

class RuntimeConfig {
 public:
  static constexpr size_t kDefaultPoolMax = 4;

  explicit RuntimeConfig(ProcessorCounts counts);

  void configure(const KlibRuntimeSettings& settings);

  // The thread counts the runtime is built with; freezes both from now on.
  struct ThreadCounts {
    size_t worker_threads;
    size_t max_blocking_threads;
  };
  ThreadCounts freeze();

  // Current values, without freezing.
  ThreadCounts thread_counts();
  // The pool maximum, read by the worker pool when it is created (and, once it exists, applied to it).
  size_t pool_max() const { return pool_max_.load(std::memory_order_acquire); }
  uint32_t db_value() const { return db_value_.load(std::memory_order_acquire); }

 private:
  struct Cell {
    size_t value;
    bool started;
  };
  // The cells are created on first use, from the processor counts.
  Cell& worker_cell(TinyLock<std::optional<Cell>>::Guard& g);
  Cell& blocking_cell(TinyLock<std::optional<Cell>>::Guard& g);

  const ProcessorCounts counts_;
  TinyLock<std::optional<Cell>> workers_;
  TinyLock<std::optional<Cell>> blocking_;
  std::atomic<size_t> pool_max_{kDefaultPoolMax};
  std::atomic<uint32_t> db_value_{0};
};

// The process-wide settings, read from this machine's processor counts.
RuntimeConfig& klib_runtime_config();

void configure_klib_runtime(const KlibRuntimeSettings& settings);

}  // namespace klib
