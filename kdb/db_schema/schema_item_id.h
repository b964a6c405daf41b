#pragma once

// The id of a schema item within its parent, a u32:
//   bits 31..2  the index: the row of the item's name in the names bytes list, or its numeric key
//   bit 1       set when the segment is a name
//   bit 0       the item's kind (0 collection, 1 node)
// So a named item is row * 4 + 2 + kind and a numeric one key * 4 + kind; an index is below 2^30.

#include <cstdint>

#include "kdb/db_storage/db_error.h"
#include "kdb/db_storage/db_types.h"

namespace kdb {

enum class SchemaItemKind : uint8_t { Collection = 0, Node = 1 };

inline constexpr uint32_t kSchemaIndexLimit = uint32_t(1) << 30;

struct SchemaItemId {
  uint32_t value = 0;

  // The id of a named item whose name is row `row` of the names bytes list.
  static DBResult<SchemaItemId> new_named(uint32_t row, SchemaItemKind kind);
  // The id of an item whose segment is the numeric key `key`.
  static DBResult<SchemaItemId> new_numeric(uint32_t key, SchemaItemKind kind);

  bool named() const { return (value & 2) != 0; }
  uint32_t index() const { return value >> 2; }
  SchemaItemKind kind() const { return SchemaItemKind(value & 1); }

  bool operator==(const SchemaItemId&) const = default;
};

// "err msg: DB schema item id overflow": an index of 2^30 or more.
DBError schema_id_overflow_error();

// FNV-1a 64 over the segment's form (0 for a name, 1 for a numeric key) and its bytes (the name's UTF-8
// bytes, the key's four little-endian bytes): a name "5" and the key 5 hash apart and never compare equal.
struct SegmentHash {
  size_t operator()(const DBPathItem& item) const;
};

}  // namespace kdb
