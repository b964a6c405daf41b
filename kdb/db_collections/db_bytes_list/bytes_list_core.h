#pragma once

// A bytes list: variable-length rows addressed by a row index. It is made of three collections: the data
// list (a loose list of block-size slots holding the blocks; its box is the list's own box and its record
// names the other two), the index list (a loose list with one 16-byte index row per row index) and the
// free-space map (blocks with room, by listed room).
//
//   auto list = co_await BytesListCore::create(ctx, box, cfg);
//   auto ed = co_await list->editor(ctx);
//
// One shared state per box, kept in the collection registry; every open of a box gives the same one.

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "kdb/db_collections/db_bytes_list/block.h"
#include "kdb/db_collections/db_bytes_list/free_info_map.h"
#include "kdb/db_collections/db_bytes_list/types.h"
#include "kdb/db_collections/db_loose_list/loose_list.h"
#include "kdb/db_error.h"
#include "klib/task/future.h"

namespace kdb {

using BytesDataList = DBLooseList<BLMInfo>;
using BytesIndexList = DBLooseList<PlainMInfo>;
using BytesDataLocked = DBLooseListLocked<BLMInfo>;
using BytesIndexLocked = DBLooseListLocked<PlainMInfo>;

// Length of an index row's value.
inline constexpr uint32_t kIndexRowLen = 16;
// The smallest block size a list accepts: a slot must hold the longest chain varint (10 bytes) and at least
// one byte of content, else a block's slot chain could never be sized.
inline constexpr uint32_t kMinBlockSize = 11;

// The running totals of an editor: compressed (c) and uncompressed (u) bytes, whose quotient is the
// editor's estimate of the list's compression ratio; and the room one slot must contribute for a block to
// be listed (p).
struct BytesListTotals {
  uint64_t c = 0;
  uint64_t u = 0;
  uint64_t p = 0;
  bool operator==(const BytesListTotals&) const = default;
};

// The totals an editor starts from: the list's stored ratio over the used slots' bytes plus one
// 2048-byte block's worth. A stored ratio that is not a positive finite number (a damaged record) counts
// as 1, and c is never 0, so that every conversion has a divisor.
BytesListTotals initial_totals(const BytesListCfg& cfg, float ratio, uint64_t used_slots);

// A configuration a list can work with: a block size of at least kMinBlockSize whose positions, scaled by
// the position scale, stay below 2^32. `stored` picks the error of a record read back (DBDataErr) over the
// one of a creation request (InvalidOpt).
DBResult<void> check_bytes_list_cfg(const BytesListCfg& cfg, bool stored);

struct BytesListCoreInner {
  static constexpr uint16_t kTypeKey = kBytesListTypeKey;

  const DBBox& registry_box() const { return data.inner->b; }

  BytesDataList data;
  BytesIndexList index;
  FreeInfoMap::Raw fmap;
};

class BytesListCoreEditor;

class BytesListCore {
 public:
  explicit BytesListCore(SingletonColl<BytesListCoreInner> inner) : inner(std::move(inner)) {}

  // Makes a new list in `box`, an untyped box, with the index list and the free-space map in new boxes.
  static klib::Future<DBResult<BytesListCore>> create(DBContextWriteLocked& ctx, DBBox box, BytesListCfg cfg);

  // Opens the list in `box`; a box opened before gives its registered state.
  template <class Ctx>
  static klib::Future<DBResult<BytesListCore>> open(Ctx& ctx, DBBox box);

  // Locks the data list, the index list and the free-space map, in that order, for the editor's life.
  klib::Future<DBResult<BytesListCoreEditor>> editor(DBContextWriteLocked& ctx) const;

  SingletonColl<BytesListCoreInner> inner;

 private:
  static DBResult<BytesListCore> registered(BytesDataList data, BytesIndexList index, FreeInfoMap::Raw fmap);
};

// The one way to change a bytes list, and to read it inside a write transaction. It holds the locks of
// the list's three collections and at most one block in memory (its current block); what it has not
// written into its transaction is lost when it is dropped.
class BytesListCoreEditor {
 public:
  BytesListCoreEditor(BytesDataLocked data, BytesIndexLocked index, BTreeMapEditor fmap, BytesListTotals totals)
      : data(std::move(data)), index(std::move(index)), fmap(std::move(fmap)), totals(totals) {}

  const BLInfo& info() { return data.ext(); }
  uint32_t block_size() { return data.ext().config.block_size; }

  BytesDataLocked data;
  BytesIndexLocked index;
  BTreeMapEditor fmap;
  BytesListBlock block;
  BytesListTotals totals;
  bool rearrange_requested = false;
};

template <class Ctx>
klib::Future<DBResult<BytesListCore>> BytesListCore::open(Ctx& ctx, DBBox box) {
  auto found = SingletonRegistry::get<BytesListCoreInner>(box);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (*found) co_return BytesListCore(std::move(**found));
  if (auto r = co_await require_box_data_type(box, CollectionKind::BytesList); !r) co_return std::unexpected(r.error());
  auto data = co_await BytesDataList::open(ctx, box);
  if (!data) co_return std::unexpected(std::move(data.error()));
  auto meta = co_await DBBoxWithMeta<BLMInfo>(box).read_meta(ctx);
  if (!meta) co_return std::unexpected(std::move(meta.error()));
  const BLInfo& info = meta->ext;
  if (auto r = check_bytes_list_cfg(info.config, true); !r) co_return std::unexpected(r.error());
  if (meta->row_len != info.config.block_size) {
    co_return std::unexpected(DBError::owned(
        DBErrorKind::DBDataErr,
        fmt::format("Wrong DBLooseList data size: {}-{}", meta->row_len, info.config.block_size)));
  }

  auto index_box = co_await box_by_id(ctx, info.index_box);
  if (!index_box) co_return std::unexpected(std::move(index_box.error()));
  auto index = co_await BytesIndexList::open(ctx, *index_box);
  if (!index) co_return std::unexpected(std::move(index.error()));
  auto index_meta = co_await DBBoxWithMeta<PlainMInfo>(*index_box).read_meta(ctx);
  if (!index_meta) co_return std::unexpected(std::move(index_meta.error()));
  if (index_meta->row_len != kIndexRowLen) {
    co_return std::unexpected(DBError::owned(
        DBErrorKind::DBDataErr, fmt::format("Wrong DBLooseList data size: {}-{}", index_meta->row_len, kIndexRowLen)));
  }

  auto fmap_box = co_await box_by_id(ctx, info.fmap_box);
  if (!fmap_box) co_return std::unexpected(std::move(fmap_box.error()));
  auto fmap = co_await FreeInfoMap::open(ctx, std::move(*fmap_box));
  if (!fmap) co_return std::unexpected(std::move(fmap.error()));
  co_return registered(std::move(*data), std::move(*index), std::move(*fmap));
}

}  // namespace kdb
