#include "kdb/db_collections/db_bytes_list/bytes_list_rearrange.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>
#include <vector>

#include "kdb/db_collections/db_bytes_list/bytes_list_read.h"

namespace kdb {

namespace {

// Moves the map editor's cursor from the entry (key, block) to the one before it; false when there is none.
klib::Future<DBResult<bool>> step_back(BTreeMapEditor& m, BTreeCtx ctx, uint64_t key, uint64_t block) {
  if (key == 0 && block == 0) co_return false;
  TreeEntry probe =
      block != 0 ? TreeEntry::search_key({key, 0, 0}, block - 1) : TreeEntry::search_key({key - 1, 0, 0}, UINT64_MAX);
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

namespace {

uint64_t used_slots(BytesListCoreEditor& ed) {
  uint64_t n = ed.data.meta().slot_count;
  return n - std::min(n, ed.data.free_count());
}

bool before_deadline(const RearrangeLimits& lim) { return !lim.deadline || klib::Clock::now() < *lim.deadline; }

// Takes the editor's current block out of the editor without writing it; its dirty flag stays.
void drop_current_block(BytesListCoreEditor& ed) {
  ed.current.reset();
  ed.current.compress_buf.clear();
}

// Cuts the free slots at the end off the data list and writes the list's record with its new count: a sync
// in between would store a shortened data area under the old count.
klib::Future<DBResult<void>> trim_and_commit(BytesListCoreEditor& ed, DBContextWriteLocked& ctx) {
  if (auto r = co_await ed.data.trim(ctx); !r) co_return std::unexpected(std::move(r.error()));
  co_return co_await ed.commit(ctx);
}

// Frees every slot of `block` in the data list, in chain order.
klib::Future<DBResult<void>> free_slots(BytesListCoreEditor& ed, DBContextWriteLocked& ctx,
                                        const BytesListBlock& block) {
  for (uint64_t s : block.slots) {
    if (auto r = co_await ed.data.remove(ctx, s); !r) co_return std::unexpected(std::move(r.error()));
  }
  co_return DBResult<void>{};
}

// One pass of the move: empties the picked block into blocks with room. False when no block was picked.
klib::Future<DBResult<bool>> move_pass(BytesListCoreEditor& ed, DBContextWriteLocked& ctx, BytesListBlock& moving) {
  auto picked = co_await rearrange_pick(ed, ctx);
  if (!picked) co_return std::unexpected(std::move(picked.error()));
  if (!*picked) co_return false;
  const uint64_t b = (*picked)->block_id;
  if (auto r = co_await load_block(moving, ed.data, ctx, b, ed.totals); !r) co_return std::unexpected(r.error());
  if (auto r = co_await ListFreeInfoMap::apply_edits(ed.fmap, ctx, b, (*picked)->listed_room, 0); !r)
    co_return std::unexpected(r.error());
  if (auto r = co_await free_slots(ed, ctx, moving); !r) co_return std::unexpected(r.error());
  // From here the block's rows exist only in `moving`.
  if (!ed.current.slots.empty() && ed.current.slots[0] == b) drop_current_block(ed);
  for (uint64_t r : moving.rows) {
    auto info = co_await read_row_info(ed.index, ctx, r);
    if (!info) co_return std::unexpected(std::move(info.error()));
    const BlockRowInfo* row = *info ? std::get_if<BlockRowInfo>(&**info) : nullptr;
    if (!row) co_return std::unexpected(data_err("BytesList rearrange blk idxs row info not match"));
    auto bytes = moving.check_row(row->pos, row->len);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    if (auto w = co_await ed.write_value(ctx, r, *bytes); !w) co_return std::unexpected(std::move(w.error()));
  }
  co_return true;
}

}  // namespace

klib::Future<DBResult<void>> rearrange_move(BytesListCoreEditor& ed, DBContextWriteLocked& ctx, RearrangeLimits lim) {
  if (auto r = co_await ed.commit(ctx); !r) co_return r;
  BytesListBlock moving;
  for (;;) {
    const uint64_t used_before = used_slots(ed);
    auto moved = co_await move_pass(ed, ctx, moving);
    if (!moved) co_return std::unexpected(std::move(moved.error()));
    if (!*moved) break;
    if (auto r = co_await ed.commit(ctx); !r) co_return r;
    if (lim.sync) {
      if (auto r = co_await DBContextWrite::commit_and_sync(ctx); !r) co_return r;
    }
    const uint64_t budget_before = lim.passes;
    lim.passes = budget_before == 0 ? 0 : budget_before - 1;
    if (used_slots(ed) >= used_before || budget_before <= 1 || !before_deadline(lim)) break;
  }
  co_return DBResult<void>{};
}

namespace {

// Whether slot i holds the first slot of a block: the chain varint that ends the slot's bytes is odd there.
klib::Future<DBResult<bool>> is_first_slot(BytesListCoreEditor& ed, DBContextWriteLocked& ctx, uint64_t i) {
  auto& slots = ed.data.slots();
  const uint32_t bs = ed.block_size();
  std::array<uint8_t, 10> last{};
  if (auto r = co_await slots.box.read_data(ctx, slots.slot_pos(i) + bs - last.size(), last); !r)
    co_return std::unexpected(std::move(r.error()));
  if (std::all_of(last.begin(), last.end(), [](uint8_t x) { return (x & 0x80) != 0; }))
    co_return std::unexpected(DBError::compact_int(klib::CompactIntError::Kind::VarintIllegalData));
  co_return (last.back() & 1) != 0;
}

// The tail phase takes the lowest free slots. There is always one below the used slot count while a slot
// above it is in use, so every slot it hands out lies below the count; the greatest free slot would often
// be one the phase has just freed above the next block to move, and the phase would stall.
constexpr bool kLowestFree = true;

// Moves the block whose first slot is i to slot j, and its other slots above the used count to free slots.
klib::Future<DBResult<void>> move_tail_block(BytesListCoreEditor& ed, DBContextWriteLocked& ctx, uint64_t i,
                                             uint64_t j) {
  drop_current_block(ed);
  if (auto r = co_await ed.block(ctx, i); !r) co_return r;
  BytesListBlock& blk = ed.current;
  if (auto r = co_await ed.data.remove(ctx, i); !r) co_return std::unexpected(std::move(r.error()));
  if (blk.listed_room != 0) {
    if (auto r = co_await ListFreeInfoMap::apply_edits(ed.fmap, ctx, i, blk.listed_room, 0); !r) co_return r;
    blk.listed_room = 0;
  }
  if (blk.slots.empty()) co_return std::unexpected(data_err("Unexpected bytes list empty blks"));
  blk.slots[0] = j;
  for (size_t k = 1; k < blk.slots.len(); ++k) {
    uint64_t s = blk.slots[k];
    if (s <= used_slots(ed)) continue;
    if (auto r = co_await ed.data.remove(ctx, s); !r) co_return std::unexpected(std::move(r.error()));
    auto fresh = co_await ed.data.reserve(ctx, kLowestFree);
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    blk.slots[k] = *fresh;
  }
  blk.dirty = true;
  if (auto r = co_await ed.flush_blocks(ctx); !r) co_return r;
  // The rows keep their places in the block; only the block id in their index rows changes.
  for (uint64_t r : ed.current.rows) {
    auto info = co_await read_row_info(ed.index, ctx, r);
    if (!info) co_return std::unexpected(std::move(info.error()));
    const BlockRowInfo* row = *info ? std::get_if<BlockRowInfo>(&**info) : nullptr;
    if (!row) continue;
    if (auto w = co_await set_block_row(ed.index, ctx, r, BlockRowInfo{j, row->pos, row->len}); !w)
      co_return std::unexpected(std::move(w.error()));
  }
  co_return DBResult<void>{};
}

}  // namespace

klib::Future<DBResult<void>> rearrange_tail(BytesListCoreEditor& ed, DBContextWriteLocked& ctx, RearrangeLimits lim) {
  if (auto r = co_await ed.commit(ctx); !r) co_return r;
  const uint64_t batch = tail_sync_batch(ed.block_size());
  uint64_t countdown = batch;
  for (uint64_t i = ed.data.meta().slot_count; i > used_slots(ed);) {
    --i;
    auto used = co_await ed.data.is_used(ctx, i);
    if (!used) co_return std::unexpected(std::move(used.error()));
    if (!used->first) continue;
    auto first = co_await is_first_slot(ed, ctx, i);
    if (!first) co_return std::unexpected(std::move(first.error()));
    if (!*first) continue;
    auto j = co_await ed.data.reserve(ctx, kLowestFree);
    if (!j) co_return std::unexpected(std::move(j.error()));
    if (*j >= i) {
      if (auto r = co_await ed.data.remove(ctx, *j); !r) co_return std::unexpected(std::move(r.error()));
      break;
    }
    if (auto r = co_await move_tail_block(ed, ctx, i, *j); !r) co_return r;
    if (auto r = co_await ed.commit(ctx); !r) co_return r;
    if (lim.sync && --countdown == 0) {
      if (auto r = co_await trim_and_commit(ed, ctx); !r) co_return r;
      if (auto r = co_await DBContextWrite::commit_and_sync(ctx); !r) co_return r;
      countdown = batch;
    }
    const uint64_t budget_before = lim.passes;
    lim.passes = budget_before == 0 ? 0 : budget_before - 1;
    if (budget_before <= 1 || !before_deadline(lim)) break;
  }
  co_return co_await trim_and_commit(ed, ctx);
}

klib::Future<DBResult<void>> rearrange(BytesListCore list, DBContextWriteLocked& ctx, std::chrono::nanoseconds budget) {
  auto ed = co_await list.editor(ctx);
  if (!ed) co_return std::unexpected(std::move(ed.error()));
  RearrangeLimits lim{.deadline = klib::Clock::now() + budget, .passes = UINT64_MAX, .sync = true};
  if (auto r = co_await rearrange_move(*ed, ctx, lim); !r) co_return r;
  if (auto r = co_await trim_and_commit(*ed, ctx); !r) co_return r;
  if (auto r = co_await DBContextWrite::commit_and_sync(ctx); !r) co_return r;
  if (auto r = co_await rearrange_tail(*ed, ctx, lim); !r) co_return r;
  co_return co_await DBContextWrite::commit_and_sync(ctx);
}

namespace {

// The data list's slot count and free slots.
struct SlotFigures {
  uint64_t slots = 0;
  uint64_t free = 0;
  bool operator==(const SlotFigures&) const = default;
};

klib::Future<DBResult<SlotFigures>> slot_figures(const BytesListCore& list, DBContextWriteLocked& ctx) {
  auto data = co_await list.inner->data.lock(ctx);
  if (!data) co_return std::unexpected(std::move(data.error()));
  co_return SlotFigures{data->meta().slot_count, data->free_count()};
}

// One run of the job in `ctx`; false when the job is done.
klib::Future<DBResult<bool>> job_run(DBContextWriteLocked& ctx, const DBBoxMetaHandle& entry,
                                     std::optional<BytesListCore>& list) {
  {
    auto meta = co_await entry->lock();
    if (!meta->chunks) co_return false;  // the box was removed
  }
  if (!list) {
    auto opened = co_await BytesListCore::open(ctx, DBBox(entry));
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    list.emplace(std::move(*opened));
  }
  auto before = co_await slot_figures(*list, ctx);
  if (!before) co_return std::unexpected(std::move(before.error()));
  if (!rearrange_run_due(before->slots, before->free, ctx.db().config().options.free_space_ratio)) co_return false;
  if (auto r = co_await rearrange(*list, ctx, kRearrangeRunBudget); !r) co_return std::unexpected(std::move(r.error()));
  auto after = co_await slot_figures(*list, ctx);
  if (!after) co_return std::unexpected(std::move(after.error()));
  // A run that changed nothing would change nothing the next time either.
  co_return *after != *before;
}

}  // namespace

klib::Future<DBResult<void>> rearrange_job(std::shared_ptr<DB> db, DBBoxMetaHandle entry, RearrangeSleep sleep) {
  std::optional<BytesListCore> list;
  for (;;) {
    DBContextWrite txn = co_await db->context();
    std::optional<DBResult<bool>> more;
    {
      auto locked = co_await txn.lock();
      more.emplace(co_await job_run(locked, entry, list));
    }
    // A failed run's transaction is dropped, which undoes what it had not committed.
    if (!*more) co_return std::unexpected(std::move(more->error()));
    if (auto r = co_await DBContextWrite::commit(std::move(txn)); !r) co_return r;
    if (!**more) co_return DBResult<void>{};
    // Neither the transaction nor the storage lock is held here: writers go on while the job pauses.
    co_await sleep(kRearrangePause);
    // A database whose users have all gone is being closed; what is left waits for its next opening.
    if (db->closing()) co_return DBResult<void>{};
  }
}

klib::Future<DBResult<void>> new_rearrange_job(std::shared_ptr<DB> db, std::shared_ptr<void> entry) {
  RearrangeSleep sleep = [](std::chrono::nanoseconds d) -> klib::Future<void> {
    co_await klib::sleep(std::chrono::duration_cast<std::chrono::microseconds>(d));
  };
  return rearrange_job(std::move(db), std::static_pointer_cast<DBBoxMeta>(std::move(entry)), std::move(sleep));
}

}  // namespace kdb
