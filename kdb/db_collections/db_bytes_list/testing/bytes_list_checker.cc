/*
 * Walks the whole stored form of a bytes list and stops at the first rule that does not hold. The
 * two loose lists are checked first, which yields the rows and data slots in use. The rows are
 * then grouped by the block they name, and each block is loaded and compared with its group. Along
 * the way the blocks' slots and listed rooms are gathered, and these are finally held against the
 * slots in use and the free-space map. Inner steps return an error for a failed read, a text for a
 * broken rule and an empty string when nothing is wrong.
 */
#include "kdb/db_collections/db_bytes_list/testing/bytes_list_checker.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "kdb/db_collections/db_btree_map/testing/btree_box_checker.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_read.h"

namespace kdb::testing {

namespace {

using Entries = std::set<std::pair<uint64_t, uint64_t>>;

// Every entry of a map (key, value; value 0 in a set), through its editor.
klib::Future<DBResult<Entries>> map_entries(BTreeMapEditor& ed, BTreeCtx ctx) {
  Entries out;
  auto any = co_await ed.seek_first(ctx);
  if (!any) co_return std::unexpected(any.error());
  // An empty map has no first entry to stand on, and the empty set is the answer.
  if (!*any) co_return out;
  for (;;) {
    const EditorNode& leaf = ed.path().back();
    // A position at the end of a leaf has no entry, so it is stepped over instead of read.
    if (leaf.position < leaf.entries.size()) {
      const TreeEntry& e = leaf.entries[leaf.position];
      out.emplace(e.key[0], e.value.payload());
    }
    auto moved = co_await ed.next(ctx);
    if (!moved) co_return std::unexpected(moved.error());
    if (!*moved) co_return out;
  }
}

// The slots in use of a loose list, after checking them against its free store.
template <class M>
klib::Future<DBResult<std::string>> check_slots(DBLooseListLocked<M>& list, DBContextWriteLocked& ctx, const char* name,
                                                std::set<uint64_t>& used) {
  auto editor = co_await list.free_map_editor(ctx);
  if (!editor) co_return std::unexpected(editor.error());
  auto free = co_await map_entries(**editor, ctx);
  if (!free) co_return std::unexpected(free.error());
  uint64_t count = list.meta().slot_count;
  // The used flag and presence in the free store must be opposites. Equal values mean a slot that
  // is both used and free, or one that is neither and so lost to both.
  for (uint64_t i = 0; i < count; ++i) {
    auto flag = co_await list.is_used(ctx, i);
    if (!flag) co_return std::unexpected(flag.error());
    bool in_store = free->contains({i, 0});
    if (flag->first == in_store) {
      co_return fmt::format("{} slot {}: in use {} but in the free store {}", name, i, flag->first, in_store);
    }
    if (flag->first) used.insert(i);
  }
  // The loop above looks up only slots below `count`. The set is ordered by key, so its last entry
  // is enough to show whether the store holds a slot beyond the list.
  if (!free->empty() && free->rbegin()->first >= count) {
    co_return fmt::format("{} free store holds slot {} of {}", name, free->rbegin()->first, count);
  }
  auto box = co_await box_by_id(ctx, list.meta().free_store_box);
  if (!box) co_return std::unexpected(box.error());
  auto tree = co_await check_btree_box(ctx, *box);
  if (!tree.empty()) co_return fmt::format("{} free store: {}", name, tree);
  co_return std::string{};
}

// Runs of one block's data: (position, length, what).
std::string check_runs(std::vector<std::tuple<uint64_t, uint64_t, std::string>> runs, uint64_t data_len) {
  // Once sorted by position, each run needs comparing only with the end of the one before. Runs
  // (0, 20) and (16, 40) fail because 16 is below 20; (0, 20) and (30, 5) pass, since gaps are
  // allowed.
  std::sort(runs.begin(), runs.end());
  uint64_t end = 0;
  for (const auto& [pos, len, what] : runs) {
    if (pos + len > data_len) return fmt::format("{} ends at {} past the data's {}", what, pos + len, data_len);
    if (pos < end) return fmt::format("{} at {} overlaps the run before, which ends at {}", what, pos, end);
    end = pos + len;
  }
  return {};
}

klib::Future<DBResult<std::string>> check(BytesListCoreEditor& ed, DBContextWriteLocked& ctx) {
  std::set<uint64_t> rows_in_use;
  // A read error and a broken rule travel in the same result, so one return passes on either.
  auto index_problem = co_await check_slots(ed.index, ctx, "index list", rows_in_use);
  if (!index_problem || !index_problem->empty()) co_return index_problem;
  std::set<uint64_t> slots_in_use;
  auto data_problem = co_await check_slots(ed.data, ctx, "data list", slots_in_use);
  if (!data_problem || !data_problem->empty()) co_return data_problem;

  // Blocks are found through the rows that name them. A block that no row names is not loaded, but
  // its slots then show up as used outside every block.
  std::map<uint64_t, std::map<uint64_t, BlockRowInfo>> blocks;
  for (uint64_t r : rows_in_use) {
    auto info = co_await read_row_info(ed.index, ctx, r);
    if (!info) co_return std::unexpected(info.error());
    if (const auto* inl = std::get_if<InlineRowInfo>(&**info)) {
      // Stricter than decode_row_info, which accepts an inline length of 16: a row of exactly 16
      // bytes belongs in a block.
      if (inl->len >= kInlineRowLimit) co_return fmt::format("row {} inline with {} bytes", r, inl->len);
      continue;
    }
    const auto& row = std::get<BlockRowInfo>(**info);
    if (row.len < kInlineRowLimit) co_return fmt::format("row {} of {} bytes in a block", r, row.len);
    blocks[row.block_id][r] = row;
  }

  // Both sets grow over all blocks, so they can be compared with the lists' totals only after this
  // loop.
  std::set<uint64_t> claimed;
  Entries listed;
  for (const auto& [id, rows] : blocks) {
    BytesListBlock block;
    if (auto l = co_await load_block(block, ed.data, ctx, id, BytesListTotals{1, 1, 0}); !l) {
      co_return fmt::format("block {}: {}", id, l.error().message());
    }
    for (uint64_t s : block.slots) {
      if (!claimed.insert(s).second) co_return fmt::format("slot {} in two blocks", s);
    }
    std::set<uint64_t> stored(block.rows.begin(), block.rows.end());
    std::set<uint64_t> named;
    std::vector<std::tuple<uint64_t, uint64_t, std::string>> runs;
    for (const auto& [r, row] : rows) {
      named.insert(r);
      runs.emplace_back(row.pos, row.len, fmt::format("row {}", r));
    }
    // The message gives counts, but the comparison is of the row numbers: two sets of equal size
    // with different rows also end here.
    if (stored != named)
      co_return fmt::format("block {} lists {} rows, the index names {}", id, stored.size(), named.size());
    // Free segments join the rows' runs, so one pass finds overlaps between rows, between segments
    // and between the two.
    for (const auto& [pos, len] : block.free_segs) runs.emplace_back(pos, len, "a free segment");
    if (auto problem = check_runs(std::move(runs), block.data.size()); !problem.empty()) {
      co_return fmt::format("block {}: {}", id, problem);
    }
    // The free-space map is keyed by room with the block id as value, hence the order of the pair.
    // A block with a listed room of 0 must have no entry.
    if (block.listed_room != 0) listed.emplace(block.listed_room, id);
  }
  for (uint64_t s : slots_in_use) {
    if (!claimed.contains(s)) co_return fmt::format("data slot {} in use outside every block", s);
  }

  auto in_map = co_await map_entries(ed.fmap, ctx);
  if (!in_map) co_return std::unexpected(in_map.error());
  if (*in_map != listed) {
    co_return fmt::format("free-space map holds {} entries, the blocks list {}", in_map->size(), listed.size());
  }
  // The map's stored length is kept apart from its entries, so it is checked even though the
  // entries have just matched.
  if (ed.fmap.info().len != listed.size()) co_return fmt::format("free-space map counts {}", ed.fmap.info().len);
  auto fmap_box = co_await box_by_id(ctx, ed.info().fmap_box);
  if (!fmap_box) co_return std::unexpected(fmap_box.error());
  auto tree = co_await check_btree_box(ctx, *fmap_box);
  if (!tree.empty()) co_return fmt::format("free-space map: {}", tree);
  co_return std::string{};
}

}  // namespace

// Failed reads are folded into the returned text as well, so an empty string also means that
// everything could be read. The editor is dropped without a commit.
klib::Future<std::string> check_bytes_list(const BytesListCore& list, DBContextWriteLocked& ctx) {
  auto ed = co_await list.editor(ctx);
  if (!ed) co_return fmt::format("no editor: {}", ed.error().message());
  auto problem = co_await check(*ed, ctx);
  if (!problem) co_return fmt::format("read failed: {}", problem.error().message());
  co_return std::move(*problem);
}

}  // namespace kdb::testing
