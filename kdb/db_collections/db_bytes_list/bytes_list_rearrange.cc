#include "kdb/db_collections/db_bytes_list/bytes_list_rearrange.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kdb {

namespace {

uint64_t saturate_u64(float x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0f) return UINT64_MAX;
  return static_cast<uint64_t>(x);
}

// Moves the map editor's cursor from the entry (key, block) to the one before it; false when there is none.
klib::Future<DBResult<bool>> step_back(BTreeMapEditor& m, BTreeCtx ctx, uint64_t key, uint64_t block) {
  if (key == 0 && block == 0) co_return false;
  TreeEntry probe = block != 0 ? TreeEntry::search_key({key, 0, 0}, block - 1)
                               : TreeEntry::search_key({key - 1, 0, 0}, UINT64_MAX);
  if (auto r = co_await m.seek(ctx, probe, false); !r) co_return std::unexpected(std::move(r.error()));
  if (m.path().empty()) co_return false;
  const EditorNode& leaf = m.path().back();
  if (leaf.position >= leaf.entries.size()) co_return false;
  // Below the map's first entry the seek leaves the cursor on that entry.
  auto c = TreeEntry::cmp_key(probe, leaf.entries[leaf.position], true);
  if (!c) co_return std::unexpected(std::move(c.error()));
  co_return *c >= 0;
}

}  // namespace

uint64_t rearrange_pick_threshold(uint32_t block_size, float fill_ratio, const BytesListTotals& t) {
  if (t.c == 0) return 0;
  // std::fmax takes the number when the fill ratio is NaN.
  uint64_t q = saturate_u64(static_cast<float>(block_size) * std::fmax(fill_ratio, 0.3f));
  return q * t.u / t.c;
}

uint64_t rearrange_block_capacity(uint32_t block_size, const BytesListTotals& t) {
  if (t.c == 0) return 0;
  return uint64_t{block_size} * t.u / t.c;
}

std::optional<ListedBlock> decide_pick(std::span<const ListedBlock> greatest_first, uint64_t threshold,
                                       uint64_t capacity) {
  if (greatest_first.size() < 2) return std::nullopt;
  const ListedBlock& first = greatest_first.front();
  if (first.listed_room < threshold) return std::nullopt;
  uint64_t sum = first.listed_room;
  for (const ListedBlock& other : greatest_first.subspan(1)) {
    if (other.listed_room >= threshold) sum += other.listed_room;
  }
  if (sum < capacity) return std::nullopt;
  return first;
}

bool rearrange_run_due(uint64_t slot_count, uint64_t free_slots, double free_space_ratio) {
  uint64_t used = slot_count - std::min(slot_count, free_slots);
  return static_cast<double>(used) < (1.0 - free_space_ratio) * static_cast<double>(slot_count);
}

uint64_t tail_sync_batch(uint32_t block_size) {
  constexpr uint64_t kBatchBytes = 4'194'304;
  if (block_size == 0) return 1;
  return std::max<uint64_t>(1, (kBatchBytes + block_size - 1) / block_size);
}

klib::Future<DBResult<std::vector<ListedBlock>>> greatest_listed(BTreeMapEditor& m, BTreeCtx ctx, size_t n) {
  std::vector<ListedBlock> out;
  if (n == 0) co_return out;
  if (auto r = co_await m.save_if_over_budget(ctx); !r) co_return std::unexpected(std::move(r.error()));
  if (auto r = co_await m.seek_last(ctx); !r) co_return std::unexpected(std::move(r.error()));
  while (!m.path().empty()) {
    const EditorNode& leaf = m.path().back();
    if (leaf.position >= leaf.entries.size()) break;
    const TreeEntry& entry = leaf.entries[leaf.position];
    auto block = entry.value.to_val();
    if (!block) co_return std::unexpected(std::move(block.error()));
    out.push_back({*block, entry.key[0]});
    if (out.size() == n) break;
    auto back = co_await step_back(m, ctx, out.back().listed_room, out.back().block_id);
    if (!back) co_return std::unexpected(std::move(back.error()));
    if (!*back) break;
    if (auto r = co_await m.flush_if_over_budget(ctx); !r) co_return std::unexpected(std::move(r.error()));
  }
  co_return out;
}

klib::Future<DBResult<std::optional<ListedBlock>>> rearrange_pick(BytesListCoreEditor& ed, DBContextWriteLocked& ctx) {
  using Out = std::optional<ListedBlock>;
  // A damaged ratio can leave no divisor; then no block is judged worth emptying.
  if (ed.totals.c == 0) co_return Out{};
  const BytesListCfg& cfg = ed.info().config;
  uint64_t threshold = rearrange_pick_threshold(cfg.block_size, cfg.fill_ratio, ed.totals);
  uint64_t capacity = rearrange_block_capacity(cfg.block_size, ed.totals);
  auto greatest = co_await greatest_listed(ed.fmap, ctx, kPickCandidates);
  if (!greatest) co_return std::unexpected(std::move(greatest.error()));
  co_return decide_pick(*greatest, threshold, capacity);
}

}  // namespace kdb
