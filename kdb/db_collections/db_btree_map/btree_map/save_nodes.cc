/*
 * Writes the editor's changed nodes back to the stored list, where a node's id is the index of its
 * chunk. A save rebalances until nothing moves, encodes the nodes that carry change flags, writes
 * them in runs of consecutive ids and cuts the freed tail off. flush also saves the list's info,
 * while the budget variants do nothing until over_budget() holds. Each save empties the path and
 * the node cache, so cursors and node pointers from before it are dead.
 */
#include <algorithm>

#include "kdb/db_collections/db_btree_map/btree_map/btree_map_editor.h"
#include "kdb/db_collections/types/box_access.h"
#include "kdb/db_context/storage_lock_slot.h"

namespace kdb {

namespace {

using NodeListLocked = DBFixedBytesList<DBBtreeDataInfoWithMeta>;

// `bytes` is a view into the caller's encode buffer, which has to outlive the write.
struct Chunk {
  uint64_t id;
  std::span<const uint8_t> bytes;
};

DBError read_only_write() { return DBError(DBErrorKind::InvalidParam, "btree map changed through a read context"); }

// Overwrites elements `start`.. in place. The one element of a single-element list may be stored short:
// its trailing zero bytes are left out, but bytes already stored are never cut.
template <class Ctx>
klib::Future<DBResult<void>> set_elems(NodeListLocked& list, Ctx& ctx, uint64_t start, std::span<const Chunk> pieces) {
  const MInfo& in = list.info();
  // The count is compared by subtraction, so a large `start` cannot overflow a sum and slip
  // through.
  if (start > in.count || pieces.size() > in.count - start) {
    co_return std::unexpected(DBError(DBErrorKind::InvalidParam, "fixed bytes list read out of range"));
  }
  const uint64_t e = in.elem_size;
  // All sizes are checked before the first write, so a mismatch changes nothing.
  for (const auto& p : pieces) {
    if (p.bytes.size() != e) co_return std::unexpected(unmatched_piece_len_error(p.bytes.size(), in.elem_size));
  }
  const uint64_t d = in.data_start;
  uint64_t at = d + start * e;
  const uint64_t box_end = co_await box_len(ctx, list.b);
  // With 256-byte elements and 100 bytes stored, a piece whose last nonzero byte is at index 199
  // gives keep 200 and grows the box; one ending at index 39 gives keep 100, and its zeros
  // overwrite the old bytes.
  if (in.count == 1 && pieces.size() == 1 && box_end < d + e) {
    const auto& p = pieces[0].bytes;
    uint64_t stored = box_end > d ? box_end - d : 0;
    uint64_t keep = p.size();
    while (keep > stored && p[keep - 1] == 0) --keep;
    if (at + keep > box_end) {
      if (auto r = co_await box_set_len(ctx, list.b, at + keep); !r) co_return from_box(std::move(r));
    }
    if (keep > 0) {
      std::span<const uint8_t> part(p.data(), keep);
      if (auto r = co_await box_write(ctx, list.b, at, part); !r) co_return from_box(std::move(r));
    }
    co_return DBResult<void>{};
  }
  for (const auto& p : pieces) {
    if (auto r = co_await box_write(ctx, list.b, at, p.bytes); !r) co_return from_box(std::move(r));
    at += e;
  }
  co_return DBResult<void>{};
}

// Writes the chunks (sorted by id, ids dense below the list's new end) in runs of consecutive ids, then
// cuts the list at `cut`.
template <class Ctx>
klib::Future<DBResult<void>> write_chunks(NodeListLocked& list, Ctx& ctx, std::span<const Chunk> chunks,
                                          std::optional<uint64_t> cut, bool clear) {
  // A read context compiles none of the writing calls, yet succeeds when there is nothing to
  // write.
  if constexpr (kReadOnlyContext<Ctx>) {
    if (!chunks.empty() || cut || clear) co_return std::unexpected(read_only_write());
    co_return DBResult<void>{};
  } else {
    // `clear` wins over chunks and cut, which are ignored.
    if (clear) co_return co_await list.clear(ctx);
    for (size_t i = 0; i < chunks.size();) {
      // Ids 2, 3, 7 make two runs: 2 to 3, and 7.
      size_t j = i + 1;
      while (j < chunks.size() && chunks[j].id == chunks[j - 1].id + 1) ++j;
      const uint64_t first = chunks[i].id;
      // Read again for each run, since an append lengthens the list. With 5 elements stored and a
      // run of ids 3 to 7, k is 2: ids 3 and 4 are overwritten, 5 to 7 appended.
      const uint64_t stored = list.info().count;
      // Appending across a gap would store the node under a lower id than its parent names.
      if (first > stored) co_return std::unexpected(DBError::owned(DBErrorKind::DBDataErr, "btree node ids not dense"));
      const uint64_t k = std::min<uint64_t>(stored - first, j - i);
      if (k > 0) {
        if (auto r = co_await set_elems(list, ctx, first, chunks.subspan(i, k)); !r) co_return r;
      }
      if (k < j - i) {
        std::vector<std::vector<uint8_t>> tail;
        for (size_t t = i + k; t < j; ++t) tail.emplace_back(chunks[t].bytes.begin(), chunks[t].bytes.end());
        if (auto r = co_await list.append(ctx, std::span<const std::vector<uint8_t>>(tail)); !r) co_return r;
      }
      i = j;
    }
    // Done after the runs, with the count they left, so that everything from the cut to the end
    // goes.
    if (cut) co_return co_await list.move_elems(ctx, *cut, list.info().count - *cut);
    co_return DBResult<void>{};
  }
}

template <class Ctx>
klib::Future<DBResult<void>> save_info(NodeListLocked& list, Ctx& ctx) {
  // Without marks there is nothing to save, so an unchanged list passes through a read context.
  if constexpr (kReadOnlyContext<Ctx>) {
    if (list.marks) co_return std::unexpected(read_only_write());
    co_return DBResult<void>{};
  } else {
    co_return co_await list.save_info(ctx);
  }
}

}  // namespace

// Any error of the inner save retires the editor, even one found while encoding, before a chunk is
// written.
klib::Future<DBResult<void>> BTreeMapEditor::save_nodes(BTreeCtx ctx) {
  if (unusable_) co_return std::unexpected(unusable_error());
  decode_stored();
  auto r = co_await std::visit([&](auto* c) { return with_storage(*c, save_nodes_inner(ctx)); }, ctx.get());
  // A save that failed half-way has lost nodes it had not written: the editor no longer describes the tree.
  if (!r) unusable_ = true;
  co_return r;
}

klib::Future<DBResult<void>> BTreeMapEditor::save_nodes_inner(BTreeCtx ctx) {
  auto write = [&](std::span<const Chunk> chunks, std::optional<uint64_t> cut, bool clear) {
    return std::visit([&](auto* c) { return write_chunks(locked_, *c, chunks, cut, clear); }, ctx.get());
  };
  // Height 0 is the empty tree: all bookkeeping is dropped and the stored list cleared, so node
  // ids start from 0 again.
  if (info_.height == 0) {
    path_.clear();
    node_cache_.clear();
    child_to_parent_.clear();
    new_ids_.clear();
    freed_ids_.clear();
    // Marked only on a real difference, or an unchanged tree would fail in save_info under a read
    // context.
    if (locked_.meta() != info_) {
      locked_.meta() = info_;
      locked_.marks |= kFixedBytesMetaChanged;
    }
    if (locked_.info().count != 0) {
      if (auto r = co_await write({}, std::nullopt, true); !r) co_return r;
    }
    stored_node_count_ = 0;
    next_id_ = 0;
    co_return DBResult<void>{};
  }
  // Compaction may renumber nodes, which changes their parents' entries, so passes repeat until
  // one reports no change. This has to come before encoding, which fixes ids and child ids.
  auto again = co_await rebalance_all(ctx, false);
  while (again && *again) again = co_await rebalance_all(ctx, true);
  if (!again) co_return std::unexpected(std::move(again.error()));

  // The path is given up before the scan below, which looks at node_cache_ alone.
  truncate_path(0);
  std::vector<std::pair<uint64_t, const EditorNode*>> changed;
  for (auto& [id, n] : node_cache_) {
    if (n.change_flags == 0) continue;
    if (auto r = n.layout_checked(info_); !r) co_return r;
    // Checked on every encode: a node past its chunk would be written over its neighbour.
    if (n.layout->capacity(info_.chunk_size) < n.entries.size()) {
      co_return std::unexpected(DBError(DBErrorKind::InvalidParam, "btree map chunk size exceed"));
    }
    changed.emplace_back(id, &n);
  }
  // write_chunks finds its runs by comparing neighbours, so the ids must ascend.
  std::sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The chunks in id order, back to back in one buffer.
  const uint32_t c = info_.chunk_size;
  std::vector<uint8_t> encoded(changed.size() * c);
  std::vector<Chunk> chunks;
  chunks.reserve(changed.size());
  for (size_t i = 0; i < changed.size(); ++i) {
    const std::span<uint8_t> chunk(encoded.data() + i * c, c);
    node_encode_into(info_, *changed[i].second->layout, changed[i].second->entries, chunk);
    chunks.push_back(Chunk{changed[i].first, chunk});
  }
  // The node pointers in `changed` die here. The chunks live on, as they view `encoded`.
  node_cache_.clear();
  new_ids_.clear();
  child_to_parent_.clear();
  std::optional<uint64_t> cut;
  // With 10 nodes stored and ids 7, 8 and 9 freed, the list is cut at 7. A lowest freed id at or
  // past the stored count has no element, so nothing is cut.
  if (!freed_ids_.empty() && *freed_ids_.begin() < stored_node_count_) cut = *freed_ids_.begin();
  freed_ids_.clear();
  if (locked_.meta() != info_) {
    locked_.meta() = info_;
    locked_.marks |= kFixedBytesMetaChanged;
  }
  if (auto r = co_await write(chunks, cut, false); !r) co_return r;
  // Ids are dense after a save, so the count is also the next fresh id.
  stored_node_count_ = locked_.info().count;
  next_id_ = stored_node_count_;
  co_return DBResult<void>{};
}

// The chunks go first; save_info then stores what they and the changed meta left marked in the
// list.
klib::Future<DBResult<void>> BTreeMapEditor::flush(BTreeCtx ctx) {
  if (auto r = co_await save_nodes(ctx); !r) co_return r;
  co_return co_await std::visit([&](auto* c) { return with_storage(*c, save_info(locked_, *c)); }, ctx.get());
}

klib::Future<DBResult<void>> BTreeMapEditor::save_if_over_budget(BTreeCtx ctx) {
  if (!over_budget()) co_return DBResult<void>{};
  co_return co_await save_nodes(ctx);
}

// Saves nodes as save_nodes does, without save_info, and then rebuilds the cursor, since the save
// drops the path. The position is kept as a search key, because indices and node ids may change.
klib::Future<DBResult<void>> BTreeMapEditor::flush_if_over_budget(BTreeCtx ctx) {
  if (!over_budget()) co_return DBResult<void>{};
  decode_stored();
  enum class Where { Entry, BeforeFirst, AfterLast, None } where = Where::None;
  TreeEntry at;
  // A path that ends above the leaves (after a get) holds no cursor to put back.
  if (!path_.empty() && path_.size() == info_.height) {
    const EditorNode& leaf = path_.back();
    if (leaf.position == kBeforeFirst) {
      where = Where::BeforeFirst;
    } else if (leaf.position >= leaf.entries.size()) {
      where = Where::AfterLast;
    } else {
      auto value = leaf.entries[leaf.position].value.to_val();
      if (!value) co_return std::unexpected(std::move(value.error()));
      where = Where::Entry;
      // The value goes into the key as well, to tell apart entries that share a key. It is a copy,
      // as the leaf is gone after the save.
      at = TreeEntry::search_key(leaf.entries[leaf.position].key, *value);
    }
  }
  if (auto r = co_await save_nodes(ctx); !r) co_return r;
  switch (where) {
    case Where::Entry: {
      auto r = co_await seek(ctx, at, false);
      if (!r) co_return std::unexpected(std::move(r.error()));
      co_return DBResult<void>{};
    }
    case Where::BeforeFirst: {
      // Both ends are put back as they were: the cursor before the first entry stays there.
      auto r = co_await seek_first(ctx);
      if (!r) co_return std::unexpected(std::move(r.error()));
      // On an empty tree the seek finds nothing and there is no leaf to touch.
      if (*r) path_.back().position = kBeforeFirst;
      co_return DBResult<void>{};
    }
    case Where::AfterLast: {
      auto r = co_await seek_last(ctx);
      if (!r) co_return std::unexpected(std::move(r.error()));
      if (*r) path_.back().position = path_.back().entries.size();
      co_return DBResult<void>{};
    }
    case Where::None: break;
  }
  // With no cursor to restore, the editor is left on the last entry.
  auto r = co_await seek_last(ctx);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return DBResult<void>{};
}

}  // namespace kdb
