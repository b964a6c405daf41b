/*
 * Edits a B-tree whose nodes are fixed-size chunks of a list, through a cursor that is a path of
 * decoded nodes from the root down. A node off the path sits in a cache with its changes or is
 * still as stored. Seeks and steps first try a route that does not wait, and fall back to an
 * awaiting one when it declines. A scan may stand in a leaf still in its stored bytes, which is
 * decoded onto the path before the tree is edited. Splits and removals work on the path and mend
 * parent entries, bounds and parent links around it.
 */
#include "kdb/db_collections/db_btree_map/btree_map/btree_map_editor.h"

#include <random>

#include "kdb/db_context/storage_lock_slot.h"
#include "kdb/db_utils/fatal.h"

namespace kdb {

namespace {

// A tree whose shape the editor cannot walk: reported, never trusted.
DBError broken_tree(const char* what) { return DBError::owned(DBErrorKind::DBDataErr, what); }

// The generator is per thread, so drawing a seed needs no lock, and the random device is read once
// per thread.
uint64_t random_seed() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  return gen();
}

// The position a seek takes in one node: the remembered one or the next when they already fit, the ends
// by comparison, and only then a search. `Entries` as for `TreeNode`, at least one.
template <class Entries>
DBResult<uint64_t> seek_position(const Entries& entries, const TreeEntry& key, uint64_t remembered, bool leaf,
                                 bool first) {
  auto here = TreeNode::check_insert_pos(entries, key, remembered, leaf);
  if (!here) return std::unexpected(std::move(here.error()));
  if (*here) return remembered;
  auto after = TreeNode::check_insert_pos(entries, key, remembered + 1, leaf);
  if (!after) return std::unexpected(std::move(after.error()));
  if (*after) return remembered + 1;
  const uint64_t n = entries.size();
  // With keys 10, 20 and 30, key 35 takes position 2 and key 5 takes position 0, so the search
  // below is left with keys from the first entry up to just before the last. `entries[n - 1]` is
  // why an empty node must be refused before the call.
  auto vs_last = TreeEntry::cmp_key(key, entries[n - 1], leaf);
  if (!vs_last) return std::unexpected(std::move(vs_last.error()));
  if (*vs_last >= 0) return n - 1;
  auto vs_first = TreeEntry::cmp_key(key, entries[0], leaf);
  if (!vs_first) return std::unexpected(std::move(vs_first.error()));
  if (*vs_first < 0) return uint64_t{0};
  return TreeNode::search_first(entries, key, leaf, first);
}

}  // namespace

size_t SeededIdHash::operator()(uint64_t id) const {
  // splitmix64 of the keyed id.
  uint64_t z = id ^ seed;
  // These sums and products wrap modulo 2^64, which unsigned arithmetic defines. The same id
  // hashes differently under another seed, so nothing may depend on the iteration order of a
  // container that uses this hash.
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<size_t>(z ^ (z >> 31));
}

// Ids below the stored count belong to nodes already in the list, so fresh ids start at the count:
// with 5 stored nodes the first new one is 5. Later changes of root and height are made in
// `info_`.
BTreeMapEditor::BTreeMapEditor(BTreeNodeList list, DBFixedBytesList<DBBtreeDataInfoWithMeta> locked)
    : list_(std::move(list)),
      locked_(std::move(locked)),
      info_(locked_.meta()),
      format_(info_),
      id_hash_{random_seed()},
      next_id_(locked_.info().count),
      stored_node_count_(locked_.info().count),
      node_budget_(btree_node_budget(info_)) {}

bool BTreeMapEditor::over_budget() const {
  // Takes the smaller of the nodes in use and the cached plus freed ones. With 20 ids handed out,
  // 3 of them freed, and 4 nodes cached, that is min(17, 7) = 7. Nodes on the path are not counted
  // until they are cut into the cache.
  uint64_t freed = freed_ids_.size();
  uint64_t count = std::min(next_id_ - freed, node_cache_.size() + freed);
  return count >= node_budget_;
}

klib::Future<DBResult<std::vector<uint8_t>>> BTreeMapEditor::read_chunk(BTreeCtx ctx, uint64_t id) {
  // The context's lock is taken for the read when the context does not hold it (a rebalance pass let it go).
  co_return co_await std::visit([&](auto* c) { return with_storage(*c, locked_.read_range(*c, id, 1)); }, ctx.get());
}

// The chunk is parsed before a node is made, so a damaged one is reported without being counted as
// loaded.
DBResult<EditorNode> BTreeMapEditor::decoded_node(uint64_t id, std::span<const uint8_t> chunk) {
  auto view = NodeView::parse(format_, info_, chunk);
  if (!view) return std::unexpected(std::move(view.error()));
  EditorNode node;
  decode_into(node, id, *view);
  return node;
}

// Leaves `position` and `upper_bound` alone: the bound comes from the parent in `link_last`, and
// the position must start at 0 for the steps that enter the node.
void BTreeMapEditor::decode_into(EditorNode& node, uint64_t id, const NodeView& view) {
  ++nodes_loaded_;
  // Reuses the memory of a leaf that `step_past_leaf` dropped. The vector may still hold that
  // leaf's entries, so `decode_all` has to replace them, not append to them.
  node.entries = std::exchange(spare_entries_, {});
  node.layout = view.decode_all(node.entries);
  node.node_id = id;
  node.is_leaf = node.layout->leaf ? 1 : 0;
}

// Walks stored bytes from `id` down to the leaf without decoding a node or touching the path. The
// outer nullopt means that no answer was reached and the caller must decode; the inner nullopt
// means that the key is absent. The caller holds the meta guard and has made sure that `id` is
// neither cached nor on the path.
std::optional<std::optional<uint64_t>> BTreeMapEditor::answer_in_place(BTreeCtx ctx, DBBoxMetaData& meta, uint64_t id,
                                                                       uint64_t level, const TreeEntry& probe) {
  // Anything unusual (a chunk that cannot be read or is damaged, a node of the wrong kind for its level) is left
  // to the decode, which reports it.
  // The leaf after the probe's under the same parent: where a get steps when every entry of its leaf lies below
  // the probe.
  std::optional<uint64_t> next_leaf;
  // Looks no further than the same parent. When the leaf is its parent's last child no next leaf
  // is noted, and a probe past that leaf's end goes back to the decoding walk.
  auto note_next_leaf = [&](const auto& entries, uint64_t pos) {
    if (pos + 1 >= entries.size()) return;
    if (auto next = entries[pos + 1].value.to_idx()) next_leaf = *next;
  };
  // Entered right at a leaf, the loop has not seen its parent, so the sibling comes from the
  // decoded parent on the path, where `seek_step` has just set the position.
  if (level == leaf_level()) note_next_leaf(path_[level - 1].entries, path_[level - 1].position);
  for (;; ++level) {
    auto chunk = read_chunk_held(ctx, meta, id);
    if (!chunk) return std::nullopt;
    auto view = NodeView::parse(format_, info_, *chunk);
    const bool leaf = level == leaf_level();
    if (!view || view->layout().leaf != leaf || view->size() == 0) return std::nullopt;
    if (leaf) {
      auto at = view->lower_bound(probe);
      if (!at) return std::nullopt;
      // Reached in a value-ordered tree, for example, where the probe for key 30 carries value 0
      // and so sorts below the separator (30, 5). The descent then ends in the leaf before it,
      // while the wanted entry is the first one of the next leaf.
      if (*at == view->size()) {
        // The step to the next leaf, read in place as well: its first entry is the answer's.
        if (!next_leaf || node_cache_.contains(*next_leaf)) return std::nullopt;
        id = *std::exchange(next_leaf, std::nullopt);
        chunk = read_chunk_held(ctx, meta, id);
        if (!chunk) return std::nullopt;
        view = NodeView::parse(format_, info_, *chunk);
        if (!view || !view->layout().leaf || view->size() == 0) return std::nullopt;
        at = 0;
      }
      const TreeEntry found = view->entry(*at);
      if (found.key != probe.key) return std::optional<uint64_t>{};
      return found.value.payload();
    }
    // The position `seek_step` takes in a node fresh from storage, whose remembered position is 0.
    auto pos = seek_position(*view, probe, 0, false, info_.value_ordered);
    if (!pos) return std::nullopt;
    auto child = view->entry(*pos).value.to_idx();
    // A cached child may differ from its stored bytes: the walk takes it from the cache.
    if (!child || node_cache_.contains(*child)) return std::nullopt;
    if (level + 1 == leaf_level()) note_next_leaf(*view, *pos);
    id = *child;
  }
}

// Reads without suspending when the locks can be had at once, and otherwise awaits the chunk.
// Either way the node comes back unlinked: the caller puts it on the path or in the cache.
klib::Future<DBResult<EditorNode>> BTreeMapEditor::load_node(BTreeCtx ctx, uint64_t id) {
  if (auto held = hold_nodes(ctx)) co_return load_node_held(ctx, **held, id);
  auto chunk = co_await read_chunk(ctx, id);
  if (!chunk) co_return std::unexpected(std::move(chunk.error()));
  co_return decoded_node(id, *chunk);
}

// An empty result is no error; it tells the caller to take the awaiting route. A storage context
// always has the storage, while the others have it just while their guard is set. The meta lock is
// tried and not waited for, since the callers are plain functions that cannot suspend.
std::optional<DBBoxMeta::Guard> BTreeMapEditor::hold_nodes(BTreeCtx ctx) {
  bool has_storage = std::visit(
      [](auto* c) {
        if constexpr (std::is_same_v<decltype(c), DBStorageContext*>) {
          return true;
        } else {
          return c->guard().has_value();
        }
      },
      ctx.get());
  if (!has_storage) return std::nullopt;
  return locked_.b.inner()->try_lock();
}

// The span points into the thread's buffer, so the next call on that thread overwrites it. Child
// ids and entries must be copied out of a view before another node is read, as `answer_in_place`
// does at each level.
DBResult<std::span<const uint8_t>> BTreeMapEditor::read_chunk_held(BTreeCtx ctx, DBBoxMetaData& meta, uint64_t id) {
  // One buffer per thread: a node's bytes are used at once and never kept.
  static thread_local std::vector<uint8_t> chunk;
  auto read = std::visit([&](auto* c) { return locked_.read_held(*c, meta, id, 1, chunk); }, ctx.get());
  if (!read) return std::unexpected(std::move(read.error()));
  return std::span<const uint8_t>(chunk);
}

DBResult<EditorNode> BTreeMapEditor::load_node_held(BTreeCtx ctx, DBBoxMetaData& meta, uint64_t id) {
  auto chunk = read_chunk_held(ctx, meta, id);
  if (!chunk) return std::unexpected(std::move(chunk.error()));
  return decoded_node(id, *chunk);
}

// Makes the id available to `take_fresh_id` again and forgets the editor's records of it. The path
// is not touched, so a caller dropping a node on the path must also pop it.
void BTreeMapEditor::drop_node(uint64_t id) {
  freed_ids_.insert(id);
  new_ids_.erase(id);
  node_cache_.erase(id);
  child_to_parent_.erase(id);
}

void BTreeMapEditor::cache_node(EditorNode&& node) {
  // The id is copied first because the node it comes from is moved in the same call.
  const uint64_t id = node.node_id;
  node_cache_.insert_or_assign(id, std::move(node));
}

// Cuts the path to its first `len` nodes and moves the rest into the cache, where their changes
// survive. A leaf as stored counts as the level after the path: with two branches on the path, a
// cut to 2 drops it and a cut to 3 keeps it.
void BTreeMapEditor::truncate_path(uint64_t len) {
  // A leaf as stored is unchanged: cut, it is read again when needed.
  if (len <= path_.size()) stored_.reset();
  if (len >= path_.size()) return;
  for (size_t i = len; i < path_.size(); ++i) cache_node(std::move(path_[i]));
  path_.resize(len);
}

// Freed ids are used up before the list grows. The id also goes into `new_ids_`, from which
// `drop_node` takes it out if the node is removed again.
uint64_t BTreeMapEditor::take_fresh_id() {
  uint64_t id;
  if (!freed_ids_.empty()) {
    id = *freed_ids_.begin();
    freed_ids_.erase(freed_ids_.begin());
  } else {
    id = next_id_++;
  }
  new_ids_.insert(id);
  return id;
}

// Moves the node out, so that it is on the path or in the cache but not in both. The position goes
// back to 0 because `next` and `step_now` go down through freshly entered nodes without setting
// one; an old position there would make a scan skip entries.
void BTreeMapEditor::take_cached(NodeCache::iterator it, EditorNode& into) {
  into = std::move(it->second);
  node_cache_.erase(it);
  into.position = 0;
}

// The flag in the result is true for a node read from storage. `attach` needs it, because such a
// node has no parent link or upper bound yet, while a cached one kept its own.
klib::Future<DBResult<std::pair<EditorNode, bool>>> BTreeMapEditor::node(BTreeCtx ctx, uint64_t id) {
  if (auto it = node_cache_.find(id); it != node_cache_.end()) {
    EditorNode cached;
    take_cached(it, cached);
    co_return std::pair{std::move(cached), false};
  }
  auto loaded = co_await load_node(ctx, id);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  co_return std::pair{std::move(*loaded), true};
}

// Returns false for an empty tree, which leaves the path empty. The root has no parent, so it goes
// onto the path without `attach`.
klib::Future<DBResult<bool>> BTreeMapEditor::load_root(BTreeCtx ctx) {
  if (unusable_) co_return std::unexpected(unusable_error());
  decode_stored();
  if (info_.height == 0) co_return false;
  if (!path_.empty()) co_return true;
  auto root = co_await node(ctx, info_.root);
  if (!root) co_return std::unexpected(std::move(root.error()));
  path_.push_back(std::move(root->first));
  co_return true;
}

// A value-ordered leaf keeps its value in `value`, while a branch entry needs that field for the
// child id and carries the ordering value in `extra`. Leaf entry 7 with value 3 therefore becomes
// the separator with key 7 and extra 3. In the other cases the entry's own `extra` is passed on.
DBResult<TreeEntry> BTreeMapEditor::separator_for(const TreeEntry& first, uint64_t level) const {
  if (level == leaf_level() && info_.value_ordered) {
    auto value = first.value.leaf();
    if (!value) return std::unexpected(std::move(value.error()));
    return TreeEntry::search_key(first.key, *value);
  }
  return TreeEntry::search_key(first.key, first.extra);
}

// False means that the node already stands at this level and the path below it can be kept. True
// means that the path now has exactly `level` nodes, so the next one pushed lands at `level`. A
// longer gap is an error, as the pushed node would end up at the wrong depth.
DBResult<bool> BTreeMapEditor::make_room_below(uint64_t id, uint64_t level) {
  if (path_.size() > level && path_[level].node_id == id) return false;
  if (level > path_.size()) return std::unexpected(broken_tree("btree descent below the end of the cursor path"));
  truncate_path(level);
  return true;
}

// The stored leaf is decoded first, since it may be the very node asked for, and `make_room_below`
// looks for it on the path. The path is cut before the node is read, so after a failed read it
// ends at the parent.
klib::Future<DBResult<void>> BTreeMapEditor::descend(BTreeCtx ctx, uint64_t id, uint64_t level) {
  decode_stored();
  auto needed = make_room_below(id, level);
  if (!needed) co_return std::unexpected(std::move(needed.error()));
  if (!*needed) co_return DBResult<void>{};
  auto taken = co_await node(ctx, id);
  if (!taken) co_return std::unexpected(std::move(taken.error()));
  path_.push_back(std::move(taken->first));
  co_return attach(taken->second, level);
}

// The non-waiting twin of `descend`: an empty result means that a lock was not to be had. The path
// may have been cut by then, but the cut nodes are in the cache and the awaiting route finds them
// there.
std::optional<DBResult<void>> BTreeMapEditor::descend_now(BTreeCtx ctx, std::optional<DBBoxMeta::Guard>& held,
                                                          uint64_t id, uint64_t level, InPlaceGet* get) {
  auto needed = make_room_below(id, level);
  if (!needed) return std::unexpected(std::move(needed.error()));
  if (!*needed) return DBResult<void>{};
  // A node goes onto the path where it is taken or decoded: it is large, and every seek moves a few.
  if (auto it = node_cache_.find(id); it != node_cache_.end()) {
    take_cached(it, path_.emplace_back());
    return attach(false, level);
  }
  // The lock is taken at the first node that must be read and then kept in the caller's `held` for
  // the levels below. A seek that finds its nodes on the path or in the cache takes no lock.
  if (!held) {
    auto taken = hold_nodes(ctx);
    if (!taken) return std::nullopt;
    held.emplace(std::move(*taken));
  }
  // Neither on the path nor cached, the node is as stored, and so are the nodes below it on the way unless
  // they are cached: their bytes answer as their decoded entries would.
  if (get && level > 0) {
    get->answer = answer_in_place(ctx, **held, id, level, get->probe);
    if (get->answer) return DBResult<void>{};
  }
  // Parsed before a node is added, so a damaged chunk leaves no half-made node at the end of the
  // path.
  auto chunk = read_chunk_held(ctx, **held, id);
  if (!chunk) return std::unexpected(std::move(chunk.error()));
  auto view = NodeView::parse(format_, info_, *chunk);
  if (!view) return std::unexpected(std::move(view.error()));
  decode_into(path_.emplace_back(), id, *view);
  return attach(true, level);
}

DBResult<void> BTreeMapEditor::attach(bool loaded, uint64_t level) {
  auto attached = link_last(loaded, level);
  // A node that does not fit where it was taken for is dropped, as it was taken out of the cache.
  if (!attached) path_.pop_back();
  return attached;
}

// Makes the parent's position point at the node just pushed. If the entry there names another
// child, or the position lies outside the parent, the parent is searched again with the node's own
// first key.
DBResult<void> BTreeMapEditor::link_last(bool loaded, uint64_t level) {
  EditorNode& item = path_.back();
  const uint64_t id = item.node_id;
  if (level > 0) {
    EditorNode& parent = path_[level - 1];
    bool points_here = false;
    if (parent.position < parent.entries.size()) {
      const TrunkOrLeaf& at = parent.entries[parent.position].value;
      if (at.is_leaf()) return std::unexpected(tree_data_error(kToIdxOnLeafText));
      points_here = at.payload() == id;
    }
    if (!points_here) {
      if (item.entries.empty()) return std::unexpected(broken_tree("btree node without entries"));
      auto key = separator_for(item.entries.front(), level);
      if (!key) return std::unexpected(std::move(key.error()));
      auto index = TreeNode::search_first(parent.entries, *key, false, info_.value_ordered);
      if (!index) return std::unexpected(std::move(index.error()));
      parent.position = *index;
    }
    // Cached nodes skip this, because `split_node` and `set_rightmost_bounds` maintain their links
    // and bounds in place. A node from storage derives both from the parent, which must already
    // stand at the right position.
    if (loaded) {
      child_to_parent_.insert_or_assign(id, parent.node_id);
      item.upper_bound = parent.child_upper_bound();
    }
  }
  return {};
}

// A map without value bytes stores 0. Otherwise the value is the one the key carries as a leaf
// value, then its `extra`, and 0 if it has neither.
TreeEntry BTreeMapEditor::new_leaf_entry(const TreeEntry& key) const {
  uint64_t value = 0;
  if (info_.value_size != 0) value = key.value.is_leaf() ? key.value.payload() : key.extra.value_or(0);
  return TreeEntry{key.key, TrunkOrLeaf::leaf_of(value), std::nullopt};
}

// Adds one single-entry node per level until the path is as long as the tree is high. An empty
// tree gets height 1, so that is a single leaf which is also the root.
void BTreeMapEditor::grow_empty_path(const TreeEntry& key) {
  decode_stored();
  if (info_.height == 0) info_.height = 1;
  while (path_.size() < info_.height) {
    uint64_t level = path_.size();
    uint64_t id = take_fresh_id();
    if (path_.empty()) {
      info_.root = id;
    } else {
      EditorNode& above = path_.back();
      above.entries[above.position].value = TrunkOrLeaf::trunk(id);
      child_to_parent_.insert_or_assign(id, above.node_id);
    }
    bool leaf = level == leaf_level();
    EditorNode item;
    // The child id 0 is a placeholder: a branch is followed by another turn of the loop, which
    // writes the real id into this entry.
    item.entries.push_back(
        leaf ? new_leaf_entry(key)
             : TreeEntry{key.key, TrunkOrLeaf::trunk(0), info_.value_ordered ? key.extra : std::nullopt});
    item.node_id = id;
    item.is_leaf = leaf ? 1 : 0;
    item.change_flags = kNewNode;
    path_.push_back(std::move(item));
  }
}

// Handles one level: a branch gives the child to visit, a leaf gives the answer. True means that
// the key lies within the leaf's range, not that it is present. In a leaf with 10, 20 and 30, key
// 25 gives true and key 35 gives false. For an insert, keys outside the range are added here, 35
// at position 3, while a key inside the range leaves the entries as they are.
DBResult<BTreeMapEditor::SeekStep> BTreeMapEditor::seek_step(const TreeEntry& key, bool for_insert, uint64_t level) {
  if (level >= path_.size()) return std::unexpected(broken_tree("btree cursor path shorter than the tree"));
  EditorNode& item = path_[level];
  const bool leaf = level == leaf_level();
  const uint64_t n = item.entries.size();
  if (n == 0) return std::unexpected(broken_tree("btree node without entries"));
  if (leaf && for_insert) {
    auto vs_last = TreeEntry::cmp_key(key, item.entries.back(), true);
    if (!vs_last) return std::unexpected(std::move(vs_last.error()));
    // Appending needs no position search, which keeps inserts in ascending order short.
    if (*vs_last > 0) {
      item.entries.push_back(new_leaf_entry(key));
      item.position = n;
      return SeekStep{false};
    }
  }
  auto pos = seek_position(item.entries, key, item.position, leaf, info_.value_ordered);
  if (!pos) return std::unexpected(std::move(pos.error()));
  item.position = *pos;
  if (!leaf) {
    auto child = item.entries[*pos].value.to_idx();
    if (!child) return std::unexpected(std::move(child.error()));
    return SeekStep{std::nullopt, *child};
  }
  auto vs_first = TreeEntry::cmp_key(key, item.entries.front(), true);
  if (!vs_first) return std::unexpected(std::move(vs_first.error()));
  if (*vs_first < 0) {
    if (for_insert)
      item.entries.insert(item.entries.begin() + static_cast<ptrdiff_t>(item.position), new_leaf_entry(key));
    return SeekStep{false};
  }
  auto vs_last = TreeEntry::cmp_key(key, item.entries.back(), true);
  if (!vs_last) return std::unexpected(std::move(vs_last.error()));
  return SeekStep{*vs_last <= 0};
}

std::optional<DBResult<bool>> BTreeMapEditor::seek_now(BTreeCtx ctx, const TreeEntry& key, bool for_insert) {
  return seek_now_for(ctx, key, for_insert, nullptr);
}

// An empty result means that some read would have to wait, and the seek can then be repeated from
// the root. No insert is done twice that way: entries are added at the leaf or in an empty tree,
// and both cases return an answer at once.
std::optional<DBResult<bool>> BTreeMapEditor::seek_now_for(BTreeCtx ctx, const TreeEntry& key, bool for_insert,
                                                           InPlaceGet* get) {
  if (unusable_) return std::unexpected(unusable_error());
  decode_stored();
  if (info_.height == 0) {
    if (for_insert) grow_empty_path(key);
    return false;
  }
  std::optional<DBBoxMeta::Guard> held;
  if (path_.empty()) {
    auto root = descend_now(ctx, held, info_.root, 0);
    if (!root) return std::nullopt;
    if (!*root) return std::unexpected(std::move(root->error()));
  }
  for (uint64_t level = 0;; ++level) {
    auto step = seek_step(key, for_insert, level);
    if (!step) return std::unexpected(std::move(step.error()));
    if (step->answer) return *step->answer;
    auto down = descend_now(ctx, held, step->child, level + 1, get);
    if (!down) return std::nullopt;
    if (!*down) return std::unexpected(std::move(down->error()));
    // The answer came from stored bytes, so the path ends above the leaves. The caller has to look
    // at `get->answer` before it treats the end of the path as a leaf.
    if (get && get->answer) return true;
  }
}

// After a decline the walk starts again at the root, but `descend` leaves nodes alone that the
// first attempt already put on the path.
klib::Future<DBResult<bool>> BTreeMapEditor::seek(BTreeCtx ctx, TreeEntry key, bool for_insert) {
  if (auto now = seek_now(ctx, key, for_insert)) co_return std::move(*now);
  auto has_root = co_await load_root(ctx);
  if (!has_root) co_return std::unexpected(std::move(has_root.error()));
  for (uint64_t level = 0;; ++level) {
    auto step = seek_step(key, for_insert, level);
    if (!step) co_return std::unexpected(std::move(step.error()));
    if (step->answer) co_return *step->answer;
    if (auto r = co_await descend(ctx, step->child, level + 1); !r) co_return std::unexpected(std::move(r.error()));
  }
}

// Brings the cursor to a given node, which becomes the last one on the path. A target known by its
// id alone is read for its first key, and that key is then followed down from the root.
klib::Future<DBResult<void>> BTreeMapEditor::locate_node(BTreeCtx ctx, uint64_t target) {
  decode_stored();
  // The target's first key leads to it from the root.
  const EditorNode* record = nullptr;
  for (const auto& item : path_) {
    if (item.node_id == target) record = &item;
  }
  bool loaded = false;
  if (!record) {
    if (auto it = node_cache_.find(target); it != node_cache_.end()) {
      record = &it->second;
    } else {
      auto read = co_await load_node(ctx, target);
      if (!read) co_return std::unexpected(std::move(read.error()));
      // Parked in the cache so that the walk below finds it there like a node that was cached all
      // along. `loaded` remembers that its parent link and bound are still to be set.
      record = &node_cache_.insert_or_assign(target, std::move(*read)).first->second;
      loaded = true;
    }
  }
  if (record->entries.empty()) co_return std::unexpected(broken_tree("btree node without entries"));
  TreeEntry key;
  const TreeEntry& first = record->entries.front();
  if (record->is_leaf) {
    auto value = first.value.leaf();
    if (!value) co_return std::unexpected(std::move(value.error()));
    key = TreeEntry::search_key(first.key, *value);
  } else {
    key = first.as_search_key();
  }
  record = nullptr;  // the cache may rehash from here on

  auto has_root = co_await load_root(ctx);
  if (!has_root) co_return std::unexpected(std::move(has_root.error()));
  if (!*has_root) co_return std::unexpected(broken_tree("btree node located in an empty tree"));
  for (uint64_t e = 0;; ++e) {
    if (path_[e].node_id == target) {
      // Nodes below the target go back to the cache, so that the path ends at it.
      truncate_path(e + 1);
      if (loaded && e > 0) {
        const EditorNode& parent = path_[e - 1];
        child_to_parent_.insert_or_assign(target, parent.node_id);
        path_[e].upper_bound = parent.child_upper_bound();
      }
      co_return DBResult<void>{};
    }
    EditorNode& item = path_[e];
    const bool leaf = e == leaf_level();
    if (item.entries.empty()) co_return std::unexpected(broken_tree("btree node without entries"));
    auto vs_last = TreeEntry::cmp_key(key, item.entries.back(), leaf);
    if (!vs_last) co_return std::unexpected(std::move(vs_last.error()));
    uint64_t pos;
    if (*vs_last >= 0) {
      pos = item.entries.size() - 1;
    } else {
      auto vs_first = TreeEntry::cmp_key(key, item.entries.front(), leaf);
      if (!vs_first) co_return std::unexpected(std::move(vs_first.error()));
      if (*vs_first < 0) {
        pos = 0;
      } else {
        auto found = TreeNode::search_first(item.entries, key, leaf, info_.value_ordered);
        if (!found) co_return std::unexpected(std::move(found.error()));
        pos = *found;
      }
    }
    item.position = pos;
    // A leaf that is not the target ends the walk here with an error, since its values are not
    // child ids.
    auto child = item.entries[pos].value.to_idx();
    if (!child) co_return std::unexpected(std::move(child.error()));
    if (*child == target) {
      // The cut comes before the lookup: if the target itself is on the path below, the cut moves
      // it to the cache, where the lookup then finds it. It is taken without `take_cached`, so it
      // keeps its position.
      truncate_path(e + 1);
      auto it = node_cache_.find(target);
      if (it == node_cache_.end()) co_return std::unexpected(broken_tree("btree node to locate left the editor"));
      EditorNode found = std::move(it->second);
      node_cache_.erase(it);
      path_.push_back(std::move(found));
    } else if (auto r = co_await descend(ctx, *child, e + 1); !r) {
      co_return std::unexpected(std::move(r.error()));
    }
  }
}

// True means moved, false means the end of the tree, and an empty result means that the next entry
// is in another leaf, with nothing moved yet.
std::optional<bool> BTreeMapEditor::next_in_leaf() {
  if (path_.empty()) return false;
  // Entered at its first entry, a leaf as stored has no position before it.
  uint64_t& position = stored_ ? stored_->position : path_.back().position;
  const uint64_t size = stored_ ? stored_->view.size() : path_.back().entries.size();
  if (position == kBeforeFirst) {
    position = 0;
    return true;
  }
  if (position + 1 < size) {
    ++position;
    return true;
  }
  if (next_branch_level() == 0) {
    // One past the last entry marks the end: `cursor_entry` then returns nothing, and a further
    // step comes back here with the same answer.
    position = size;
    return false;
  }
  return std::nullopt;
}

// False sends the caller to the decoding route, which takes a cached node with its changes or
// reports a damaged one; a failed read is returned as an error at once.
DBResult<bool> BTreeMapEditor::enter_stored(BTreeCtx ctx, DBBoxMetaData& meta, uint64_t id) {
  if (node_cache_.contains(id)) return false;
  // Read into the editor's own buffer instead of the per-thread one, because the view in `stored_`
  // refers to these bytes across calls. An earlier stored leaf must be gone by now, and
  // `step_past_leaf` has reset it.
  auto read = std::visit([&](auto* c) { return locked_.read_held(*c, meta, id, 1, stored_bytes_); }, ctx.get());
  if (!read) return std::unexpected(std::move(read.error()));
  auto view = NodeView::parse(format_, info_, stored_bytes_);
  if (!view || !view->layout().leaf || view->size() == 0) return false;
  // Leaves just the branches on the path, so that the stored leaf stands for the level after them.
  truncate_path(leaf_level());
  stored_.emplace(StoredLeaf{*view, id, 0});
  return true;
}

// Starts with the child the parent's position points at and covers at most kMaxPrefetch children.
// It changes no editor state, and an entry that is not a child id ends it quietly, leaving the
// error to the step itself.
void BTreeMapEditor::prefetch_leaves(BTreeCtx ctx, const DBBoxMetaData& meta, const EditorNode& parent) {
  std::array<uint64_t, DBFixedBytesList<DBBtreeDataInfoWithMeta>::kMaxPrefetch> ids;
  size_t n = 0;
  for (uint64_t i = parent.position; i < parent.entries.size() && n < ids.size(); ++i) {
    const TrunkOrLeaf& v = parent.entries[i].value;
    if (!v.is_trunk()) return;
    ids[n++] = v.payload();
    node_cache_.prefetch(v.payload());
  }
  std::visit([&](auto* c) { locked_.prefetch_held(*c, meta, std::span(ids).first(n)); }, ctx.get());
}

// Turns the stored leaf into an ordinary path node at the same position, and does nothing if there
// is none. Methods that use `path_.back()` as the leaf or edit the path rely on this having run.
void BTreeMapEditor::decode_stored() {
  if (!stored_) return;
  EditorNode& leaf = path_.emplace_back();
  decode_into(leaf, stored_->node_id, stored_->view);
  leaf.position = stored_->position;
  stored_.reset();
  // The step that entered the leaf checked the parent's entry for it.
  auto attached = attach(true, leaf_level());
  KDB_CHECK(attached, "btree leaf as stored no longer below its parent");
}

// Reads the entry under the cursor from either form of leaf. A path shorter than the tree, as an
// in-place get can leave it, has no current entry.
std::optional<TreeEntry> BTreeMapEditor::cursor_entry() const {
  if (stored_) {
    if (stored_->position >= stored_->view.size()) return std::nullopt;
    return stored_->view.entry(stored_->position);
  }
  if (path_.empty() || path_.size() < info_.height) return std::nullopt;
  const EditorNode& leaf = path_.back();
  if (leaf.position >= leaf.entries.size()) return std::nullopt;
  return leaf.entries[leaf.position];
}

// Moves the lowest branch that has another entry and returns its level plus one, the first level
// to be entered anew. Call it just after `next_in_leaf` has found that such a branch exists; with
// a result of 0 the index below would wrap around.
uint64_t BTreeMapEditor::step_past_leaf() {
  const uint64_t level = next_branch_level();
  ++path_[level - 1].position;
  if (stored_) {
    stored_.reset();
    return level;
  }
  EditorNode& leaf = path_.back();
  // An unchanged leaf can be read again, so over budget it is dropped and not cached, which stops
  // a long scan from filling the cache. A changed leaf must stay, as its edits exist nowhere else.
  if (leaf.change_flags == 0 && over_budget()) {
    child_to_parent_.erase(leaf.node_id);
    spare_entries_ = std::move(leaf.entries);
    path_.pop_back();
  }
  return level;
}

uint64_t BTreeMapEditor::next_branch_level() const {
  // Starts at the number of branches on the path, which is the whole path when the leaf is a
  // stored one. With height 3, the lower branch at its last entry and the root at entry 0 of 2,
  // the level goes from 2 to 1. A result of 0 means that no leaf follows.
  uint64_t level = stored_ ? path_.size() : path_.size() - 1;
  while (level > 0 && path_[level - 1].position + 1 >= path_[level - 1].entries.size()) --level;
  return level;
}

std::optional<DBResult<bool>> BTreeMapEditor::step_now(BTreeCtx ctx) {
  // Such a path remains after a get answered in place or after a failed descent. A seek has to
  // rebuild it before the cursor can step.
  if (!path_.empty() && !stored_ && path_.size() < info_.height) {
    return std::unexpected(broken_tree("btree step from a path that ends above the leaves"));
  }
  if (auto moved = next_in_leaf()) return *moved;
  // Held before the cursor moves: with it no read declines, so a step is taken whole or not at all.
  auto held = hold_nodes(ctx);
  if (!held) return std::nullopt;
  const uint64_t level = step_past_leaf();
  for (uint64_t j = level - 1; j + 1 < info_.height; ++j) {
    auto child = path_[j].entries[path_[j].position].value.to_idx();
    if (!child) return std::unexpected(std::move(child.error()));
    // `j >= level` holds for a parent below the branch that moved, so the prefetch runs when a
    // parent is entered and not again for each of its leaves.
    if (j + 1 == leaf_level()) {
      // A parent reached anew: its next leaves are fetched together rather than one miss after another.
      if (j >= level) prefetch_leaves(ctx, **held, path_[j]);
      auto entered = enter_stored(ctx, **held, *child);
      if (!entered) return std::unexpected(std::move(entered.error()));
      if (*entered) break;
    }
    // Takes branches, and leaves that `enter_stored` turned down. The dereference relies on `held`
    // being set, as `descend_now` declines just when it cannot get the lock.
    if (auto r = *descend_now(ctx, held, *child, j + 1); !r) return std::unexpected(std::move(r.error()));
  }
  return true;
}

klib::Future<DBResult<bool>> BTreeMapEditor::next(BTreeCtx ctx) {
  if (auto now = next_now(ctx)) co_return std::move(*now);
  // Relies on a declined `next_now` having left the cursor in place; advancing the branch a second
  // time would skip a whole leaf.
  const uint64_t level = step_past_leaf();
  for (uint64_t j = level - 1; j + 1 < info_.height; ++j) {
    auto child = path_[j].entries[path_[j].position].value.to_idx();
    if (!child) co_return std::unexpected(std::move(child.error()));
    if (auto r = co_await descend(ctx, *child, j + 1); !r) co_return std::unexpected(std::move(r.error()));
  }
  co_return true;
}

// Places the cursor on the first entry at or above the key. With entries 10 and 20, a seek for 15
// stops at 10, and the step at the end moves on to 20.
klib::Future<DBResult<bool>> BTreeMapEditor::seek_ceil(BTreeCtx ctx, TreeEntry key) {
  if (auto r = co_await save_if_over_budget(ctx); !r) co_return std::unexpected(std::move(r.error()));
  // Zero is the smallest value, so a key given without one sorts at or before its first entry.
  if (info_.value_ordered && !key.extra) key.extra = 0;
  auto in_range = co_await seek(ctx, key, false);
  if (!in_range || path_.empty()) co_return in_range;
  const EditorNode& leaf = path_.back();
  auto c = TreeEntry::cmp_key(key, leaf.entries[leaf.position], true);
  if (!c) co_return std::unexpected(std::move(c.error()));
  if (*c > 0) co_return co_await next(ctx);
  co_return in_range;
}

klib::Future<DBResult<bool>> BTreeMapEditor::seek_first(BTreeCtx ctx) {
  if (auto r = co_await save_if_over_budget(ctx); !r) co_return std::unexpected(std::move(r.error()));
  auto has_root = co_await load_root(ctx);
  if (!has_root || !*has_root) co_return has_root;
  for (uint64_t level = 0; level < info_.height; ++level) {
    if (level < path_.size()) {
      // The path is cut just where a position changes, so nodes that are already leftmost are
      // reused.
      if (path_[level].position != 0) {
        path_[level].position = 0;
        truncate_path(level + 1);
      }
      continue;
    }
    const EditorNode& above = path_[level - 1];
    auto child = above.entries[above.position].value.to_idx();
    if (!child) co_return std::unexpected(std::move(child.error()));
    if (auto r = co_await descend(ctx, *child, level); !r) co_return std::unexpected(std::move(r.error()));
    path_[level].position = 0;
  }
  co_return true;
}

// Mirrors `seek_first` along the right edge. Each position is set and the path below it cut before
// the next level is entered, so `path_.back()` is then the parent to descend from.
klib::Future<DBResult<bool>> BTreeMapEditor::seek_last(BTreeCtx ctx) {
  auto has_root = co_await load_root(ctx);
  if (!has_root || !*has_root) co_return has_root;
  for (uint64_t level = 0; level < info_.height; ++level) {
    if (level >= path_.size()) {
      const EditorNode& above = path_.back();
      auto child = above.entries[above.position].value.to_idx();
      if (!child) co_return std::unexpected(std::move(child.error()));
      if (auto r = co_await descend(ctx, *child, level); !r) co_return std::unexpected(std::move(r.error()));
    }
    EditorNode& item = path_[level];
    if (item.entries.empty()) co_return std::unexpected(broken_tree("btree node without entries"));
    uint64_t last = item.entries.size() - 1;
    if (item.position != last) {
      item.position = last;
      truncate_path(level + 1);
    }
  }
  co_return true;
}

// In a value-ordered tree the probe has value 0, which puts it at or before the first entry with
// this key, whatever its value.
TreeEntry BTreeMapEditor::get_probe(const TreeKey& key) const {
  return TreeEntry::search_key(key, info_.value_ordered ? std::optional<uint64_t>(0) : std::nullopt);
}

// A seek can stop on the entry before the probe, and then the wanted one is a step further. This
// reads the decoded leaf at the end of the path, so it belongs after a seek and not after a step,
// which may leave a stored leaf.
DBResult<bool> BTreeMapEditor::cursor_below(const TreeEntry& probe) const {
  const EditorNode& leaf = path_.back();
  KDB_CHECK(leaf.position < leaf.entries.size(), "btree cursor outside its leaf after a seek");
  auto c = TreeEntry::cmp_key(probe, leaf.entries[leaf.position], true);
  if (!c) return std::unexpected(std::move(c.error()));
  return *c > 0;
}

DBResult<std::optional<uint64_t>> BTreeMapEditor::cursor_value(const TreeKey& key) const {
  // After a step the cursor may stand in a leaf as stored.
  const auto at = cursor_entry();
  if (!at) return std::nullopt;
  // The value is checked before the keys are compared, so an entry of the wrong kind is reported
  // even when the key turns out to be absent.
  auto value = at->value.to_val();
  if (!value) return std::unexpected(std::move(value.error()));
  if (at->key != key) return std::nullopt;
  return *value;
}

std::optional<DBResult<std::optional<uint64_t>>> BTreeMapEditor::get_now(BTreeCtx ctx, const TreeKey& key) {
  // Declines over budget because saving may have to wait; `get` then saves and seeks again.
  if (over_budget()) return std::nullopt;
  const TreeEntry probe = get_probe(key);
  InPlaceGet in_place{probe, std::nullopt};
  auto found = seek_now_for(ctx, probe, false, &in_place);
  if (!found) return std::nullopt;
  if (!*found) return std::unexpected(std::move(found->error()));
  // This must come before the path is looked at: after an in-place answer its last node is a
  // branch, which `cursor_below` would take for a leaf.
  if (in_place.answer) return *in_place.answer;
  if (path_.empty()) return std::optional<uint64_t>{};
  auto below = cursor_below(probe);
  if (!below) return std::unexpected(std::move(below.error()));
  if (*below) {
    auto moved = next_now(ctx);
    if (!moved) return std::nullopt;
    if (!*moved) return std::unexpected(std::move(moved->error()));
  }
  return cursor_value(key);
}

klib::Future<DBResult<std::optional<uint64_t>>> BTreeMapEditor::get(BTreeCtx ctx, TreeKey key) {
  if (auto now = get_now(ctx, key)) co_return std::move(*now);
  if (auto r = co_await save_if_over_budget(ctx); !r) co_return std::unexpected(std::move(r.error()));
  const TreeEntry probe = get_probe(key);
  if (auto r = co_await seek(ctx, probe, false); !r) co_return std::unexpected(std::move(r.error()));
  if (path_.empty()) co_return std::nullopt;
  auto below = cursor_below(probe);
  if (!below) co_return std::unexpected(std::move(below.error()));
  if (*below) {
    if (auto r = co_await next(ctx); !r) co_return std::unexpected(std::move(r.error()));
  }
  co_return cursor_value(key);
}

// Returns the key of the last entry. Its value is merely checked to be a leaf value, and an empty
// tree gives an empty result.
klib::Future<DBResult<std::optional<TreeKey>>> BTreeMapEditor::last_value(BTreeCtx ctx) {
  auto found = co_await seek_last(ctx);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (!*found) co_return std::nullopt;
  const EditorNode& leaf = path_.back();
  const TreeEntry& at = leaf.entries[leaf.position];
  if (auto v = at.value.to_val(); !v) co_return std::unexpected(std::move(v.error()));
  co_return at.key;
}

// An answer found earlier wins, and the entries are then not looked at, not even to see whether
// there are any.
DBResult<bool> BTreeMapEditor::key_matches(std::optional<bool> earlier, std::span<const TreeEntry> entries,
                                           const TreeKey& wanted) {
  if (earlier) return *earlier;
  if (entries.empty()) return std::unexpected(broken_tree("btree key test on a node without entries"));
  return entries.front().key == wanted;
}

// Splits the node at `level`, keeping the first half under its id and moving the rest to a new
// node. The cursor stays on its entry, so the path may continue in either half. The parent's
// position must point at the node, since the new separator goes in right after it.
DBResult<BTreeMapEditor::SplitResult> BTreeMapEditor::split_node(uint64_t level) {
  decode_stored();
  if (level >= path_.size() || path_[level].entries.size() < 2) {
    return std::unexpected(broken_tree("btree split of a node with fewer than two entries"));
  }
  const bool at_leaf_level = level == leaf_level();
  const bool root_split = level == 0;
  // Separators first: a damaged node fails here before anything changes.
  size_t e = path_[level].entries.size();
  // The kept half gets the odd entry: of 5 entries 3 stay and 2 move. With at least two entries
  // neither half is empty.
  size_t k = e - e / 2;
  auto separator = separator_for(path_[level].entries[k], level);
  if (!separator) return std::unexpected(std::move(separator.error()));
  std::optional<TreeEntry> kept_separator;
  if (root_split) {
    auto s = separator_for(path_[level].entries[0], level);
    if (!s) return std::unexpected(std::move(s.error()));
    kept_separator = *s;
  }

  const uint64_t new_id = take_fresh_id();
  // Children that move along get the new node as their parent. Those without a recorded link are
  // skipped and get one when they are loaded.
  if (!at_leaf_level) {
    for (size_t i = k; i < e; ++i) {
      auto child = path_[level].entries[i].value.to_idx();
      if (!child) return std::unexpected(std::move(child.error()));
      if (auto it = child_to_parent_.find(*child); it != child_to_parent_.end()) it->second = new_id;
    }
  }
  EditorNode moved;
  {
    EditorNode& x = path_[level];
    moved.entries.assign(std::make_move_iterator(x.entries.begin() + static_cast<ptrdiff_t>(k)),
                         std::make_move_iterator(x.entries.end()));
    x.entries.resize(k);
    x.change_flags |= kEntriesRemoved;
    x.layout.reset();
  }
  const uint64_t p = path_[level].position;
  // `kBeforeFirst` is a marker and not an index, so it stays with the left half. With k = 3,
  // position 4 moves and becomes position 1 in the new node.
  const bool in_moved_half = p != kBeforeFirst && p >= k;

  // The tree grows at the top: a new root is put above the two halves, which moves every path node
  // one level down. Hence `level` becomes 1, and references into the path have to be taken again
  // below.
  if (root_split) {
    const uint64_t x_id = path_[0].node_id;
    const uint64_t root_id = take_fresh_id();
    EditorNode root;
    root.entries = {TreeEntry{kept_separator->key, TrunkOrLeaf::trunk(x_id), kept_separator->extra},
                    TreeEntry{separator->key, TrunkOrLeaf::trunk(new_id), separator->extra}};
    root.node_id = root_id;
    root.is_leaf = 0;
    root.change_flags = kNewNode;
    root.position = in_moved_half ? 1 : 0;
    info_.root = root_id;
    ++info_.height;
    path_.insert(path_.begin(), std::move(root));
    child_to_parent_.insert_or_assign(x_id, root_id);
    child_to_parent_.insert_or_assign(new_id, root_id);
    level = 1;
  }

  EditorNode& x = path_[level];
  moved.node_id = new_id;
  // The new node takes the old upper bound before the left half's bound shrinks to the separator;
  // in the other order the old bound would be lost.
  moved.upper_bound = x.upper_bound;
  moved.is_leaf = x.is_leaf;
  moved.change_flags = kNewNode;
  x.upper_bound = *separator;
  if (in_moved_half) {
    moved.position = p - k;
    // Moves the left half and any nodes below it into the cache, so that the new node can take its
    // place on the path.
    truncate_path(level);
    path_.push_back(std::move(moved));
  } else {
    moved.position = 0;
    node_cache_.insert_or_assign(new_id, std::move(moved));
  }
  EditorNode& parent = path_[level - 1];
  child_to_parent_.insert_or_assign(new_id, parent.node_id);
  // A new root already lists both halves, so an entry is added just for an existing parent. Its
  // position moves along when the cursor went into the new node.
  if (!root_split) {
    TreeEntry entry{separator->key, TrunkOrLeaf::trunk(new_id), separator->extra};
    if (parent.layout) {
      if (auto r = parent.layout->widen(entry); !r) return std::unexpected(std::move(r.error()));
    }
    parent.entries.insert(parent.entries.begin() + static_cast<ptrdiff_t>(parent.position + 1), entry);
    parent.change_flags |= kEntriesAdded;
    if (in_moved_half) ++parent.position;
  }
  return SplitResult{root_split, new_id};
}

// Follows the last child from node to node, because the right edge of a subtree shares one upper
// bound. The walk ends at the first node that is not cached; one read from storage gets its bound
// from its parent in `link_last`.
DBResult<void> BTreeMapEditor::set_rightmost_bounds(uint64_t child, const std::optional<TreeEntry>& bound) {
  for (auto it = node_cache_.find(child); it != node_cache_.end(); it = node_cache_.find(child)) {
    EditorNode& n = it->second;
    n.upper_bound = bound;
    if (n.is_leaf || n.entries.empty()) break;
    auto next = n.entries.back().value.to_idx();
    if (!next) return std::unexpected(std::move(next.error()));
    child = *next;
  }
  return {};
}

// Removes the last node of the path together with its entry in the parent. A parent left without
// entries is removed the same way, up to the root, after which the tree has height 0. Otherwise
// the path ends at the surviving ancestor, whose position may now equal its size, so the cursor
// needs placing again.
DBResult<void> BTreeMapEditor::delete_top_node() {
  decode_stored();
  if (path_.empty()) return std::unexpected(broken_tree("btree node removal on an empty cursor path"));
  for (;;) {
    drop_node(path_.back().node_id);
    path_.pop_back();
    if (path_.empty()) {
      info_.root = 0;
      info_.height = 0;
      return {};
    }
    EditorNode& parent = path_.back();
    const uint64_t p = parent.position;
    if (p >= parent.entries.size()) return std::unexpected(broken_tree("btree cursor outside its node"));
    const bool removed_last = p + 1 == parent.entries.size();
    parent.entries.erase(parent.entries.begin() + static_cast<ptrdiff_t>(p));
    if (parent.entries.empty()) continue;
    parent.change_flags |= kEntriesRemoved;
    if (p > 0) {
      // The left neighbour now reaches up to whatever followed the removed node. Removing B from
      // A, B, C gives A the key of C as its bound; removing C gives B the parent's own bound.
      std::optional<TreeEntry> bound = removed_last ? parent.upper_bound : parent.entries[p].as_search_key();
      auto left = parent.entries[p - 1].value.to_idx();
      if (!left) return std::unexpected(std::move(left.error()));
      return set_rightmost_bounds(*left, bound);
    }
    // The first entry went, so the node starts at a later key and the separators above it must
    // follow. A root has none above it.
    if (path_.size() == 1) return {};
    return propagate_first_key(path_.size() - 1);
  }
}

// Copies the node's first key into the separators above it, for use after its first entry changed.
// It relies on each path position pointing at the next node of the path.
DBResult<void> BTreeMapEditor::propagate_first_key(uint64_t level) {
  decode_stored();
  if (level >= path_.size() || path_[level].entries.empty()) {
    return std::unexpected(broken_tree("btree first key of a node that is not on the path"));
  }
  if (level == 0) return {};
  auto first = separator_for(path_[level].entries.front(), level);
  if (!first) return std::unexpected(std::move(first.error()));
  uint64_t top = level;
  for (uint64_t l = level; l-- > 0;) {
    EditorNode& item = path_[l];
    TreeEntry& entry = item.entries[item.position];
    entry.key = first->key;
    entry.extra = first->extra;
    item.change_flags |= kEntryRewritten;
    if (item.layout) {
      if (auto r = item.layout->widen(entry); !r) return r;
    }
    top = l;
    // A separator at position 0 is also its own node's first key, so the level above must change
    // too. With positions 3 in the root and 0 in the branch below, both are rewritten and the walk
    // ends at the root.
    if (item.position != 0) break;
  }
  const EditorNode& stop = path_[top];
  // Position 0 all the way up means that the node is on the tree's left edge, with no neighbour
  // whose bound could change. Otherwise the subtree just left of the last rewritten entry now ends
  // at the new separator.
  if (stop.position == 0) return {};
  auto left = stop.entries[stop.position - 1].value.to_idx();
  if (!left) return std::unexpected(std::move(left.error()));
  return set_rightmost_bounds(*left, stop.entries[stop.position].as_search_key());
}

}  // namespace kdb
