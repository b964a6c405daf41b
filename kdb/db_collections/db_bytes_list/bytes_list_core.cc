#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"

#include <cmath>

namespace kdb {

namespace {

// Converts with saturation: NaN and negative values give 0, values of 2^64 or more the greatest u64.
uint64_t saturate_u64(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

}  // namespace

BytesListTotals initial_totals(const BytesListCfg& cfg, float ratio, uint64_t used_slots) {
  constexpr uint64_t kCap = (uint64_t{1} << 61) - 1;
  uint64_t bytes = used_slots != 0 && cfg.block_size > kCap / used_slots ? kCap
                                                                          : std::min(kCap, cfg.block_size * used_slots);
  uint64_t t = bytes + 2048;
  double r = std::isfinite(ratio) && ratio > 0 ? double{ratio} : 1.0;
  BytesListTotals totals;
  totals.u = t;
  totals.c = std::max<uint64_t>(1, saturate_u64(static_cast<double>(t) * r));
  totals.p = saturate_u64(static_cast<float>(cfg.block_size) * cfg.fill_ratio);
  return totals;
}

DBResult<void> check_bytes_list_cfg(const BytesListCfg& cfg, bool stored) {
  auto refuse = [&](const char* text) {
    return std::unexpected(stored ? DBError::owned(DBErrorKind::DBDataErr, text) : DBError(DBErrorKind::InvalidOpt, text));
  };
  if (cfg.block_size < kMinBlockSize) return refuse("BytesList cfg block size too small");
  if (uint64_t{cfg.block_size} * (uint64_t{cfg.pos_scale} + 1) >= (uint64_t{1} << 32)) {
    return refuse("BytesList cfg block pos may overflow");
  }
  return {};
}

klib::Future<DBResult<BytesListCore>> BytesListCore::create(DBContextWriteLocked& ctx, DBBox box, BytesListCfg cfg) {
  if (auto r = co_await init_collection_box_type(ctx, box, CollectionKind::BytesList); !r)
    co_return std::unexpected(r.error());
  auto index_box = co_await new_box(ctx);
  if (!index_box) co_return std::unexpected(std::move(index_box.error()));
  auto fmap_box = co_await new_box(ctx);
  if (!fmap_box) co_return std::unexpected(std::move(fmap_box.error()));
  uint32_t fmap_id = co_await box_id(*fmap_box);
  auto fmap = co_await FreeInfoMap::create(ctx, std::move(*fmap_box), kFreeInfoMapChunkSize, true);
  if (!fmap) co_return std::unexpected(std::move(fmap.error()));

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

DBResult<BytesListCore> BytesListCore::registered(BytesDataList data, BytesIndexList index, FreeInfoMap::Raw fmap) {
  auto inner = SingletonRegistry::get_or_insert(
      std::make_shared<BytesListCoreInner>(BytesListCoreInner{std::move(data), std::move(index), std::move(fmap)}));
  if (!inner) return std::unexpected(std::move(inner.error()));
  return BytesListCore(std::move(*inner));
}

klib::Future<DBResult<BytesListCoreEditor>> BytesListCore::editor(DBContextWriteLocked& ctx) const {
  auto data = co_await inner->data.lock(ctx);
  if (!data) co_return std::unexpected(std::move(data.error()));
  auto index = co_await inner->index.lock(ctx);
  if (!index) co_return std::unexpected(std::move(index.error()));
  BTreeMapEditor fmap = co_await inner->fmap.editor();
  // The record is read again under the lock: another transaction may have committed a new ratio.
  const BLInfo& info = data->ext();
  if (auto r = check_bytes_list_cfg(info.config, true); !r) co_return std::unexpected(r.error());
  uint64_t slots = data->meta().slot_count;
  uint64_t free = data->free_count();
  BytesListTotals totals = initial_totals(info.config, info.ratio, slots - std::min(slots, free));
  co_return BytesListCoreEditor(std::move(*data), std::move(*index), std::move(fmap), totals);
}

}  // namespace kdb
