#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"

#include <cmath>

namespace kdb {

uint64_t saturate_u64(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

BytesListTotals initial_totals(const BytesListCfg& cfg, float ratio, uint64_t used_slots) {
  constexpr uint64_t kCap = (uint64_t{1} << 61) - 1;
  uint64_t bytes = used_slots != 0 && cfg.block_size > kCap / used_slots ? kCap
                                                                          : std::min(kCap, cfg.block_size * used_slots);
  uint64_t t = bytes + 2048;
  double r = std::isfinite(ratio) && ratio > 0 ? double{std::min(ratio, kMaxRatio)} : 1.0;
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

DBResult<BytesListCore> BytesListCore::registered(BytesDataList data, BytesIndexList index, FreeInfoMap::Raw fmap) {
  auto inner = SingletonRegistry::get_or_insert(
      std::make_shared<BytesListCoreInner>(BytesListCoreInner{std::move(data), std::move(index), std::move(fmap)}));
  if (!inner) return std::unexpected(std::move(inner.error()));
  return BytesListCore(std::move(*inner));
}

}  // namespace kdb
