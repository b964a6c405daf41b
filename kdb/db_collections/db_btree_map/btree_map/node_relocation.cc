/*
 * Changes the id of a held node together with the references to it, and lists the linked nodes
 * level by level. Both rest on child_to_parent_, which has to agree with the ids in the parents'
 * entries.
 */
#include <map>

#include "kdb/db_collections/db_btree_map/btree_map/btree_map_editor.h"

namespace kdb {

klib::Future<DBResult<void>> BTreeMapEditor::relocate_node(BTreeCtx ctx, IdSet& touched, bool& changed, uint64_t old_id,
                                                           uint64_t new_id) {
  if (auto r = co_await locate_node(ctx, old_id); !r) co_return r;
  EditorNode& node = path_.back();
  node.node_id = new_id;
  node.change_flags |= kMoved;
  if (path_.size() < info_.height) {
    for (const TreeEntry& e : node.entries) {
      auto child = e.value.to_idx();
      if (!child) co_return std::unexpected(std::move(child.error()));
      // Only children that have a link are re-pointed; the others have no record of their parent
      // to correct.
      if (auto it = child_to_parent_.find(*child); it != child_to_parent_.end()) it->second = new_id;
    }
  }
  if (path_.size() == 1) {
    info_.root = new_id;
    co_return DBResult<void>{};
  }
  EditorNode& parent = path_[path_.size() - 2];
  child_to_parent_.erase(old_id);
  child_to_parent_.insert_or_assign(new_id, parent.node_id);
  TreeEntry& entry = parent.entries[parent.position];
  entry.value = TrunkOrLeaf::trunk(new_id);
  if (!parent.layout) {
    auto fresh = NodeLayout::compute(parent.entries, info_.compact, parent.is_leaf, map_shape_of(info_));
    if (!fresh) co_return std::unexpected(std::move(fresh.error()));
    parent.layout = *fresh;
  } else if (auto r = parent.layout->widen(entry); !r) {
    // The new id may need more room than the old one, so the parent's layout must cover it;
    // touched lets the caller test the parent's capacity afterwards.
    co_return r;
  }
  parent.change_flags |= kEntryRewritten;
  touched.insert(parent.node_id);
  changed = true;
  co_return DBResult<void>{};
}

std::vector<std::vector<uint64_t>> BTreeMapEditor::dirty_nodes_by_level() const {
  std::multimap<uint64_t, uint64_t> children;
  for (const auto& [child, parent] : child_to_parent_) children.emplace(parent, child);
  // Links 2 to 1, 3 to 1 and 4 to 2 under root 1 give {1}, {2, 3}, {4}. Used links are erased, so
  // the loop ends even if they form a cycle.
  std::vector<std::vector<uint64_t>> levels{{info_.root}};
  while (!children.empty()) {
    std::vector<uint64_t> next;
    for (uint64_t id : levels.back()) {
      auto [from, to] = children.equal_range(id);
      for (auto it = from; it != to; ++it) next.push_back(it->second);
      children.erase(from, to);
    }
    // Links outside the tree below the root would never be reached.
    if (next.empty()) break;
    levels.push_back(std::move(next));
  }
  return levels;
}

}  // namespace kdb
