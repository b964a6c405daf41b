/*
 * Ordered-set insertion that reports a repeated pair and carries on.
 */
#include "kdb/db_storage/storage_manager/types.h"

#include <fmt/format.h>

#include "klib/macros/logger.h"

namespace kdb {

void OrderedBoxSet::insert(uint64_t pos, uint32_t idx) {
  // Pairs sharing a position, such as u64::MAX, still differ by index.
  if (!set_.insert({pos, idx}).second) {
    KLOG_ERROR("kdb::db_storage::storage_manager::storage_manager_single::types",
               "OrderedBoxSet duplicate insertion: pos={}, idx={}", pos, idx);
  }
}

}  // namespace kdb
