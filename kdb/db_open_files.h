#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "kdb/db_maintain.h"
#include "klib/task/future.h"

namespace kdb {

// A database's entry in the process-wide table of open database files. A database declares it first, so that it
// goes last, once the file is closed and unlocked. A load or create of a file whose database is still being
// released (its handles are gone, background work still holds it) waits for that release instead of failing at
// the file lock.
class OpenFileEntry {
 public:
  explicit OpenFileEntry(const std::filesystem::path& path);
  OpenFileEntry(const OpenFileEntry&) = delete;
  OpenFileEntry& operator=(const OpenFileEntry&) = delete;
  // Tells the waiters that the file is free.
  ~OpenFileEntry();

  // Every handle given out is gone: the database closes as soon as its background work lets go.
  void users_gone();
  bool closing() const;

  // Returns once no database of this process that is being released holds `path`: at once when none does or
  // when the one that does still has users (the file lock then refuses), else at its release, or after
  // `kReleaseWaitMs` on `clock` when the release takes longer.
  static klib::Future<void> wait_released(std::filesystem::path path, std::shared_ptr<DBClock> clock);

 private:
  std::shared_ptr<struct OpenFileState> state_;
};

// How long a load or create waits for a release of its file in this process.
inline constexpr uint64_t kReleaseWaitMs = 10000;

}  // namespace kdb
