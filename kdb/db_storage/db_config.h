#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "kdb/db_error.h"

namespace kdb {

// What a caller hands over when it creates or loads a database.
struct DBOptions {
  // Background jobs are opt-in: the game's databases ask for 10000 ms and 0.6.
  std::optional<uint64_t> idle_clean_ms;
  std::optional<float> maintain_free_ratio;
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
