#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "kdb/db_collections/db_btree_map/btree_map/node_id_map.h"
#include "kdb/db_collections/db_btree_map/btree_map/tree_data.h"
#include "kdb/db_collections/db_btree_map/db_const_size_btree_map_types.h"
#include "kdb/db_collections/db_btree_map/tree_types.h"
#include "kdb/db_collections/db_fixed_bytes_list/db_fixed_bytes_list.h"
#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"
#include "klib/task/future.h"

namespace kdb {

// The node list of a map: its chunks, with the map's meta record as user meta.
using BTreeNodeList = DBFixedBytesListWithMeta<DBBtreeDataInfoWithMeta>;

// The database context an editor reads nodes through: a write transaction, a read context, or the direct
// storage context.
class BTreeCtx {
 public:
  using Any = std::variant<DBContextWriteLocked*, DBContext*, DBStorageContext*>;

  BTreeCtx(DBContextWriteLocked& ctx) : ctx_(&ctx) {}  // NOLINT: every context kind converts
  BTreeCtx(DBContext& ctx) : ctx_(&ctx) {}             // NOLINT
  BTreeCtx(DBStorageContext& ctx) : ctx_(&ctx) {}      // NOLINT

  Any get() const { return ctx_; }

 private:
  Any ctx_;
};

// Hashing of node ids keyed per editor for its id sets, so that no stored result can come to depend on the
// order they are taken in.
struct SeededIdHash {
  uint64_t seed = 0;
  size_t operator()(uint64_t id) const;
};

// The editor of one map: decodes the nodes it needs, keeps a cursor path from the root to a leaf, and
// changes nodes in memory. It holds the node list's lock for its whole life, so a map has at most one.
class BTreeMapEditor {
 public:
  using NodeCache = NodeIdMap<EditorNode>;
  using ParentMap = NodeIdMap<uint64_t>;

  struct SplitResult {
    bool root_split;
    uint64_t new_id;
  };

  // Waits while another editor of the map is alive, letting the context's storage lock go meanwhile, then
  // reads the map's meta record and node count as the context sees them.
  template <class Ctx>
  static klib::Future<DBResult<BTreeMapEditor>> create(BTreeNodeList list, Ctx& ctx) {
    auto locked = co_await list.lock(ctx);
    if (!locked) co_return std::unexpected(std::move(locked.error()));
    co_return BTreeMapEditor(std::move(list), std::move(*locked));
  }

  BTreeMapEditor(BTreeMapEditor&&) noexcept = default;
  BTreeMapEditor& operator=(BTreeMapEditor&&) = delete;

  const DBBtreeDataInfoWithMeta& info() const { return info_; }
  // The cursor path from the root down. A leaf the cursor stands in as stored is decoded onto it first.
  const std::vector<EditorNode>& path() {
    decode_stored();
    return path_;
  }
  const NodeCache& node_cache() const { return node_cache_; }
  const ParentMap& child_to_parent() const { return child_to_parent_; }
  const std::set<uint64_t>& freed_ids() const { return freed_ids_; }
  const std::set<uint64_t>& new_ids() const { return new_ids_; }
  uint64_t next_id() const { return next_id_; }
  uint64_t stored_node_count() const { return stored_node_count_; }
  uint64_t node_budget() const { return node_budget_; }
  // A smaller budget makes long edits write their nodes out sooner.
  void set_node_budget(uint64_t budget) { node_budget_ = budget; }
  // Chunks read and decoded since the editor was created.
  uint64_t nodes_loaded() const { return nodes_loaded_; }
  // The budget test: the nodes held outside the path have reached the node budget.
  bool over_budget() const;

  // Node storage and the cursor path.
  klib::Future<DBResult<EditorNode>> load_node(BTreeCtx ctx, uint64_t id);
  // The node list box's record, locked for node reads that wait for nothing (`*_held`); none when the
  // context lacks its storage lock or another task holds the record (then take the awaiting way).
  std::optional<DBBoxMeta::Guard> hold_nodes(BTreeCtx ctx);
  DBResult<EditorNode> load_node_held(BTreeCtx ctx, DBBoxMetaData& meta, uint64_t id);
  void drop_node(uint64_t id);
  void truncate_path(uint64_t len);
  // The node from the cache or from storage; `second` tells it was read.
  klib::Future<DBResult<std::pair<EditorNode, bool>>> node(BTreeCtx ctx, uint64_t id);
  klib::Future<DBResult<bool>> load_root(BTreeCtx ctx);
  klib::Future<DBResult<void>> descend(BTreeCtx ctx, uint64_t id, uint64_t level);
  klib::Future<DBResult<void>> locate_node(BTreeCtx ctx, uint64_t target);

  // Places the cursor on the leaf entry equal to `key`, or on the last one below it, and answers whether the
  // key lies within the leaf's entries. Outside them the cursor is on the nearer end; with `for_insert` the
  // seek then inserts the key's leaf entry there itself (or makes the first root leaf of an empty tree) and
  // answers false. It never counts the entry or marks the leaf: that is the caller's.
  klib::Future<DBResult<bool>> seek(BTreeCtx ctx, TreeEntry key, bool for_insert);
  // `seek` without awaiting: the answer when every node on the way is on the path, cached, or can be read at
  // once (`hold_nodes`); nullopt when a read would have to wait. The path may then be cut short below the
  // last node it reached, a state `seek` goes on from.
  std::optional<DBResult<bool>> seek_now(BTreeCtx ctx, const TreeEntry& key, bool for_insert);
  void grow_empty_path(const TreeEntry& key);

  // Ordered lookups.
  klib::Future<DBResult<bool>> next(BTreeCtx ctx);
  // `next` without awaiting, for a scan: the answer when the next entry lies in the cursor's leaf, or the
  // nodes that lead to it are cached or can be read at once (`hold_nodes`); nullopt when a read would have to
  // wait (then await `next`; the cursor is unchanged). A path that ends above the leaf (after a get) is no
  // cursor: both fail. A step into a leaf that is neither on the path nor cached leaves the cursor in the
  // leaf's stored bytes, not decoded: further steps and `cursor_entry` read them there, and every other
  // operation decodes the leaf first.
  std::optional<DBResult<bool>> next_now(BTreeCtx ctx) {
    // Most steps of a scan stay within a leaf as stored: inline, they are only a position moved.
    if (stored_ && stored_->position + 1 < stored_->view.size()) {
      ++stored_->position;
      return true;
    }
    return step_now(ctx);
  }
  // The entry under the cursor; none before the first entry, past the last, or without a cursor.
  std::optional<TreeEntry> cursor_entry() const;
  // The level below the deepest path node that has an entry after its cursor: where `next` descends from;
  // 0 when the cursor is on the last entry.
  uint64_t next_branch_level() const;
  klib::Future<DBResult<bool>> seek_ceil(BTreeCtx ctx, TreeEntry key);
  klib::Future<DBResult<bool>> seek_first(BTreeCtx ctx);
  klib::Future<DBResult<bool>> seek_last(BTreeCtx ctx);
  // A lookup. It leaves no cursor to walk from: a leaf it reads at once is searched in its stored bytes,
  // not decoded, and the path then ends above it. A walk starts with a seek.
  klib::Future<DBResult<std::optional<uint64_t>>> get(BTreeCtx ctx, TreeKey key);
  // `get` without awaiting: nullopt when a save is due or a read would have to wait (then await `get`).
  std::optional<DBResult<std::optional<uint64_t>>> get_now(BTreeCtx ctx, const TreeKey& key);
  klib::Future<DBResult<std::optional<TreeKey>>> last_value(BTreeCtx ctx);

  // Whether the first of `entries` holds `wanted`; an earlier answer is returned as it is.
  static DBResult<bool> key_matches(std::optional<bool> earlier, std::span<const TreeEntry> entries,
                                    const TreeKey& wanted);

  // Structural edits of nodes on the path; they read no storage.
  DBResult<SplitResult> split_node(uint64_t level);
  DBResult<void> delete_top_node();
  DBResult<void> propagate_first_key(uint64_t level);

  // Editing (insert.cc, remove_range.cc). Changed nodes stay in memory until a save.
  // A set: adds the key; false when it was present.
  klib::Future<DBResult<bool>> insert(BTreeCtx ctx, TreeKey key);
  // A map with unique keys: adds the key or replaces its value; false when it held that value already.
  klib::Future<DBResult<bool>> insert(BTreeCtx ctx, TreeKey key, uint64_t value);
  // A map whose keys may repeat: adds the pair, ordered by key then value; false when it was present.
  klib::Future<DBResult<bool>> insert_pair(BTreeCtx ctx, TreeKey key, uint64_t value);
  // Removes every entry from `from` up to `to`, both included (to the end without `to`). A bound without
  // `extra` stands for every value of its key. Returns the number removed.
  klib::Future<DBResult<uint64_t>> remove_range(BTreeCtx ctx, TreeEntry from, std::optional<TreeEntry> to);
  // Removes the greatest entry of a set and returns its key.
  klib::Future<DBResult<std::optional<TreeKey>>> pop_last(BTreeCtx ctx);

  // Rebalancing (rebalance.cc, node_relocation.cc).
  using IdSet = std::unordered_set<uint64_t, SeededIdHash>;
  enum class Rebalanced : uint8_t { Split = 0, RootSplit = 1, Moved = 2 };
  struct RebalanceOutcome {
    Rebalanced kind;
    uint64_t new_id;  // the node a split made; 0 after a move
  };
  // Relieves the node at `level`, which does not fit its chunk: into its left neighbour, else by a split.
  klib::Future<DBResult<RebalanceOutcome>> rebalance_node(BTreeCtx ctx, uint64_t level);
  // Brings every node within its chunk, collapses a root left with one child (unless `repeat`) and makes the
  // ids in use dense. True when a parent entry was re-pointed: the caller runs it again with `repeat`.
  klib::Future<DBResult<bool>> rebalance_all(BTreeCtx ctx, bool repeat);
  // Gives the node `old_id` the id `new_id`; a parent whose entry was rewritten joins `touched`.
  klib::Future<DBResult<void>> relocate_node(BTreeCtx ctx, IdSet& touched, bool& changed, uint64_t old_id,
                                             uint64_t new_id);
  // The ids linked to a parent, by depth; level 0 is the root.
  std::vector<std::vector<uint64_t>> dirty_nodes_by_level() const;

  // Saving (save_nodes.cc). After a failed save the editor no longer describes the stored tree and every
  // further operation fails.
  klib::Future<DBResult<void>> save_nodes(BTreeCtx ctx);
  // `save_nodes`, then the list info and the map's meta record.
  klib::Future<DBResult<void>> flush(BTreeCtx ctx);
  klib::Future<DBResult<void>> save_if_over_budget(BTreeCtx ctx);
  // `save_if_over_budget` that puts the cursor back on the entry (or end) it stood on.
  klib::Future<DBResult<void>> flush_if_over_budget(BTreeCtx ctx);
  bool unusable() const { return unusable_; }

 private:
  BTreeMapEditor(BTreeNodeList list, DBFixedBytesList<DBBtreeDataInfoWithMeta> locked);

  uint64_t leaf_level() const { return info_.height - 1u; }
  uint64_t take_fresh_id();
  TreeEntry new_leaf_entry(const TreeEntry& key) const;
  // The separator that stands for a node whose first entry is `first`, at `level`.
  DBResult<TreeEntry> separator_for(const TreeEntry& first, uint64_t level) const;
  // Gives the nodes on the rightmost edge below `child` (those in the cache) a new upper bound.
  DBResult<void> set_rightmost_bounds(uint64_t child, const std::optional<TreeEntry>& bound);
  klib::Future<DBResult<std::vector<uint8_t>>> read_chunk(BTreeCtx ctx, uint64_t id);
  // Node `id`'s chunk read under the held record into a buffer of the thread's, valid until its next read.
  DBResult<std::span<const uint8_t>> read_chunk_held(BTreeCtx ctx, DBBoxMetaData& meta, uint64_t id);
  DBResult<EditorNode> decoded_node(uint64_t id, std::span<const uint8_t> chunk);
  // Fills `node` with node `id` as `view` reads it, into the room of the last leaf a walk let go, if any.
  void decode_into(EditorNode& node, uint64_t id, const NodeView& view);
  // A get's answer from the stored bytes of node `id` at `level` and of the nodes below it on the probe's way,
  // read under `meta`: nullopt when one of them is cached, cannot be read, is damaged or of the wrong kind, or
  // the first leaf entry not below `probe` lies beyond its leaf and the leaf after it under the same parent (then
  // the node is decoded and the get steps on as a walk does). The step to that next leaf, which a walk would
  // take, reads its first entry in place too.
  std::optional<std::optional<uint64_t>> answer_in_place(BTreeCtx ctx, DBBoxMetaData& meta, uint64_t id, uint64_t level,
                                                         const TreeEntry& probe);
  // `next_now` past its inline case.
  std::optional<DBResult<bool>> step_now(BTreeCtx ctx);
  // The cursor steps within its leaf: the answer, or nullopt when the next entry lies in another leaf.
  std::optional<bool> next_in_leaf();
  // A step's descent to leaf `id` from the path's last node, read under the held record: the cursor stands
  // on the leaf's first entry in its stored bytes when the leaf is not cached and they parse as a leaf with
  // entries (false otherwise: then it is decoded as any node is, which reports what is wrong with it).
  DBResult<bool> enter_stored(BTreeCtx ctx, DBBoxMetaData& meta, uint64_t id);
  // Starts loading the stored bytes of the leaves below `parent` from its position on, which a scan enters next.
  void prefetch_leaves(BTreeCtx ctx, const DBBoxMetaData& meta, const EditorNode& parent);
  // Puts a leaf the cursor stands in as stored onto the path, decoded.
  void decode_stored();
  // Leaves the last leaf for the next entry of the branch above it and gives the level to descend from. A walk
  // leaving an unchanged leaf past the budget drops it rather than caching it: a long walk would otherwise hold
  // every leaf it passed until the next save. It reads again as stored when needed.
  uint64_t step_past_leaf();
  // Moves the cached node at `it` out of the cache into `into`, with its position at the start.
  void take_cached(NodeCache::iterator it, EditorNode& into);
  // Before a descent to node `id` at `level`: false when the path already holds it there, else cuts the path
  // to `level` and answers true.
  DBResult<bool> make_room_below(uint64_t id, uint64_t level);
  // A get that may answer from a leaf's stored bytes (`descend_now`).
  struct InPlaceGet {
    const TreeEntry& probe;
    std::optional<std::optional<uint64_t>> answer;
  };
  // `descend` without awaiting. A node neither on the path nor cached is read under `held`, which is taken
  // first when empty; nullopt when it cannot be taken at once. With `get`, a node below the root that has to
  // be read answers the get in place when it can (`answer_in_place`): the path then ends at `level`.
  std::optional<DBResult<void>> descend_now(BTreeCtx ctx, std::optional<DBBoxMeta::Guard>& held, uint64_t id,
                                            uint64_t level, InPlaceGet* get = nullptr);
  // `seek_now` for a get (see `descend_now`): answered in place when `get->answer` is set.
  std::optional<DBResult<bool>> seek_now_for(BTreeCtx ctx, const TreeEntry& key, bool for_insert, InPlaceGet* get);
  // One level of a seek: the node at `level` takes the key's position. At the leaf the seek's answer, above
  // it the child to go down to.
  struct SeekStep {
    std::optional<bool> answer;
    uint64_t child = 0;
  };
  DBResult<SeekStep> seek_step(const TreeEntry& key, bool for_insert, uint64_t level);
  // The parts of a get around its seek: the entry it seeks, whether the cursor's entry lies below it (the
  // get then steps once), and the answer read at the cursor.
  TreeEntry get_probe(const TreeKey& key) const;
  DBResult<bool> cursor_below(const TreeEntry& probe) const;
  DBResult<std::optional<uint64_t>> cursor_value(const TreeKey& key) const;
  // Places the path's last node, just taken from the cache or storage, at `level` below the parent's entry for
  // it; a node that does not fit there leaves the path.
  DBResult<void> attach(bool loaded, uint64_t level);
  DBResult<void> link_last(bool loaded, uint64_t level);

  void cache_node(EditorNode&& node);

  // Declared first so that the lock taken from it is released before it goes.
  BTreeNodeList list_;
  DBFixedBytesList<DBBtreeDataInfoWithMeta> locked_;
  std::vector<EditorNode> path_;
  DBBtreeDataInfoWithMeta info_;
  // Made from `info_`, whose map kind an editor never changes.
  NodeFormat format_;
  SeededIdHash id_hash_;
  NodeCache node_cache_;
  ParentMap child_to_parent_;
  // The entries' room of the last clean leaf a walk let go: the next decode fills it.
  std::vector<TreeEntry> spare_entries_;
  // The leaf the cursor stands in as stored (see `next_now`): the path then ends at its parent, whose
  // position is on it. Only a leaf read from storage during a step is kept so, so its bytes are as stored;
  // any operation that could change it decodes it first. The bytes are the editor's own, since the thread's
  // read buffer is overwritten by the next read of any editor.
  struct StoredLeaf {
    NodeView view;
    uint64_t node_id = 0;
    uint64_t position = 0;
  };
  std::optional<StoredLeaf> stored_;
  std::vector<uint8_t> stored_bytes_;
  std::set<uint64_t> freed_ids_;
  std::set<uint64_t> new_ids_;
  uint64_t next_id_ = 0;
  uint64_t stored_node_count_ = 0;
  uint64_t node_budget_ = 0;
  uint64_t nodes_loaded_ = 0;
  bool unusable_ = false;

  klib::Future<DBResult<void>> save_nodes_inner(BTreeCtx ctx);
  klib::Future<DBResult<bool>> rebalance_all_inner(BTreeCtx ctx, bool repeat);
  klib::Future<DBResult<void>> fit_all(BTreeCtx ctx);
  klib::Future<DBResult<void>> collapse_root(BTreeCtx ctx);
  // Rebuilds the path from the root down to a held node through the parent links; reads nothing.
  DBResult<void> path_to(uint64_t id);
  enum class InsertMode : uint8_t { Set, Replace, Pair };
  klib::Future<DBResult<bool>> insert_entry(BTreeCtx ctx, TreeEntry probe, InsertMode mode);
  DBError unusable_error() const;
  klib::Future<DBResult<void>> remove_dups_after_cursor(BTreeCtx ctx, const TreeKey& key);
};

}  // namespace kdb
