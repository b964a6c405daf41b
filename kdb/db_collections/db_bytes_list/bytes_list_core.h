#pragma once

// A bytes list: variable-length rows addressed by a row index. It is made of three collections: the data
// list (a loose list of block-size slots holding the blocks; its box is the list's own box and its record
// names the other two), the index list (a loose list with one 16-byte index row per row index) and the
// free-space map (blocks with room, by listed room).
//
//   auto list = co_await BytesListCore::create(ctx, box, cfg);
//   auto ed = co_await list->editor(ctx);
//
// One shared state per box, kept in the collection registry; every open of a box gives the same one. The
// coroutines are compiled once, in bytes_list_core.cc and the files named beside the editor's operations,
// for the write transaction and the direct context.

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "kdb/db_collections/db_bytes_list/block.h"
#include "kdb/db_collections/db_bytes_list/block_codec.h"
#include "kdb/db_collections/db_bytes_list/free_info_map.h"
#include "kdb/db_collections/db_bytes_list/types.h"
#include "kdb/db_collections/db_loose_list/loose_list.h"
#include "kdb/db_storage/db_error.h"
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
// No codec grows a block's data by more than this; a stored ratio above it is damage.
inline constexpr float kMaxRatio = 8.0f;

// The running totals of an editor: compressed (c) and uncompressed (u) bytes, whose quotient is the
// editor's estimate of the list's compression ratio; and the room one slot must contribute for a block to
// be listed (p).
struct BytesListTotals {
  uint64_t c = 0;
  uint64_t u = 0;
  uint64_t p = 0;

  // Compressed bytes as uncompressed ones, x * u / c, and back, x * c / u; truncated.
  uint64_t to_uncompressed(uint64_t x) const { return mul_div(x, u, c); }
  uint64_t to_compressed(uint64_t x) const { return mul_div(x, c, u); }
  bool operator==(const BytesListTotals&) const = default;
};

// Converts with saturation: NaN and negative values give 0, values of 2^64 or more the greatest u64.
uint64_t saturate_u64(double x);

// The totals an editor starts from: the list's stored ratio over the used slots' bytes plus one
// 2048-byte block's worth. A stored ratio that is not a positive finite number (a damaged record) counts
// as 1, one above kMaxRatio as kMaxRatio, and c is never 0, so that every conversion has a divisor.
BytesListTotals initial_totals(const BytesListCfg& cfg, float ratio, uint64_t used_slots);

// Whether a flush moves the block's rows together before writing it: never without free segments; else when
// there are at least as many segments as rows, or when the free segments would take half a block stored
// while the block's room is above its listing threshold, or make up all of its room while it is not.
bool compaction_wanted(const BytesListBlock& block, const BytesListTotals& totals, uint32_t block_size);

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

  // Makes a new list in `box`, an untyped box, with the index list and the free-space map in new boxes:
  // in a write transaction, or straight in storage through the direct context (the database's own lists).
  template <class Ctx>
  static klib::Future<DBResult<BytesListCore>> create(Ctx& ctx, DBBox box, BytesListCfg cfg);

  // Opens the list in `box`; a box opened before gives its registered state.
  template <class Ctx>
  static klib::Future<DBResult<BytesListCore>> open(Ctx& ctx, DBBox box);

  // The list at a schema item: made with `cfg` when the item was `created` by the lookup that gave `box`,
  // else opened (the configuration is then the stored one and `cfg` is not used).
  template <class Ctx>
  static klib::Future<DBResult<BytesListCore>> open_or_create(Ctx& ctx, DBBox box, bool created, BytesListCfg cfg) {
    if (created) return create(ctx, std::move(box), cfg);
    return open(ctx, std::move(box));
  }

  // Locks the data list, the index list and the free-space map, in that order, for the editor's life.
  template <class Ctx>
  klib::Future<DBResult<BytesListCoreEditor>> editor(Ctx& ctx) const;

  SingletonColl<BytesListCoreInner> inner;

 private:
  static DBResult<BytesListCore> registered(BytesDataList data, BytesIndexList index, FreeInfoMap::Raw fmap);
};

// The one way to change a bytes list, and to read it inside a write transaction. It holds the locks of
// the list's three collections and at most one block in memory (its current block); what it has not
// written into its transaction is lost when it is dropped. After a failed operation the editor is dropped
// and its transaction aborted.
//
//   auto ed = co_await list.editor(ctx);
//   uint64_t r = *co_await ed->push(ctx, bytes);
//   co_await ed->commit(ctx);
//
// Every operation is a template over the context: the write transaction (`DBContextWriteLocked`) and the
// direct storage context (`DBStorageContext`) are provided.
class BytesListCoreEditor {
 public:
  BytesListCoreEditor(BytesDataLocked data, BytesIndexLocked index, BTreeMapEditor fmap, BytesListTotals totals)
      : data(std::move(data)), index(std::move(index)), fmap(std::move(fmap)), totals(totals) {}

  const BLInfo& info() { return data.ext(); }
  uint32_t block_size() const { return data.meta().ext.config.block_size; }

  // Row operations. A row of fewer than 16 bytes lives in its index row, a longer one in a block.
  // Appends a row; returns its row index (a freed index may come back).
  template <class Ctx>
  klib::Future<DBResult<uint64_t>> push(Ctx& ctx, std::span<const uint8_t> bytes);
  // The row's bytes, none when there is no row r. The view is valid until the editor's next operation.
  template <class Ctx>
  klib::Future<DBResult<std::optional<std::span<const uint8_t>>>> get(Ctx& ctx, uint64_t r);
  // Replaces row r's bytes; false (nothing written) when there is no row r. A row whose block is damaged
  // takes its new bytes in another block, as a new row would.
  template <class Ctx>
  klib::Future<DBResult<bool>> set(Ctx& ctx, uint64_t r, std::span<const uint8_t> bytes);
  // Removes row r; false when there was none.
  template <class Ctx>
  klib::Future<DBResult<bool>> remove(Ctx& ctx, uint64_t r);
  // Writes everything the editor holds into its context and learns the list's compression ratio; the
  // editor stays usable.
  template <class Ctx>
  klib::Future<DBResult<void>> commit(Ctx& ctx);

  // Block placement. Makes current a block with room for a row of `len` bytes: the current block, else the
  // best fit of the free-space map (unless that block is damaged), else a new block with one fresh slot.
  template <class Ctx>
  klib::Future<DBResult<void>> block_with_room(Ctx& ctx, uint64_t len);
  // Makes block b current, writing a changed current block back first.
  template <class Ctx>
  klib::Future<DBResult<void>> block(Ctx& ctx, uint64_t b);
  // Places a row's bytes in a block with room and records its index row: row r's (which must be in use),
  // or a new one. Returns the row index.
  template <class Ctx>
  klib::Future<DBResult<uint64_t>> write_value(Ctx& ctx, std::optional<uint64_t> r, std::span<const uint8_t> bytes);
  // Writes the current block back: frees it when it lost all its rows, else compacts it when worth it,
  // compresses it, sizes its slot chain and writes its slots, and re-lists it in the free-space map.
  template <class Ctx>
  klib::Future<DBResult<void>> flush_blocks(Ctx& ctx);

  // The ratio the commit stores: the running totals' quotient when it moved far enough (but not too far)
  // from the stored one, else the stored one.
  static float learnt_ratio(float stored, uint64_t c, uint64_t u);

  BytesDataLocked data;
  BytesIndexLocked index;
  BTreeMapEditor fmap;
  BytesListBlock current;
  BytesListTotals totals;
  bool rearrange_requested = false;

 private:
  // The phases of a flush of a block that keeps rows.
  DBResult<void> sample_ratio();
  template <class Ctx>
  klib::Future<DBResult<void>> compact(Ctx& ctx);
  DBResult<void> compress_current();
  template <class Ctx>
  klib::Future<DBResult<void>> write_slot(Ctx& ctx, uint64_t s, std::span<const uint8_t> bytes);
  template <class Ctx>
  klib::Future<DBResult<void>> free_slot(Ctx& ctx, uint64_t s);
};

}  // namespace kdb
