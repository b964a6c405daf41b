/*
 * Packs an index, a name flag and a kind into one item id, and hashes path segments for the child
 * maps.
 */
#include "kdb/db_schema/schema_item_id.h"

#include "klib/utils/map_utils/fnv1a.h"

namespace kdb {

namespace {

DBResult<SchemaItemId> make_id(uint32_t index, uint32_t named, SchemaItemKind kind) {
  // The limit keeps the sum within 32 bits: the largest index, 2^30 - 1, gives at most 4294967295.
  // A larger one would wrap onto another item's id.
  if (index >= kSchemaIndexLimit) return std::unexpected(schema_id_overflow_error());
  return SchemaItemId{index * 4 + named + uint32_t(kind)};
}

}  // namespace

DBResult<SchemaItemId> SchemaItemId::new_named(uint32_t row, SchemaItemKind kind) { return make_id(row, 2, kind); }

DBResult<SchemaItemId> SchemaItemId::new_numeric(uint32_t key, SchemaItemKind kind) { return make_id(key, 0, kind); }

DBError schema_id_overflow_error() { return DBError::owned(DBErrorKind::ErrMsg, "DB schema item id overflow"); }

size_t SegmentHash::operator()(const DBPathItem& item) const {
  klib::Fnv1a64 h;
  if (item.is_name()) {
    h.write_int(uint8_t{0});
    h.write_raw(item.name().data(), item.name().size());
  } else {
    h.write_int(uint8_t{1});
    h.write_int(item.id());
  }
  return size_t(h.finish());
}

}  // namespace kdb
