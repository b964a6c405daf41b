#pragma once

#include <cstdint>
#include <span>

#include "kdb/db_storage/db_error.h"
#include "kdb/db_storage/db_types.h"
#include "kdb/db_structure/db_box_meta.h"

namespace kdb {

// The record at the start of the root piece: where the box-info list starts and which boxes hold the schema.
struct DBRootRecord {
  static constexpr size_t kSize = 13;
  uint32_t box_info_chunk = 0;  // first chunk of the box-info list's box
  BoxIndexType index_type = BoxIndexType::List;
  uint32_t names_box = kNoBoxId;  // the schema's names bytes list
  uint32_t root_box = kNoBoxId;   // the schema's root node

  void serialize(std::span<uint8_t, kSize> out) const;
  // A box index type other than 0 gives `CSSerializeErr`.
  static DBResult<DBRootRecord> decode(std::span<const uint8_t, kSize> bytes);
  bool operator==(const DBRootRecord&) const = default;
};

}  // namespace kdb
