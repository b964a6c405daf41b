/*
 * Builds, opens and locks a bytes list over its three collections. Creating a list and reading a
 * stored one both end in `registered`, which puts the shared state in the registry; `open` looks
 * there first and reads the boxes only when nothing is found. An editor locks the collections and
 * derives its starting totals from the data list's record as it stands under the lock. The
 * configuration is checked on creation, on reading a stored record and again for each editor,
 * because block positions and totals rely on its bounds.
 */
#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"

#include <cmath>

#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"

namespace kdb {

// Converting a double outside the u64 range is undefined in C++, so both ends are cut off before
// the cast.
uint64_t saturate_u64(double x) {
  // The negated test also catches NaN, for which every ordered comparison is false; `x <= 0` would
  // let it through.
  if (!(x > 0)) return 0;
  // The literal is 2^64, which a double holds exactly. The greatest u64 has no exact double and
  // would round up to this same value.
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

BytesListTotals initial_totals(const BytesListCfg& cfg, float ratio, uint64_t used_slots) {
  constexpr uint64_t kCap = (uint64_t{1} << 61) - 1;
  // Dividing the cap first keeps the product from wrapping: 65536-byte blocks over 2^62 slots
  // would need 2^78, but kCap / 2^62 is 0, so the cap is taken. Zero used slots skip the division
  // and give 0 bytes.
  uint64_t bytes =
      used_slots != 0 && cfg.block_size > kCap / used_slots ? kCap : std::min(kCap, cfg.block_size * used_slots);
  uint64_t t = bytes + 2048;
  double r = std::isfinite(ratio) && ratio > 0 ? double{std::min(ratio, kMaxRatio)} : 1.0;
  BytesListTotals totals;
  totals.u = t;
  // Truncation can reach 0, as with 2048 * 1e-30, and `to_uncompressed` divides by c. At the other
  // end, capped bytes times a ratio of 8 reach 2^64 and saturate.
  totals.c = std::max<uint64_t>(1, saturate_u64(static_cast<double>(t) * r));
  // The fraction is dropped: 4096 * 0.2 gives 819. A NaN fill ratio becomes 0.
  totals.p = saturate_u64(static_cast<float>(cfg.block_size) * cfg.fill_ratio);
  return totals;
}

DBResult<void> check_bytes_list_cfg(const BytesListCfg& cfg, bool stored) {
  auto refuse = [&](const char* text) {
    return std::unexpected(stored ? DBError::owned(DBErrorKind::DBDataErr, text)
                                  : DBError(DBErrorKind::InvalidOpt, text));
  };
  if (cfg.block_size < kMinBlockSize) return refuse("BytesList cfg block size too small");
  // Computed in 64 bits because the limit itself does not fit in 32: a block size of 2^30 with
  // scale 3 gives exactly 2^32 and is refused, while one byte less gives 2^32 - 4 and passes.
  if (uint64_t{cfg.block_size} * (uint64_t{cfg.pos_scale} + 1) >= (uint64_t{1} << 32)) {
    return refuse("BytesList cfg block pos may overflow");
  }
  return {};
}

// `open` suspends between its registry lookup and this call, so the box may have gained a state
// meanwhile. The handle therefore wraps what the registry returns, not the object built here.
DBResult<BytesListCore> BytesListCore::registered(BytesDataList data, BytesIndexList index, FreeInfoMap::Raw fmap) {
  auto inner = SingletonRegistry::get_or_insert(
      std::make_shared<BytesListCoreInner>(BytesListCoreInner{std::move(data), std::move(index), std::move(fmap)}));
  if (!inner) return std::unexpected(std::move(inner.error()));
  return BytesListCore(std::move(*inner));
}

template <class Ctx>
klib::Future<DBResult<BytesListCore>> BytesListCore::open(Ctx& ctx, DBBox box) {
  // The result has two layers: an error when the lookup itself failed, and an empty value when the
  // box has no registered state, which leads on to the reads below.
  auto found = SingletonRegistry::get<BytesListCoreInner>(box);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (*found) co_return BytesListCore(std::move(**found));
  if (auto r = co_await require_box_data_type(box, CollectionKind::BytesList); !r) co_return std::unexpected(r.error());
  auto data = co_await BytesDataList::open(ctx, box);
  if (!data) co_return std::unexpected(std::move(data.error()));
  auto meta = co_await DBBoxWithMeta<BLMInfo>(box).read_meta(ctx);
  if (!meta) co_return std::unexpected(std::move(meta.error()));
  const BLInfo& info = meta->ext;
  // This comes before the row length comparison, so a block size of 0 is reported as a bad
  // configuration and not as a length mismatch.
  if (auto r = check_bytes_list_cfg(info.config, true); !r) co_return std::unexpected(r.error());
  // The slot length is stored twice, in the loose list's own record and in the configuration;
  // blocks are cut by one and stored by the other, so they must agree.
  if (meta->row_len != info.config.block_size) {
    co_return std::unexpected(
        DBError::owned(DBErrorKind::DBDataErr,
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

template <class Ctx>
klib::Future<DBResult<BytesListCore>> BytesListCore::create(Ctx& ctx, DBBox box, BytesListCfg cfg) {
  // Typing the box comes first, so a box that already has a type is refused before any new box is
  // made.
  if (auto r = co_await init_collection_box_type(ctx, box, CollectionKind::BytesList); !r)
    co_return std::unexpected(r.error());
  auto index_box = co_await new_box(ctx);
  if (!index_box) co_return std::unexpected(std::move(index_box.error()));
  auto fmap_box = co_await new_box(ctx);
  if (!fmap_box) co_return std::unexpected(std::move(fmap_box.error()));
  // The id is read now because the box is moved into the map on the next line, while the record
  // further down still needs it.
  uint32_t fmap_id = co_await box_id(*fmap_box);
  auto fmap = co_await FreeInfoMap::create(ctx, std::move(*fmap_box), kFreeInfoMapChunkSize, true);
  if (!fmap) co_return std::unexpected(std::move(fmap.error()));

  // The record names the other two boxes, so both must exist before the data list is created with
  // it. The ratio starts at 1, meaning no compression gain is assumed yet.
  BLInfo info{.data_box = co_await box_id(box),
              .index_box = co_await box_id(*index_box),
              .fmap_box = fmap_id,
              .config = cfg,
              .ratio = 1.0f,
              .list_type = ByteListType{0},
              .reserved = 8};
  // The boxes made so far stay in the transaction, which the caller aborts.
  if (auto r = check_bytes_list_cfg(cfg, false); !r) co_return std::unexpected(r.error());

  auto data = co_await BytesDataList::create(ctx, box, cfg.block_size, info);
  if (!data) co_return std::unexpected(std::move(data.error()));
  auto index = co_await BytesIndexList::create(ctx, std::move(*index_box), kIndexRowLen);
  if (!index) co_return std::unexpected(std::move(index.error()));
  co_return registered(std::move(*data), std::move(*index), std::move(*fmap));
}

template <class Ctx>
klib::Future<DBResult<BytesListCoreEditor>> BytesListCore::editor(Ctx& ctx) const {
  // Each editor takes the locks in this one order, so two editors of the same list cannot each
  // hold a lock the other waits for.
  auto data = co_await inner->data.lock(ctx);
  if (!data) co_return std::unexpected(std::move(data.error()));
  auto index = co_await inner->index.lock(ctx);
  if (!index) co_return std::unexpected(std::move(index.error()));
  auto fmap = co_await inner->fmap.editor(ctx);
  if (!fmap) co_return std::unexpected(std::move(fmap.error()));
  // The record is read again under the lock: another transaction may have committed a new ratio.
  const BLInfo& info = data->ext();
  if (auto r = check_bytes_list_cfg(info.config, true); !r) co_return std::unexpected(r.error());
  uint64_t slots = data->meta().slot_count;
  uint64_t free = data->free_count();
  // The clamp keeps a free count above the slot count from wrapping to a huge number; such a
  // record counts as 0 used slots. With 10 slots and 3 free, 7 are used.
  BytesListTotals totals = initial_totals(info.config, info.ratio, slots - std::min(slots, free));
  // `info` refers into `data`, so the totals have to be computed before this move.
  co_return BytesListCoreEditor(std::move(*data), std::move(*index), std::move(*fmap), totals);
}

// The template bodies exist only in this source file, so a context type without an instantiation
// here compiles elsewhere but fails to link.
template klib::Future<DBResult<BytesListCore>> BytesListCore::open(DBContextWriteLocked&, DBBox);
template klib::Future<DBResult<BytesListCore>> BytesListCore::open(DBStorageContext&, DBBox);
template klib::Future<DBResult<BytesListCore>> BytesListCore::create(DBContextWriteLocked&, DBBox, BytesListCfg);
template klib::Future<DBResult<BytesListCore>> BytesListCore::create(DBStorageContext&, DBBox, BytesListCfg);
template klib::Future<DBResult<BytesListCoreEditor>> BytesListCore::editor(DBContextWriteLocked&) const;
template klib::Future<DBResult<BytesListCoreEditor>> BytesListCore::editor(DBStorageContext&) const;

}  // namespace kdb
