#pragma once

// A loaded schema Node: its box, whose children cluster list holds one (item id, box id) element per
// child in the order the children were added, and the maps built from that list.
//
//   [0, 20)    fixed-bytes list head: element size, count, meta length 2, data start 22
//   [20, 22)   byte widths of the item id and of the box id
//   [22, ...)  elements: the id big-endian in the first width, the box id big-endian in the second
//
// The maps are a cache of the stored list as the caller's write transaction sees it. Every operation
// compares the element count it reads through its transaction with the count the maps were built from and
// rebuilds them when the two differ, so that children whose transaction was dropped or failed to commit
// are forgotten, and a transaction sees the children it added itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_collections/db_compact_int_cluster_list/db_compact_int_cluster_list.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_lock_order.h"
#include "kdb/db_schema/schema_item_id.h"
#include "kdb/db_storage/db_error.h"
#include "kdb/db_storage/db_types.h"
#include "kdb/db_structure/const_size_record.h"
#include "kdb/db_structure/db_box.h"
#include "klib/sync/locks/async_lock.h"
#include "klib/task/future.h"
#include "klib/utils/array_utils/utf8_bytes.h"

namespace kdb {

struct DBSchemaItem;
using SchemaNode = std::shared_ptr<DBSchemaItem>;

// The configuration of the names bytes list: blocks of 2048 bytes, fill ratio 0.1, position scale 3,
// deflate at level 6.
inline constexpr BytesListCfg kSchemaNamesCfg{2048, 0.1f, 3, klib::CompressMethod::Deflate, 6};

// The box index's hash: the box id mixed with a seed drawn once per process.
struct BoxIndexHash {
  size_t operator()(uint32_t id) const;
};

struct SchemaChild {
  uint32_t box_id = 0;
  SchemaItemKind kind = SchemaItemKind::Collection;
  bool operator==(const SchemaChild&) const = default;
};

template <class V>
using SegmentMap = std::unordered_map<DBPathItem, V, SegmentHash>;

// The children of a Node as its stored list gives them.
struct SchemaTable {
  uint64_t count = 0;                                              // elements of the list the maps were built from
  std::unordered_map<uint32_t, uint64_t, BoxIndexHash> box_index;  // child box id -> element position
  SegmentMap<SchemaChild> children;
};

struct SchemaItemState {
  DBPath path;  // from the root; empty for the root
  SchemaTable table;
  SegmentMap<SchemaNode> loaded;  // the child Nodes loaded so far
};

struct DBSchemaItem {
  DBSchemaItem(DBBox box, SchemaItemState state) : box(std::move(box)), state(kRankSchemaNode, std::move(state)) {}

  // The Node's box. Its cluster list is opened for each operation, whose lock of it reads the list's head
  // as the operation's transaction sees it.
  const DBBox box;
  klib::AsyncLock<SchemaItemState> state;
};

// "DB data err: schema name not found".
DBError schema_name_not_found_error();
// A name's bytes as a segment; bytes that are not UTF-8 fail with `Utf8Err` carrying them.
DBResult<DBPathItem> name_segment(std::span<const uint8_t> bytes);

// These three are compiled in schema_item.cc for the write transaction and the direct context.

// Decodes the list under its lock into a table, reading the names of named children from the names bytes
// list. Fails with `CompactIntErr` on a width above 4 or elements shorter than the widths,
// "schema name not found" on a missing row, `Utf8Err` on a name that is not UTF-8.
template <class Ctx>
klib::Future<DBResult<SchemaTable>> read_schema_table(Ctx& ctx, DBCompactIntClusterList::Guard& list,
                                                      const BytesListCore& names);

// Opens the children cluster list of `box` and reads its table as the context sees it.
template <class Ctx>
klib::Future<DBResult<SchemaTable>> load_schema_table(Ctx& ctx, DBBox box, const BytesListCore& names);

// Loads the Node stored in `box` (`DBSchema::load_item`, and the root when a database opens). A failure
// builds nothing.
template <class Ctx>
klib::Future<DBResult<SchemaNode>> load_schema_item(Ctx& ctx, DBBox box, DBPath path, const BytesListCore& names);

// Writes an empty children cluster list into `box`: head {2, 0, 2, 22}, widths {1, 1}, 22 bytes.
template <class Ctx>
klib::Future<DBResult<void>> write_empty_schema_list(Ctx& ctx, const DBBox& box) {
  return DBCompactIntClusterList::create(ctx, box, SchemaMata{1, 1}, {});
}

}  // namespace kdb
