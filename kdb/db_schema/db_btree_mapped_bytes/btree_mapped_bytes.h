#pragma once

// Byte strings stored under identifiers: a B-tree map from each identifier to a row index, and a bytes list
// that holds the rows. Every identifier in the map names a row of the list, and every row is named by one
// identifier; an identifier whose row has gone is reported as "bytes missed".
//
//   auto coll = co_await Coll::open_or_create(ctx, schema.root(), 0, 4096, cfg);
//   auto ed = co_await coll->editor(ctx);
//   co_await Coll::put(*ed, id, png, ctx);
//   co_await Coll::commit(std::move(*ed), ctx);  // then commit the transaction
//
// All edits go through the joint editor, which holds the map's node-list lock and the list's three locks
// (taken in that order) until it is committed or dropped.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "kdb/db_collections/db_btree_map/db_const_size_btree_map.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_apply.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_schema/bytes_list_loose.h"
#include "kdb/db_schema/db_schema.h"
#include "kdb/db_storage/db_error.h"
#include "klib/task/future.h"

namespace kdb {

inline constexpr const char* kBytesMissedText = "bytes missed";

// The joint editor: the id map's editor and the rows' editor. What it has not written into its transaction
// is lost when it is dropped.
struct BTreeMappedBytesEditor {
  std::optional<BTreeMapEditor> map;  // empty only while the editor is committed
  BytesListCoreEditor rows;
};

template <class K>
class BTreeMappedBytes {
 public:
  using Map = DBConstSizeBTreeMap<K, uint64_t>;

  BTreeMappedBytes(typename Map::Raw map, BytesListCore rows) : map(std::move(map)), rows(std::move(rows)) {}

  // Where the two parts lie: children of the collection's schema item.
  static constexpr uint32_t kMapChild = 0;
  static constexpr uint32_t kRowsChild = 1;

  // Opens the collection at the Node child `key` of `parent`, making what is missing in the transaction:
  // the item, a map with `chunk_size`-byte nodes at its child 0 and a list with `cfg` at its child 1. Parts
  // that exist are opened with their stored settings. A child `key` that is a Collection fails
  // `PathTypeNotMatch`; a stored map of other key or value widths fails `InvalidParam`.
  static klib::Future<DBResult<BTreeMappedBytes>> open_or_create(DBContextWriteLocked& ctx, SchemaNode parent,
                                                                 uint32_t key, uint32_t chunk_size, BytesListCfg cfg) {
    const DBSchema& schema = schema_of(ctx);
    auto item = co_await schema.get_or_create(ctx, std::move(parent), key);
    if (!item) co_return std::unexpected(std::move(item.error()));
    SchemaNode node = std::move(item->first);
    auto map_box = co_await schema.get_or_create_box(ctx, node, kMapChild);
    if (!map_box) co_return std::unexpected(std::move(map_box.error()));
    // (No co_await inside a conditional expression: g++ 12 miscompiles it.)
    std::optional<DBResult<typename Map::Raw>> map;
    if (map_box->second) {
      map.emplace(co_await Map::create(ctx, std::move(map_box->first), chunk_size, true));
    } else {
      map.emplace(co_await Map::open(ctx, std::move(map_box->first)));
    }
    if (!*map) co_return std::unexpected(std::move(map->error()));
    auto rows = co_await BytesListLoose::open_or_create(ctx, std::move(node), kRowsChild, cfg);
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    co_return BTreeMappedBytes(std::move(**map), std::move(*rows));
  }

  // Locks the id map's node list, then the list's collections.
  klib::Future<DBResult<BTreeMappedBytesEditor>> editor(DBContextWriteLocked& ctx) const {
    auto map_ed = co_await map.editor(ctx);
    if (!map_ed) co_return std::unexpected(std::move(map_ed.error()));
    auto rows_ed = co_await rows.editor(ctx);
    if (!rows_ed) co_return std::unexpected(std::move(rows_ed.error()));
    co_return BTreeMappedBytesEditor{std::move(*map_ed), std::move(*rows_ed)};
  }

  // The bytes stored under `id`, a view valid until the editor's next operation; none when `id` is not in
  // the map.
  static klib::Future<DBResult<std::optional<std::span<const uint8_t>>>> get(BTreeMappedBytesEditor& ed, K id,
                                                                             DBContextWriteLocked& ctx) {
    auto row = co_await ed.map->get(ctx, BTreeKeyTraits<K>::to_parts(id));
    if (!row) co_return std::unexpected(std::move(row.error()));
    if (!*row) co_return std::optional<std::span<const uint8_t>>{};
    auto bytes = co_await ed.rows.get(ctx, **row);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    if (!*bytes) co_return std::unexpected(DBError(DBErrorKind::LogicErr, kBytesMissedText));
    co_return std::optional<std::span<const uint8_t>>(**bytes);
  }

  // Stores `bytes` under `id`: a known id keeps its row and the row's bytes are replaced; a new id, or one
  // whose row has gone, gets a new row.
  static klib::Future<DBResult<void>> put(BTreeMappedBytesEditor& ed, K id, std::span<const uint8_t> bytes,
                                          DBContextWriteLocked& ctx) {
    TreeKey key = BTreeKeyTraits<K>::to_parts(id);
    auto row = co_await ed.map->get(ctx, key);
    if (!row) co_return std::unexpected(std::move(row.error()));
    if (*row) {
      auto replaced = co_await ed.rows.set(ctx, **row, bytes);
      if (!replaced) co_return std::unexpected(std::move(replaced.error()));
      if (*replaced) co_return DBResult<void>{};
    }
    auto pushed = co_await ed.rows.push(ctx, bytes);
    if (!pushed) co_return std::unexpected(std::move(pushed.error()));
    auto inserted = co_await ed.map->insert(ctx, key, *pushed);
    if (!inserted) co_return std::unexpected(std::move(inserted.error()));
    co_return DBResult<void>{};
  }

  // Removes `id` and its row; an id that is not in the map changes nothing.
  static klib::Future<DBResult<void>> remove(BTreeMappedBytesEditor& ed, K id, DBContextWriteLocked& ctx) {
    TreeKey key = BTreeKeyTraits<K>::to_parts(id);
    auto row = co_await ed.map->get(ctx, key);
    if (!row) co_return std::unexpected(std::move(row.error()));
    if (!*row) co_return DBResult<void>{};
    auto removed = co_await ed.rows.remove(ctx, **row);
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    if (!*removed) co_return std::unexpected(DBError(DBErrorKind::LogicErr, kBytesMissedText));
    auto gone = co_await ed.map->remove_range(ctx, TreeEntry::search_key(key), TreeEntry::search_key(key));
    if (!gone) co_return std::unexpected(std::move(gone.error()));
    co_return DBResult<void>{};
  }

  // Writes the map's nodes and records, releases the map, then ends the rows' editor; the caller commits
  // the transaction next. When the map cannot be written the rows' editor is dropped unapplied.
  static klib::Future<DBResult<void>> commit(BTreeMappedBytesEditor ed, DBContextWriteLocked& ctx) {
    if (auto r = co_await ed.map->flush(ctx); !r) co_return r;
    ed.map.reset();
    co_return co_await apply(std::move(ed.rows), ctx);
  }

  typename Map::Raw map;
  BytesListCore rows;
};

}  // namespace kdb
