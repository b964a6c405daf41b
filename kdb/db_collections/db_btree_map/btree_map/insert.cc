/*
 * Puts a key, or a key with a value, into the tree under one of three modes, which share one
 * routine. An inserting seek first sets path_ to run from the root to a leaf, and the change is
 * made at the cursor there. Then the repairs follow in a fixed order: separators above the leaf,
 * leftover copies of the key, nodes that outgrew their chunk, and last the memory budget. Nodes
 * carry change_flags and a layout that must be widened for each entry added or rewritten, since
 * the overflow test relies on them.
 */
#include "kdb/db_collections/db_btree_map/btree_map/btree_map_editor.h"
#include "kdb/db_utils/fatal.h"

namespace kdb {

DBError BTreeMapEditor::unusable_error() const {
  return DBError(DBErrorKind::LogicErr, "btree editor unusable after a failed save");
}

// A key already present is left alone and the result is false, unless further copies of it had to
// be removed.
klib::Future<DBResult<bool>> BTreeMapEditor::insert(BTreeCtx ctx, TreeKey key) {
  return insert_entry(ctx, TreeEntry::search_key(key), InsertMode::Set);
}

// Overwrites the value under an equal key; the result is false when the stored value was already
// the same.
klib::Future<DBResult<bool>> BTreeMapEditor::insert(BTreeCtx ctx, TreeKey key, uint64_t value) {
  return insert_entry(ctx, TreeEntry{key, TrunkOrLeaf::leaf_of(value), std::nullopt}, InsertMode::Replace);
}

// Key and value together decide equality: (5, 1) and then (5, 2) make two entries, while a second
// (5, 1) changes nothing.
klib::Future<DBResult<bool>> BTreeMapEditor::insert_pair(BTreeCtx ctx, TreeKey key, uint64_t value) {
  return insert_entry(ctx, TreeEntry{key, TrunkOrLeaf::leaf_of(value), value}, InsertMode::Pair);
}

klib::Future<DBResult<bool>> BTreeMapEditor::insert_entry(BTreeCtx ctx, TreeEntry probe, InsertMode mode) {
  if (unusable_) co_return std::unexpected(unusable_error());
  // Once keys may repeat, a key alone no longer names one entry to overwrite, so the call is
  // refused before the tree is touched.
  if (mode == InsertMode::Replace && info_.value_ordered) {
    co_return std::unexpected(DBError(DBErrorKind::InvalidParam, "btree replacing insert on a map with repeated keys"));
  }
  // Mostly every node on the way is held or can be read at once: no frame for an awaiting seek then.
  std::optional<DBResult<bool>> now = seek_now(ctx, probe, true);
  DBResult<bool> in_range = now ? std::move(*now) : co_await seek(ctx, probe, true);
  if (!in_range) co_return std::unexpected(std::move(in_range.error()));
  KDB_CHECK(!path_.empty(), "btree cursor path empty after an inserting seek");
  // A false result means that the seek itself put the probe into the leaf, so here only the count,
  // the flag and the layout have to catch up.
  if (!*in_range) ++info_.len;
  const uint64_t leaf_level_ = path_.size() - 1;
  bool changed = false;
  {
    EditorNode& leaf = path_.back();
    const uint64_t pos = leaf.position;
    KDB_CHECK(pos < leaf.entries.size(), "btree cursor outside its leaf after an inserting seek");
    TreeEntry& e = leaf.entries[pos];
    const uint64_t value = probe.value.is_leaf() ? probe.value.payload() : 0;
    const bool same =
        e.key == probe.key && (mode != InsertMode::Pair || (e.value.is_leaf() && e.value.payload() == value));
    if (!*in_range) {
      // The entry the seek placed.
      leaf.change_flags |= kEntriesAdded;
      if (leaf.layout) {
        if (auto r = leaf.layout->widen(e); !r) co_return std::unexpected(std::move(r.error()));
      }
      changed = true;
    } else if (same) {
      if (!e.value.is_leaf()) co_return std::unexpected(tree_data_error(kWrongBranchText));
      if (mode == InsertMode::Replace && e.value.payload() != value) {
        e.value = TrunkOrLeaf::leaf_of(value);
        leaf.change_flags |= kEntryRewritten;
        if (leaf.layout) {
          if (auto r = leaf.layout->widen(e); !r) co_return std::unexpected(std::move(r.error()));
        }
        changed = true;
      }
    } else {
      // The new entry goes right behind the cursor. Only at position 0 can it belong in front:
      // with leaf keys {5, 9} and the cursor on 5, key 7 goes to index 1, but key 3 compares lower
      // and goes to index 0.
      uint64_t at = pos + 1;
      if (pos == 0) {
        auto c = TreeEntry::cmp_key(probe, leaf.entries[0], true);
        if (!c) co_return std::unexpected(std::move(c.error()));
        if (*c < 0) at = 0;
      }
      TreeEntry added{probe.key, TrunkOrLeaf::leaf_of(value), std::nullopt};
      // Widening comes before the insertion, so an error here leaves the entries and the count as
      // they were.
      if (leaf.layout) {
        if (auto r = leaf.layout->widen(added); !r) co_return std::unexpected(std::move(r.error()));
      }
      leaf.entries.insert(leaf.entries.begin() + static_cast<ptrdiff_t>(at), added);
      leaf.change_flags |= kEntriesAdded;
      leaf.position = at;
      ++info_.len;
      changed = true;
    }
  }

  // Position is read again, because the branch above may have moved the cursor to the added entry.
  EditorNode& leaf = path_.back();
  const uint64_t pos = leaf.position;
  const bool had_dups = info_.value_ordered;
  bool dup_before = false;
  if (!had_dups) {
    // Equal keys lie side by side, so looking at both neighbours is enough to notice that this
    // entry repeats a key in its leaf. The mark is only ever set here, and it makes later
    // replacing inserts fail.
    dup_before = pos > 0 && leaf.entries[pos - 1].key == probe.key;
    if (dup_before || (pos + 1 < leaf.entries.size() && leaf.entries[pos + 1].key == probe.key)) {
      info_.value_ordered = true;
    }
  }
  if (info_.height >= 2) {
    const EditorNode& parent = path_[path_.size() - 2];
    // The leaf now opens with two equal keys while its separator has no extra part to tell them
    // apart. Moving the cursor to entry 0 sends control into the separator update below.
    if (pos == 1 && !parent.entries[parent.position].extra && leaf.entries[0].key == probe.key &&
        (had_dups || dup_before)) {
      leaf.position = 0;
    }
    if (leaf.position == 0) {
      if (auto r = propagate_first_key(leaf_level_); !r) co_return std::unexpected(std::move(r.error()));
    }
  }

  bool cleaned = false;
  // The entry after the cursor shows whether more copies exist; at the end of the leaf the upper
  // bound stands in for the first entry of the next one.
  if (mode == InsertMode::Set) {
    const EditorNode& l = path_.back();
    std::optional<TreeEntry> following;
    if (l.position + 1 < l.entries.size()) {
      following = l.entries[l.position + 1];
      if (!following->value.is_leaf()) co_return std::unexpected(tree_data_error(kWrongBranchText));
    } else {
      following = l.upper_bound;
    }
    if (following && following->key == probe.key) {
      if (auto r = co_await remove_dups_after_cursor(ctx, probe.key); !r)
        co_return std::unexpected(std::move(r.error()));
      cleaned = true;
      changed = true;
    }
  }
  if (!cleaned) {
    // Works from the leaf upwards, since a split or move below changes the parent, which is then
    // tested in its turn. Nodes that only lost entries or changed their id are passed over.
    // Rebalancing can also shorten the path, hence the bounds test.
    for (uint64_t l = path_.size(); l-- > 0;) {
      if (l >= path_.size() || !(path_[l].change_flags & ~(kEntriesRemoved | kMoved))) continue;
      auto over = path_[l].update_layout(info_);
      if (!over) co_return std::unexpected(std::move(over.error()));
      if (!*over) continue;
      if (auto r = co_await rebalance_node(ctx, l); !r) co_return std::unexpected(std::move(r.error()));
    }
  }
  if (over_budget()) {
    if (auto r = co_await save_nodes(ctx); !r) co_return std::unexpected(std::move(r.error()));
  }
  co_return changed;
}

klib::Future<DBResult<void>> BTreeMapEditor::remove_dups_after_cursor(BTreeCtx ctx, const TreeKey& key) {
  // The copy under the cursor is the one kept: removal starts after it.
  EditorNode& leaf = path_.back();
  // With keys {3, 7, 7, 7, 9} and the cursor at 1, start is 2 and end is 4: two copies go and the
  // count drops by two.
  uint64_t start = leaf.position + 1;
  uint64_t end = start;
  while (end < leaf.entries.size() && leaf.entries[end].key == key) ++end;
  if (end > start) {
    leaf.entries.erase(leaf.entries.begin() + static_cast<ptrdiff_t>(start),
                       leaf.entries.begin() + static_cast<ptrdiff_t>(end));
    leaf.change_flags |= kEntriesRemoved;
    info_.len -= end - start;
  }
  // An entry still left behind the cursor has another key and ends the run. Otherwise only an
  // upper bound with the same key means that the run goes on in the next leaf.
  if (leaf.position + 1 < leaf.entries.size() || !leaf.upper_bound || leaf.upper_bound->key != key) {
    co_return DBResult<void>{};
  }
  // More copies open the following leaves. A search for them may land back on the kept copy when equal
  // separators sit side by side, so the key is put back when that removed it too.
  TreeEntry from = *leaf.upper_bound;
  // The bound was copied out beforehand because the leaf reference must not be used past this
  // call, which may rebuild path_.
  if (auto r = co_await remove_range(ctx, from, TreeEntry::search_key(key)); !r) {
    co_return std::unexpected(std::move(r.error()));
  }
  auto kept = co_await get(ctx, key);
  if (!kept) co_return std::unexpected(std::move(kept.error()));
  if (*kept) co_return DBResult<void>{};
  auto again = co_await insert(ctx, key);
  if (!again) co_return std::unexpected(std::move(again.error()));
  co_return DBResult<void>{};
}

}  // namespace kdb
