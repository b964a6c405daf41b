/*
 * Removes entries through the editor: remove_range takes out a closed key range one leaf at a
 * time, and pop_last the greatest entry. Both let a seek put the leaf at the end of path_, erase
 * there, lower info_.len to match and call delete_top_node once the leaf is empty. The edits stay
 * in memory until save_if_over_budget or a later save writes them. Such a save empties the path,
 * so no leaf reference may be used after it.
 */
#include <algorithm>

#include "kdb/db_collections/db_btree_map/btree_map/btree_map_editor.h"
#include "kdb/db_utils/fatal.h"

namespace kdb {

namespace {

// Two bounds: by key, and by value only when both carry one.
std::strong_ordering cmp_bounds(const TreeEntry& a, const TreeEntry& b) {
  if (auto c = cmp_tree_keys(a.key, b.key); c != 0) return c;
  if (!a.extra || !b.extra) return std::strong_ordering::equal;
  return *a.extra <=> *b.extra;
}

}  // namespace

// Each round seeks `from`, erases the matching stretch of one leaf and moves `from` on to that
// leaf's upper bound. Both ends belong to the range; without `to` it runs to the end of the tree.
// The result is the drop in info_.len.
klib::Future<DBResult<uint64_t>> BTreeMapEditor::remove_range(BTreeCtx ctx, TreeEntry from,
                                                              std::optional<TreeEntry> to) {
  if (unusable_) co_return std::unexpected(unusable_error());
  auto has_root = co_await load_root(ctx);
  if (!has_root) co_return std::unexpected(std::move(has_root.error()));
  if (!*has_root) co_return uint64_t{0};
  from.value = TrunkOrLeaf::none();
  // Value 0 is the least, so every entry with the start key lies at or after the start.
  if (info_.value_ordered && !from.extra) from.extra = 0;
  const uint64_t before = info_.len;
  while (info_.height != 0) {
    if (auto r = co_await seek(ctx, from, false); !r) co_return std::unexpected(std::move(r.error()));
    KDB_CHECK(!path_.empty(), "btree cursor path empty after a seek");
    EditorNode& leaf = path_.back();
    const uint64_t n = leaf.entries.size();
    uint64_t start = leaf.position;
    KDB_CHECK(start < n, "btree cursor outside its leaf after a seek");
    auto below = TreeEntry::cmp_key(from, leaf.entries[start], true);
    if (!below) co_return std::unexpected(std::move(below.error()));
    // If the seek stops on 1002 for a start of 1500, `start` moves past it, possibly to n; the
    // round then erases nothing and goes on to the next leaf.
    if (*below > 0) ++start;
    leaf.position = start;
    uint64_t end = n;
    if (to) {
      // An inverted range removes nothing.
      if (cmp_bounds(from, *to) > 0) {
        end = start;
      } else {
        // The first entry above `to` from `start` on; entries equal to a bound without value are all in.
        uint64_t lo = start, hi = n;
        // With `to` at 1001 over 1000, 1001, 1002: mid 1 compares equal, so lo is 2; mid 2 is
        // above, so hi is 2 and entries 0 and 1 go.
        while (lo < hi) {
          uint64_t mid = lo + (hi - lo) / 2;
          auto c = TreeEntry::cmp_key(*to, leaf.entries[mid], true);
          if (!c) co_return std::unexpected(std::move(c.error()));
          if (*c >= 0) {
            lo = mid + 1;
          } else {
            hi = mid;
          }
        }
        end = lo;
      }
    }
    bool more = false;
    if (end == n && leaf.upper_bound && (!to || cmp_bounds(*leaf.upper_bound, *to) <= 0)) {
      // A bound that does not move on would search the same leaf for ever.
      more = start < end || *leaf.upper_bound != from;
      // Copied now, because the steps below may delete the leaf or write it out.
      from = *leaf.upper_bound;
    }
    if (start < end) {
      info_.len -= end - start;
      leaf.entries.erase(leaf.entries.begin() + static_cast<ptrdiff_t>(start),
                         leaf.entries.begin() + static_cast<ptrdiff_t>(end));
      leaf.change_flags |= kEntriesRemoved;
      if (leaf.entries.empty()) {
        if (auto r = delete_top_node(); !r) co_return std::unexpected(std::move(r.error()));
      } else if (start == 0 && path_.size() >= 2) {
        if (auto r = propagate_first_key(path_.size() - 1); !r) co_return std::unexpected(std::move(r.error()));
      }
    }
    if (auto r = co_await save_if_over_budget(ctx); !r) co_return std::unexpected(std::move(r.error()));
    if (!more) break;
  }
  if (auto r = co_await save_if_over_budget(ctx); !r) co_return std::unexpected(std::move(r.error()));
  co_return before - info_.len;
}

klib::Future<DBResult<std::optional<TreeKey>>> BTreeMapEditor::pop_last(BTreeCtx ctx) {
  if (unusable_) co_return std::unexpected(unusable_error());
  auto found = co_await seek_last(ctx);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (!*found) co_return std::nullopt;
  EditorNode& leaf = path_.back();
  // Checked before anything changes, so a bad value leaves the tree as it was.
  if (auto v = leaf.entries.back().value.to_val(); !v) co_return std::unexpected(std::move(v.error()));
  TreeKey key = leaf.entries.back().key;
  leaf.entries.pop_back();
  --info_.len;
  if (leaf.entries.empty()) {
    if (auto r = delete_top_node(); !r) co_return std::unexpected(std::move(r.error()));
  } else {
    leaf.position = leaf.entries.size() - 1;
    leaf.change_flags |= kEntriesRemoved;
  }
  if (auto r = co_await save_if_over_budget(ctx); !r) co_return std::unexpected(std::move(r.error()));
  co_return key;
}

}  // namespace kdb
