#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "kdb/db_storage/db_error.h"

namespace kdb {

class DBClock;

// What a caller hands over when it creates or loads a database.
struct DBOptions {
  // Idle cleaning: committed pages are flushed after this long without access; absent turns it off.
  std::optional<uint64_t> idle_clean_ms = 10000;
  // With a ratio, a created database compacts itself when at least this share of its file is free.
  std::optional<float> maintain_free_ratio = 0.6f;
  // Head room applied when the file or a piece grows; at least 0.5.
  double free_space_ratio = 0.5;
  double aux_ratio = 0.25;
  uint64_t aux_size = 16384;
  // Bytes of write cache at which a commit syncs; 0 stands for 16 MiB.
  uint32_t write_cache_limit = 0;
  // Page size of the write cache; a power of two.
  uint16_t cache_p_size = 128;
  uint8_t aux_flag = 0;
  uint8_t keep_box_capacity = 0;
  // The clock of idle cleaning and of the maintenance pauses; null is the system clock. Tests hand in their own.
  std::shared_ptr<DBClock> clock;
};

inline constexpr uint32_t kDefaultWriteCacheLimit = 16 * 1024 * 1024;

// The accepted options of an open database with its path and page geometry.
struct DBConfig {
  DBOptions options;
  std::filesystem::path path;
  uint64_t page_offset_mask = 0;  // p - 1
  uint64_t page_mask = 0;         // ~(p - 1)
  uint8_t page_shift = 0;         // log2 p

  // Checks the options in order (page size, then free-space ratio) and defaults the write-cache limit.
  static DBResult<DBConfig> from_options(DBOptions options, std::filesystem::path path);

  uint64_t page_size() const { return options.cache_p_size; }
  uint64_t page_start(uint64_t pos) const { return pos & page_mask; }
  uint64_t page_offset(uint64_t pos) const { return pos & page_offset_mask; }
};

}  // namespace kdb
