/*
 * Checks how settings and processor counts combine into thread counts, using made-up machines
 * passed as ProcessorCounts. Each test on RuntimeConfig builds its own object, so the process-wide
 * settings stay untouched. The last test reads the real machine and can therefore check only
 * bounds.
 */
#include "klib/taskpool/runtime_config.h"

#include <gtest/gtest.h>

namespace klib {
namespace {

TEST(RuntimeConfigTest, ThreadCountsFromSettingsAndProcessors) {
  struct Case {
    const char* name;
    ProcessorCounts counts;
    KlibRuntimeSettings settings;
    size_t workers;
    size_t blocking;
  };
  // The last two numbers of a row are the expected workers and blocking threads. A setting left
  // out is 0, so its default shows: 4 workers on {12, 6} leave blocking at 12.
  const Case cases[] = {
      {"4 workers on 2 online processors", {2, 2}, {.worker_threads = 4}, 2, 4},
      {"4 workers on 12 online processors", {12, 6}, {.worker_threads = 4}, 4, 12},
      {"workers on 1 online processor", {1, 1}, {.worker_threads = 4}, 1, 4},
      {"default workers: physical processors", {12, 6}, {}, 6, 12},
      {"default workers: at least 2", {1, 1}, {}, 2, 4},
      {"default workers without a physical count: online", {3, std::nullopt}, {}, 3, 4},
      {"default blocking: online, at least 4", {8, 4}, {}, 4, 8},
      {"blocking setting is taken as it is", {2, 2}, {.max_blocking_threads = 64}, 2, 64},
      {"the application's settings", {8, 4}, {.pool_max = 4, .worker_threads = 4, .db_value = 0x800000}, 4, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each row, because `freeze` cannot be undone.
    RuntimeConfig config(c.counts);
    config.configure(c.settings);
    auto frozen = config.freeze();
    EXPECT_EQ(frozen.worker_threads, c.workers);
    EXPECT_EQ(frozen.max_blocking_threads, c.blocking);
  }
}

TEST(RuntimeConfigTest, SettingsAfterTheRuntimeStartedChangeOnlyThePoolMaximum) {
  RuntimeConfig config(ProcessorCounts{8, 4});
  config.configure({.pool_max = 2, .worker_threads = 3, .max_blocking_threads = 5, .db_value = 7});
  auto built = config.freeze();
  EXPECT_EQ(built.worker_threads, 3u);
  EXPECT_EQ(built.max_blocking_threads, 5u);

  // Each thread count differs from the frozen one, so a value that slipped through would show.
  // `db_value` is left out and so passes 0.
  config.configure({.pool_max = 6, .worker_threads = 1, .max_blocking_threads = 9});
  auto now = config.thread_counts();
  EXPECT_EQ(now.worker_threads, 3u);
  EXPECT_EQ(now.max_blocking_threads, 5u);
  EXPECT_EQ(config.pool_max(), 6u);
  EXPECT_EQ(config.db_value(), 7u);  // 0 kept it
}

// Two processors would cap `worker_threads` at 2; the pool maximum has no such cap, neither by
// default nor when set.
TEST(RuntimeConfigTest, PoolMaximumIsNotLimitedByProcessors) {
  RuntimeConfig config(ProcessorCounts{2, 2});
  EXPECT_EQ(config.pool_max(), RuntimeConfig::kDefaultPoolMax);
  config.configure({.pool_max = 4});
  EXPECT_EQ(config.pool_max(), 4u);
}

TEST(ProcessorCountsTest, ThisMachine) {
  ProcessorCounts counts = system_processor_counts();
  EXPECT_GE(counts.online, 1u);
  // The physical count is absent where the topology cannot be read. Otherwise each online
  // processor adds at most one core, which gives the upper bound.
  if (counts.physical) {
    EXPECT_GE(*counts.physical, 1u);
    EXPECT_LE(*counts.physical, counts.online);
  }
}

}  // namespace
}  // namespace klib
