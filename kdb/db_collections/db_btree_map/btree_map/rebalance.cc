/*
 * Brings overflowing nodes back to chunk size, lowers a root left with a single child, and packs
 * node ids into the lowest numbers. The full pass runs in that order: fit_all queues nodes that
 * are too large and calls rebalance_node on each, which shifts entries to the left neighbour or
 * splits. Then collapse_root drops needless levels, and relocation fills freed ids. A held node is
 * either on path_ or in node_cache_, and one taken out for work must be put back on every exit.
 */
#include <algorithm>

#include "kdb/db_collections/db_btree_map/btree_map/btree_map_editor.h"
#include "kdb/db_context/storage_lock_slot.h"

namespace kdb {

namespace {

DBError broken(const char* what) { return DBError::owned(DBErrorKind::DBDataErr, what); }

// Whether n entries fit one chunk under `layout`.
bool fits(const NodeLayout& layout, uint64_t n, uint32_t chunk_size) {
  // Extras cost one more bit per entry, rounded up to whole bytes: 9 entries take (9 + 7) / 8 = 2.
  uint64_t need = layout.header_size() + n * layout.entry_size() + (layout.has_extra ? (n + 7) / 8 : 0);
  return need <= chunk_size;
}

}  // namespace

// Moved reports only that some entries went to the left neighbour; the node may still be too
// large, so the caller has to test it again. The two split outcomes carry the id of the new node.
klib::Future<DBResult<BTreeMapEditor::RebalanceOutcome>> BTreeMapEditor::rebalance_node(BTreeCtx ctx, uint64_t level) {
  decode_stored();
  auto split = [&]() -> DBResult<RebalanceOutcome> {
    auto s = split_node(level);
    if (!s) return std::unexpected(std::move(s.error()));
    return RebalanceOutcome{s->root_split ? Rebalanced::RootSplit : Rebalanced::Split, s->new_id};
  };
  if (level >= path_.size()) co_return std::unexpected(broken("btree rebalance of a level off the path"));
  const bool leaf = level == leaf_level();
  // The nearest ancestor whose position leaves a subtree on the left.
  uint64_t a = level;
  while (a > 0 && path_[a - 1].position == 0) --a;
  if (a == 0) co_return split();
  // With positions 2 and 0 at levels 0 and 1 above a node at level 2, the search stops at a = 1,
  // and this step makes it 0. The neighbour then lies under entry 1 of the root.
  a -= 1;
  if (path_[a].position == kBeforeFirst || path_[a].position >= path_[a].entries.size()) {
    co_return std::unexpected(broken("btree cursor outside its node"));
  }

  // Down the right edge of the subtree left of the path, to the neighbour at `level`.
  std::vector<EditorNode> way;
  // Nodes on the way are out of the cache while in use, and dropping them would lose unsaved
  // changes. The vector is emptied as well, so nb is dead after this call.
  auto give_back = [&] {
    for (auto& n : way) node_cache_.insert_or_assign(n.node_id, std::move(n));
    way.clear();
  };
  TreeEntry entry = path_[a].entries[path_[a].position - 1];
  uint64_t holder = path_[a].node_id;
  for (uint64_t l = a + 1; l <= level; ++l) {
    auto child = entry.value.to_idx();
    if (!child) {
      give_back();
      co_return std::unexpected(std::move(child.error()));
    }
    child_to_parent_.insert_or_assign(*child, holder);
    auto got = co_await node(ctx, *child);
    if (!got) {
      give_back();
      co_return std::unexpected(std::move(got.error()));
    }
    auto& [n, loaded] = *got;
    if (n.entries.empty()) {
      node_cache_.insert_or_assign(n.node_id, std::move(n));
      give_back();
      co_return std::unexpected(broken("btree node without entries"));
    }
    // A node just read has no bound yet. The first one ends where the path's own subtree begins,
    // and those below it on the right edge share that bound.
    if (loaded) {
      n.upper_bound =
          l == a + 1 ? std::optional(path_[a].entries[path_[a].position].as_search_key()) : way.back().upper_bound;
    }
    // Pointing at the last entry makes these nodes a valid path, should the cursor follow the
    // entries later.
    n.position = n.entries.size() - 1;
    entry = n.entries.back();
    holder = n.node_id;
    way.push_back(std::move(n));
  }
  EditorNode& nb = way.back();
  if (!nb.layout) {
    auto fresh = NodeLayout::compute(nb.entries, info_.compact, nb.is_leaf, map_shape_of(info_));
    if (!fresh) {
      give_back();
      co_return std::unexpected(std::move(fresh.error()));
    }
    nb.layout = *fresh;
  }
  const uint64_t cap = nb.layout->capacity(info_.chunk_size);
  EditorNode& x = path_[level];
  uint64_t m = 0;
  NodeLayout trial = *nb.layout;
  // A neighbour at three quarters of its capacity or more takes nothing: for a capacity of 10 the
  // limit is 30 >> 2 = 7, so 6 entries still accept and 7 do not.
  if (nb.entries.size() < (cap * 3) >> 2) {
    // X never ends empty: it keeps at least one entry whatever the neighbour could take.
    while (m + 1 < x.entries.size()) {
      // Widening is tried on a copy, so trial stays the last layout known to fit the neighbour
      // with m entries added.
      NodeLayout wider = trial;
      if (auto r = wider.widen(x.entries[m]); !r) {
        give_back();
        co_return std::unexpected(std::move(r.error()));
      }
      if (!fits(wider, nb.entries.size() + m + 1, info_.chunk_size)) break;
      // Child ids are checked before anything moves, so the re-pointing below can read payloads
      // without a failure halfway.
      if (!leaf) {
        auto child = x.entries[m].value.to_idx();
        if (!child) {
          give_back();
          co_return std::unexpected(std::move(child.error()));
        }
      }
      trial = wider;
      ++m;
    }
  }
  if (m == 0) {
    give_back();
    co_return split();
  }
  if (!leaf) {
    for (uint64_t i = 0; i < m; ++i) {
      uint64_t child = x.entries[i].value.payload();
      if (auto it = child_to_parent_.find(child); it != child_to_parent_.end()) it->second = nb.node_id;
    }
  }
  const uint64_t nb_count = nb.entries.size();
  nb.layout = trial;
  nb.change_flags |= kEntriesAdded;
  nb.entries.insert(nb.entries.end(), std::make_move_iterator(x.entries.begin()),
                    std::make_move_iterator(x.entries.begin() + static_cast<ptrdiff_t>(m)));
  x.entries.erase(x.entries.begin(), x.entries.begin() + static_cast<ptrdiff_t>(m));
  x.change_flags |= kEntriesRemoved;
  const uint64_t x_pos = x.position;
  const bool cursor_moved = x_pos != kBeforeFirst && x_pos < m;
  std::vector<uint64_t> noted;
  if (cursor_moved) {
    for (const auto& n : way) noted.push_back(n.node_id);
  }
  give_back();
  // The node now starts with another entry, so its separator must follow. This has to happen while
  // path_ still leads to that node, before the cursor may switch to the neighbour.
  if (auto r = propagate_first_key(level); !r) co_return std::unexpected(std::move(r.error()));
  if (!cursor_moved) {
    if (x_pos != kBeforeFirst) path_[level].position = x_pos - m;
    co_return RebalanceOutcome{Rebalanced::Moved, 0};
  }
  // The cursor's entry has moved, so the path is rebuilt through the neighbour's branch. It then
  // ends at level, even if it reached deeper before.
  truncate_path(a + 1);
  path_[a].position -= 1;
  for (uint64_t id : noted) {
    auto it = node_cache_.find(id);
    EditorNode n = std::move(it->second);
    node_cache_.erase(it);
    path_.push_back(std::move(n));
  }
  // If the neighbour had 40 entries and the cursor stood on entry 2, it now stands on entry 42.
  path_.back().position = nb_count + x_pos;
  co_return RebalanceOutcome{Rebalanced::Moved, 0};
}

// Makes path_ run from the root to the given node by parent links alone. Nothing is read from
// storage, so the whole chain must be held already.
DBResult<void> BTreeMapEditor::path_to(uint64_t id) {
  std::vector<uint64_t> chain{id};
  for (auto it = child_to_parent_.find(id); it != child_to_parent_.end(); it = child_to_parent_.find(chain.back())) {
    chain.push_back(it->second);
    if (chain.size() > 64) return std::unexpected(broken("btree parent links form a loop"));
  }
  if (chain.back() != info_.root) return std::unexpected(broken("btree node held without its parent"));
  uint64_t c = 0;
  while (c < path_.size() && c < chain.size() && path_[c].node_id == chain[chain.size() - 1 - c]) ++c;
  truncate_path(c);
  for (; c < chain.size(); ++c) {
    // The chain was gathered from the node upwards and is read backwards: for {9, 4, 1}, step 0
    // wants 1 and step 2 wants 9.
    uint64_t want = chain[chain.size() - 1 - c];
    auto it = node_cache_.find(want);
    if (it == node_cache_.end()) return std::unexpected(broken("btree node on a parent chain is not held"));
    if (c > 0) {
      // The parent's entry that names the child; found by id, which equal keys cannot confuse.
      EditorNode& above = path_[c - 1];
      auto at = std::find_if(above.entries.begin(), above.entries.end(),
                             [&](const TreeEntry& e) { return e.value.is_trunk() && e.value.payload() == want; });
      if (at == above.entries.end()) return std::unexpected(broken("btree parent without an entry for its child"));
      above.position = static_cast<uint64_t>(at - above.entries.begin());
    }
    EditorNode n = std::move(it->second);
    node_cache_.erase(it);
    path_.push_back(std::move(n));
  }
  truncate_path(chain.size());
  return {};
}

klib::Future<DBResult<void>> BTreeMapEditor::fit_all(BTreeCtx ctx) {
  IdSet work(0, id_hash_);
  auto find = [&](uint64_t id) -> EditorNode* {
    for (auto& n : path_) {
      if (n.node_id == id) return &n;
    }
    auto it = node_cache_.find(id);
    return it == node_cache_.end() ? nullptr : &it->second;
  };
  // Until a sweep over every held node finds none that overflows: a separator rewritten above the walk's
  // end can widen an ancestor the walk never tests again.
  for (;;) {
    for (auto& [id, n] : node_cache_) {
      auto over = n.update_layout(info_);
      if (!over) co_return std::unexpected(std::move(over.error()));
      if (*over) work.insert(id);
    }
    for (auto& n : path_) {
      auto over = n.update_layout(info_);
      if (!over) co_return std::unexpected(std::move(over.error()));
      if (*over) work.insert(n.node_id);
    }
    if (work.empty()) co_return DBResult<void>{};
    while (!work.empty()) {
      const uint64_t t = *work.begin();
      work.erase(work.begin());
      EditorNode* rec = find(t);
      if (!rec) co_return std::unexpected(broken("btree node to rebalance is not held"));
      auto over = rec->update_layout(info_);
      if (!over) co_return std::unexpected(std::move(over.error()));
      // An earlier step may have cured this node since it was queued.
      if (!*over) continue;
      if (auto r = path_to(t); !r) co_return r;
      uint64_t j = path_.size();
      while (j > 0) {
        --j;
        auto x_over = path_[j].update_layout(info_);
        if (!x_over) co_return std::unexpected(std::move(x_over.error()));
        // The climb ends at the first node that fits; the outer sweep catches wider ancestors
        // above it.
        if (!*x_over) break;
        const uint64_t x_id = path_[j].node_id;
        auto out = co_await rebalance_node(ctx, j);
        if (!out) co_return std::unexpected(std::move(out.error()));
        if (out->kind == Rebalanced::Moved) {
          EditorNode* x = find(x_id);
          if (!x) co_return std::unexpected(broken("btree node left the editor while rebalanced"));
          auto still = x->update_layout(info_);
          if (!still) co_return std::unexpected(std::move(still.error()));
          if (!*still) continue;
          if (path_[j].node_id != x_id) {
            // The cursor followed the moved entries into the neighbour, which may hang under another
            // parent: X goes back on the path under its own parent chain.
            if (auto r = path_to(x_id); !r) co_return r;
            j = path_.size();
            continue;
          }
          // The node is still too large and still on the path, so raising j makes the next round
          // test the same level again.
          ++j;
          continue;
        }
        // Splitting the root adds a level on top, and the old root slides from 0 to 1. Without
        // this step path_[j - 1] would reach before the start of the path.
        if (out->kind == Rebalanced::RootSplit) ++j;
        work.insert(out->new_id);
        // The parent gained an entry, but the climb may stop at the node below it, so it is queued
        // in its own right.
        work.insert(path_[j - 1].node_id);
        if (j < path_.size() && path_[j].node_id == x_id) {
          ++j;
        } else {
          work.insert(x_id);
        }
      }
    }
  }
}

klib::Future<DBResult<void>> BTreeMapEditor::collapse_root(BTreeCtx ctx) {
  truncate_path(0);
  auto it = node_cache_.find(info_.root);
  if (it == node_cache_.end() || !(it->second.change_flags & kEntriesRemoved) || it->second.entries.size() != 1 ||
      info_.height < 2) {
    co_return DBResult<void>{};
  }
  uint64_t removed = 0;
  uint64_t n = info_.root;
  // At least one level always stays. With height 3 and single entries at both upper levels, two
  // nodes are dropped and the leaf becomes the root at height 1.
  while (removed + 1 < info_.height) {
    // A child that was never read is read now: the collapse needs its entry count.
    auto got = co_await node(ctx, n);
    if (!got) co_return std::unexpected(std::move(got.error()));
    EditorNode rec = std::move(got->first);
    if (rec.entries.size() > 1) {
      node_cache_.insert_or_assign(n, std::move(rec));
      break;
    }
    if (rec.entries.empty()) co_return std::unexpected(broken("btree node without entries"));
    drop_node(n);
    auto child = rec.entries.front().value.to_idx();
    if (!child) co_return std::unexpected(std::move(child.error()));
    n = *child;
    ++removed;
  }
  if (removed > 0) {
    info_.root = n;
    info_.height -= static_cast<uint8_t>(removed);
    // A root has no parent, and path_to takes the end of the link chain for the root. For the same
    // reason its upper bound is cleared below.
    child_to_parent_.erase(n);
    auto got = co_await node(ctx, n);
    if (!got) co_return std::unexpected(std::move(got.error()));
    EditorNode root = std::move(got->first);
    root.upper_bound.reset();
    // A lone root leaf is stored without the free-slot trailer of deeper trees: it is written again.
    if (info_.height == 1) root.change_flags |= kEntryRewritten;
    node_cache_.insert_or_assign(n, std::move(root));
  }
  co_return DBResult<void>{};
}

klib::Future<DBResult<bool>> BTreeMapEditor::rebalance_all_inner(BTreeCtx ctx, bool repeat) {
  if (auto r = co_await fit_all(ctx); !r) co_return std::unexpected(std::move(r.error()));
  if (!repeat) {
    if (auto r = co_await collapse_root(ctx); !r) co_return std::unexpected(std::move(r.error()));
  }
  IdSet touched(0, id_hash_);
  bool changed = false;
  // With next_id_ 10 and freed ids {2, 7, 9}, live is 7 and one freed id lies below it, so one
  // move is due. Id 7 is skipped as free, node 8 becomes node 2, and the freed ids end as {7, 8,
  // 9}.
  const uint64_t live = next_id_ - freed_ids_.size();
  uint64_t moves = static_cast<uint64_t>(std::distance(freed_ids_.begin(), freed_ids_.lower_bound(live)));
  for (uint64_t k = live; k < next_id_ && moves > 0; ++k) {
    if (freed_ids_.contains(k)) continue;
    const uint64_t d = *freed_ids_.begin();
    freed_ids_.erase(freed_ids_.begin());
    // A parent noted earlier may itself be renamed now, so its note must follow to the new id.
    if (touched.erase(k)) touched.insert(d);
    freed_ids_.insert(k);
    if (auto r = co_await relocate_node(ctx, touched, changed, k, d); !r)
      co_return std::unexpected(std::move(r.error()));
    --moves;
  }
  if (!touched.empty()) {
    truncate_path(0);
    for (uint64_t id : touched) {
      auto it = node_cache_.find(id);
      if (it == node_cache_.end() || !it->second.layout) {
        co_return std::unexpected(broken("btree re-pointed parent is not held"));
      }
      EditorNode& n = it->second;
      // Larger child ids can widen the entries until the count no longer fits. Since widening
      // never narrows a layout, it is dropped here to be computed afresh from the entries.
      if (n.layout->capacity(info_.chunk_size) < n.entries.size()) n.layout.reset();
    }
  }
  co_return changed;
}

// The result is true when relocation rewrote an entry in some parent; splits, moves and a lowered
// root do not count towards it.
klib::Future<DBResult<bool>> BTreeMapEditor::rebalance_all(BTreeCtx ctx, bool repeat) {
  // Node reads inside take the context's lock for themselves; other users may have it in between. The caller
  // finds its lock as it left it, whether the pass succeeded or not.
  co_return co_await std::visit([&](auto* c) { return without_storage(*c, rebalance_all_inner(ctx, repeat)); },
                                ctx.get());
}

}  // namespace kdb
