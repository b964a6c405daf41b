#pragma once

// The background work of an open database: idle cleaning, the maintenance task with the jobs collections
// leave for it, and file compaction. The operations themselves are members of `DB` (db.h).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>

#include "kdb/db_storage/db_error.h"
#include "klib/event/task_event.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/future.h"
#include "klib/utils/notifier/cycle_notifier.h"

namespace kdb {

class DB;
class SingleStorageManager;

// The clock of the background jobs: the wall clock and the runtime's timer unless a test hands in its own
// (kdb/testing/manual_clock.h), so that no test waits out a real delay.
class DBClock {
 public:
  virtual ~DBClock() = default;
  // Wall-clock time in Unix milliseconds.
  virtual int64_t now_ms() = 0;
  // Monotonic time, for the time limit of compaction.
  virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
  virtual klib::Future<void> sleep_ms(uint64_t ms) = 0;
};

std::shared_ptr<DBClock> system_db_clock();

// Work a collection leaves for the maintenance task, which runs it after the next sync. All four fields form
// the key: registering the same job again before it ran leaves one entry. The function gets the database and
// the payload (the collection's shared state); its error is dropped.
//
//   db.core().add_maintain_job({uintptr_t(list.get()), kBytesListCompactJob, list,
//                               [](std::shared_ptr<DB> db, std::shared_ptr<void> p) { return compact(db, p); }});
struct MaintainJob {
  using Fn = klib::Future<DBResult<void>> (*)(std::shared_ptr<DB> db, std::shared_ptr<void> payload);
  uint64_t owner = 0;  // identity of the registering collection instance
  uint16_t kind = 0;
  std::shared_ptr<void> payload;
  Fn fn = nullptr;

  bool operator==(const MaintainJob&) const = default;
};

// The kind of the bytes list's background compaction.
inline constexpr uint16_t kBytesListCompactJob = 2;

struct MaintainJobHash {
  size_t operator()(const MaintainJob& j) const;
};
using MaintainJobSet = std::unordered_set<MaintainJob, MaintainJobHash>;

// When the database was last used and whether an idle-clean task exists.
struct IdleState {
  int64_t last_access = 0;
  bool running = false;
};

// What idle cleaning shares with its task, which holds the database itself only while it flushes.
struct IdleShared {
  std::shared_ptr<DBClock> clock;
  klib::TinyLock<IdleState> state;
};

// The background state a `DB` carries.
struct DBBackground {
  std::shared_ptr<IdleShared> idle = std::make_shared<IdleShared>();
  klib::TinyLock<MaintainJobSet> jobs;
  // Moved on by every sync while the maintenance task runs; closing it ends the task.
  std::shared_ptr<klib::CycleNotifier> maintain_notifier;
  klib::TaskEventCbHandle maintain_on_sync;
  // Set once the database was handed out: a half-built one closes without a flush.
  bool flush_on_close = false;
};

// The maintenance task's ratio: clamped to [0.1, 0.9] (not-a-number acts as 0.1); 0.5 when absent.
double maintain_ratio(std::optional<float> ratio);

// The storage figures that decide whether the file is worth compacting.
struct FreeMeasure {
  uint64_t used = 0;         // bytes of chunks in use
  uint64_t used_padded = 0;  // `used` rounded up to the chunk size of its class
  uint64_t total = 0;        // storage size: table region and chunk area
  uint64_t free = 0;         // total - (table region + used_padded), at least 0
};
// `used` rounded up to a multiple of the chunk size of its class (64 x 8^k bytes, at most 2 MiB).
uint64_t pad_used(uint64_t used);
FreeMeasure measure_free(const SingleStorageManager& sm);

inline constexpr uint64_t kMaintainBudget = 0xC800000;  // 200 MiB per call
inline constexpr std::chrono::milliseconds kMaintainTimeLimit{1000};
inline constexpr uint64_t kMaintainPauseMs = 300;

}  // namespace kdb
