#pragma once

// The background jobs of an open database: idle cleaning and the maintenance task with its compaction.

#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "kdb/db_error.h"
#include "klib/task/future.h"

namespace kdb {

class DB;

// The clock of the background jobs. Tests hand in a manual one so that no test waits out a real delay.
class DBClock {
 public:
  virtual ~DBClock() = default;
  // Wall-clock time in Unix milliseconds.
  virtual int64_t now_ms() = 0;
  virtual klib::Future<void> sleep_ms(uint64_t ms) = 0;
};

// The wall clock and the runtime's timer.
std::shared_ptr<DBClock> system_db_clock();

// The idle-clean state: when the database was last used and whether an idle-clean task exists.
struct IdleState {
  int64_t last_access = 0;
  bool running = false;
};

// Work a collection leaves for the maintenance task. All four fields form the key, so registering the same
// job twice leaves one entry.
struct MaintainJob {
  using Fn = klib::Future<DBResult<void>> (*)(DB& db, std::shared_ptr<void> payload);
  uint64_t owner = 0;
  uint16_t kind = 0;
  std::shared_ptr<void> payload;
  Fn fn = nullptr;

  bool operator==(const MaintainJob&) const = default;
};

struct MaintainJobHash {
  size_t operator()(const MaintainJob& j) const;
};
using MaintainJobSet = std::unordered_set<MaintainJob, MaintainJobHash>;

// The maintenance task's ratio: clamped to [0.1, 0.9] (not-a-number acts as 0.1), 0.5 when absent.
double maintain_ratio(std::optional<float> ratio);

// The storage figures that decide whether the file is worth compacting.
struct FreeMeasure {
  uint64_t used = 0;         // bytes of chunks in use
  uint64_t used_padded = 0;  // padded up to the size-class unit of `used`
  uint64_t total = 0;        // storage size: table region plus chunk area
  uint64_t free = 0;         // total - (table region + used_padded), at least 0
};

inline constexpr uint64_t kMaintainBudget = 0xC800000;  // 200 MiB per call
inline constexpr std::chrono::milliseconds kMaintainTimeLimit{1000};
inline constexpr uint64_t kMaintainPauseMs = 300;

}  // namespace kdb
