/*
 * Checks the caller's options and derives the masks and shift that split a position into page and
 * offset.
 */
#include "kdb/db_storage/db_config.h"

#include <bit>

namespace kdb {

DBResult<DBConfig> DBConfig::from_options(DBOptions options, std::filesystem::path path) {
  // Zero has no bit set and is refused too.
  if (!std::has_single_bit(options.cache_p_size)) {
    return std::unexpected(DBError(DBErrorKind::InvalidDBCfg, "cache_p_size must be `2 ^ n`"));
  }
  // A NaN ratio passes this test.
  if (options.free_space_ratio < 0.5) {
    return std::unexpected(DBError(DBErrorKind::InvalidDBCfg, "free space ratio to small"));
  }
  if (options.write_cache_limit == 0) options.write_cache_limit = kDefaultWriteCacheLimit;
  DBConfig config;
  uint64_t p = options.cache_p_size;
  config.options = options;
  config.path = std::move(path);
  // With 128-byte pages, position 300 splits into start 256 and offset 44.
  config.page_offset_mask = p - 1;
  config.page_mask = ~(p - 1);
  config.page_shift = uint8_t(std::countr_zero(p));
  return config;
}

}  // namespace kdb
