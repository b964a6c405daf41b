#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kdb/db_collections/db_btree_map/db_const_size_btree_map_types.h"
#include "kdb/db_collections/db_btree_map/tree_types.h"

namespace kdb {

// The kind tag and byte width of the value delta of each entry.
struct ValueWidth {
  TrunkOrLeaf::Tag kind = TrunkOrLeaf::Tag::Leaf;
  uint32_t width = 0;
  bool operator==(const ValueWidth&) const = default;
};

// How the entries of one node are packed into its chunk: per-node bases, the delta widths derived from the
// ranges seen, and whether entries carry extra values (one bitmap byte per group of 8 entries).
// Widened entry by entry; widths never shrink.
struct NodeLayout {
  TrunkOrLeaf min_value = TrunkOrLeaf::none();
  TrunkOrLeaf max_value = TrunkOrLeaf::none();
  ValueWidth value_width;
  TreeKey min_key{};
  TreeKey max_key{};
  uint64_t min_extra = ~uint64_t{0};
  uint64_t max_extra = 0;
  uint32_t key_size = 0;
  uint32_t value_size = 0;
  uint32_t key_width_bytes = 0;  // number of key parts: one width byte each
  uint32_t value_width_bytes = 1;
  std::array<uint32_t, kMaxKeyParts> key_widths{};
  uint32_t extra_width = 0;
  std::array<uint32_t, kMaxKeyParts> part_sizes{};
  uint32_t extra_size = 0;
  bool compact = true;
  bool leaf = true;
  bool has_extra = false;

  // The layout of an empty node of the given kind.
  static NodeLayout make(bool compact, bool leaf, const MapShape& shape);
  // `make`, `add_entry` for every entry, `finish`.
  static DBResult<NodeLayout> compute(std::span<const TreeEntry> entries, bool compact, bool leaf,
                                      const MapShape& shape);

  // Widens the ranges by one entry. An entry of the other kind than the node fails.
  DBResult<void> add_entry(const TreeEntry& entry);
  // Turns the ranges into widths; never narrows them.
  DBResult<void> finish();
  // `add_entry` then `finish`.
  DBResult<void> widen(const TreeEntry& entry);

  uint32_t entry_size() const;
  uint32_t header_size() const;
  uint64_t capacity(uint32_t chunk_size) const;
  // How many of `candidates`, in order, still fit into one chunk beside `counted` entries this layout
  // already covers, and the layout that covers them too.
  DBResult<std::pair<NodeLayout, uint64_t>> fit_prefix(uint64_t counted, std::span<const TreeEntry> candidates,
                                                       uint32_t chunk_size) const;
  // Writes one entry's extra slot and value delta (or the header's max record) at `out`; returns the bytes
  // written.
  size_t encode_tail(std::optional<uint64_t> extra, const TrunkOrLeaf& value, uint8_t* out) const;

  bool operator==(const NodeLayout&) const = default;
};

// Encodes the entries into one chunk of `info.chunk_size` bytes. The entries fit the layout's capacity.
std::vector<uint8_t> node_encode(const DBBtreeDataInfoWithMeta& info, const NodeLayout& layout,
                                 std::span<const TreeEntry> entries);
// `node_encode` into `chunk`, of `info.chunk_size` bytes, whatever it held.
void node_encode_into(const DBBtreeDataInfoWithMeta& info, const NodeLayout& layout, std::span<const TreeEntry> entries,
                      std::span<uint8_t> chunk);

// What every node of one map starts from, worked out once from the map's record: the layouts of an empty
// trunk node and an empty leaf, and the masks that wrap each key part's arithmetic at its size.
struct NodeFormat {
  explicit NodeFormat(const DBBtreeDataInfoWithMeta& info);
  const NodeLayout& empty(bool leaf) const { return empty_[leaf ? 1 : 0]; }

  std::array<uint64_t, kMaxKeyParts> part_masks{};

 private:
  std::array<NodeLayout, 2> empty_;  // trunk, leaf
};

// A node's chunk read where it lies: the header checked once, then entries read one at a time, so a lookup
// reads the few entries its search touches instead of decoding the node. The chunk must outlive the view.
//
//   auto view = NodeView::parse(info, chunk);        // fails as `node_decode` fails
//   auto at = view->lower_bound(probe);              // the first entry not below `probe`
//   if (at && *at < view->size()) use(view->entry(*at));
class NodeView {
 public:
  // A chunk whose header, widths or entry count cannot be right fails with DBDataErr (a damaged free-slot
  // trailer with CompactIntErr).
  static DBResult<NodeView> parse(const DBBtreeDataInfoWithMeta& info, std::span<const uint8_t> chunk);
  // `parse` with the map's format made beforehand: what a reader of many nodes of one map calls.
  static DBResult<NodeView> parse(const NodeFormat& format, const DBBtreeDataInfoWithMeta& info,
                                  std::span<const uint8_t> chunk);

  const NodeLayout& layout() const { return layout_; }
  uint64_t size() const { return count_; }
  // Entry `i`, below `size()`.
  TreeEntry entry(uint64_t i) const;
  // `entry`, for the searches over a node's entries (`TreeNode`).
  TreeEntry operator[](uint64_t i) const { return entry(i); }
  // The first entry that `key` does not order after (compared as the node's kind compares); `size()` when it
  // orders after all of them.
  DBResult<uint64_t> lower_bound(const TreeEntry& key) const;
  // Every entry into `out` (its old content dropped, its room kept), and the layout that covers them.
  NodeLayout decode_all(std::vector<TreeEntry>& out) const;

 private:
  uint64_t read_be(const uint8_t* in, uint32_t width) const;
  // `decode_all`'s loop for a map kind of `kParts` key parts.
  template <uint32_t kParts>
  void decode_entries(std::vector<TreeEntry>& out) const;

  NodeLayout layout_;
  std::span<const uint8_t> chunk_;
  std::array<uint64_t, kMaxKeyParts> part_masks_{};
  uint64_t header_size_ = 0;
  uint64_t entry_size_ = 0;
  uint64_t count_ = 0;
  uint32_t parts_ = 0;
};

struct DecodedNode {
  NodeLayout layout;
  std::vector<TreeEntry> entries;
};
// Decodes one chunk. A chunk whose header, widths or entry count cannot be right fails with DBDataErr.
DBResult<DecodedNode> node_decode(const DBBtreeDataInfoWithMeta& info, std::span<const uint8_t> chunk);
// The number of entries of a chunk whose layout holds `capacity`: the map's `len` at height 1, else from the
// full flag or the trailer.
DBResult<uint64_t> node_entry_count(uint64_t capacity, uint64_t len, uint8_t height, std::span<const uint8_t> chunk);

// The shape of the map a meta record describes (one or more 8-byte parts, or the 16/64/64 thumbnail key).
MapShape map_shape_of(const DBBtreeDataInfoWithMeta& info);

// Change flags of an editor node: what happened to it since it was read or created.
enum NodeChange : uint8_t {
  kEntriesAdded = 0x01,
  kEntriesRemoved = 0x02,
  kEntryRewritten = 0x04,
  kNewNode = 0x08,
  kMoved = 0x10,
};

// All ones: a cursor before the node's first entry.
inline constexpr uint64_t kBeforeFirst = ~uint64_t{0};

// A decoded node in the editor: an item of the cursor path or a value of the node cache.
struct EditorNode {
  std::optional<NodeLayout> layout;
  std::optional<TreeEntry> upper_bound;  // the first key of the subtree after this node
  std::vector<TreeEntry> entries;
  uint64_t node_id = 0;
  uint64_t position = 0;
  uint8_t is_leaf = 0;
  uint8_t change_flags = 0;

  // Refreshes the layout after edits; true when the node no longer fits its chunk.
  DBResult<bool> update_layout(const DBBtreeDataInfoWithMeta& info);
  // Makes sure the node has a layout under which all its entries fit.
  DBResult<void> layout_checked(const DBBtreeDataInfoWithMeta& info);
  // The upper bound the child under the position inherits.
  std::optional<TreeEntry> child_upper_bound() const;
};

}  // namespace kdb
