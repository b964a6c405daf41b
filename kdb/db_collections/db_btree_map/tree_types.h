#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>

#include "kdb/db_storage/db_error.h"
#include "klib/utils/id_v1.h"

namespace kdb {

// The most key parts any map kind has (the thumbnail id: a 16-bit part and two 64-bit parts).
inline constexpr size_t kMaxKeyParts = 3;

// A decoded key: its unsigned parts in comparison order. Parts a key type does not have stay 0, so keys
// of one map kind order as their arrays do.
using TreeKey = std::array<uint64_t, kMaxKeyParts>;

// The key parts and value of one map kind: what the node coding needs to know of the key and value types.
struct MapShape {
  uint32_t parts = 1;                               // number of key parts
  std::array<uint32_t, kMaxKeyParts> part_sizes{};  // full byte size of each part: 2 or 8
  uint32_t value_size = 0;                          // 0 for a set, 8 for a u64 value

  uint32_t key_size() const {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < parts; ++i) sum += part_sizes[i];
    return sum;
  }
  // The mask that wraps a part's arithmetic at its size.
  uint64_t part_mask(size_t part) const {
    return part_sizes[part] >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * part_sizes[part])) - 1;
  }
};

// How a key type splits into parts. Specialised for every key type a map is made with.
template <class K>
struct BTreeKeyTraits;

template <>
struct BTreeKeyTraits<uint64_t> {
  static constexpr uint32_t kParts = 1;
  static constexpr std::array<uint32_t, kMaxKeyParts> kPartSizes{8, 0, 0};
  static TreeKey to_parts(uint64_t k) { return {k, 0, 0}; }
  static uint64_t from_parts(const TreeKey& p) { return p[0]; }
};

// Identifiers order as their 16 stored bytes do: each half is the big-endian reading of its eight bytes.
template <>
struct BTreeKeyTraits<klib::IdV1> {
  static constexpr uint32_t kParts = 2;
  static constexpr std::array<uint32_t, kMaxKeyParts> kPartSizes{8, 8, 0};
  static TreeKey to_parts(const klib::IdV1& id);
  static klib::IdV1 from_parts(const TreeKey& p);
};

template <class K>
constexpr uint32_t btree_key_size() {
  uint32_t sum = 0;
  for (uint32_t size : BTreeKeyTraits<K>::kPartSizes) sum += size;
  return sum;
}

// The value of an entry: a child node id in a trunk node, the stored value in a leaf node (0 for a set).
// Search keys carry `None`.
class TrunkOrLeaf {
 public:
  enum class Tag : uint8_t { Trunk = 0, Leaf = 1, None = 2 };

  static TrunkOrLeaf trunk(uint64_t child) { return {Tag::Trunk, child}; }
  static TrunkOrLeaf leaf_of(uint64_t value) { return {Tag::Leaf, value}; }
  static TrunkOrLeaf none() { return {Tag::None, 0}; }

  Tag tag() const { return tag_; }
  bool is_trunk() const { return tag_ == Tag::Trunk; }
  bool is_leaf() const { return tag_ == Tag::Leaf; }
  // The raw payload, whatever the kind.
  uint64_t payload() const { return payload_; }

  // The stored value of a leaf entry.
  DBResult<uint64_t> leaf() const;
  DBResult<uint64_t> to_val() const;
  // The child id of a trunk entry.
  DBResult<uint64_t> to_idx() const;

  bool operator==(const TrunkOrLeaf&) const = default;

 private:
  TrunkOrLeaf(Tag tag, uint64_t payload) : tag_(tag), payload_(payload) {}

  Tag tag_ = Tag::None;
  uint64_t payload_ = 0;
};

// One node entry, or a search key (an entry whose value is `None`). `extra` is the value bound: in a trunk
// entry of a value-ordered map the first value of the child's subtree. In a set it carries presence only
// and its number is always 0.
struct TreeEntry {
  TreeKey key{};
  TrunkOrLeaf value = TrunkOrLeaf::none();
  std::optional<uint64_t> extra;

  static TreeEntry search_key(const TreeKey& key, std::optional<uint64_t> extra = std::nullopt) {
    return TreeEntry{key, TrunkOrLeaf::none(), extra};
  }
  // The entry as a search key: its key and extra, no value.
  TreeEntry as_search_key() const { return search_key(key, extra); }

  // How the search key `search` orders against `entry`. `leaf` says the entry lies in a leaf node, where a
  // value bound is compared with the stored value; above, with the entry's extra. Inline: every search step
  // of every seek makes one, and most differ in the key.
  static DBResult<std::strong_ordering> cmp_key(const TreeEntry& search, const TreeEntry& entry, bool leaf);

  bool operator==(const TreeEntry&) const = default;
};

// Searches over the sorted entries of one node. `Entries` gives them by index (`size()`, `operator[]`): the
// decoded entries, or a chunk read where it lies (`NodeView`).
struct TreeNode {
  struct Found {
    size_t index;
    bool found;
  };
  // An equal entry, or the floor: the last entry below the key. The key must lie within the entries.
  template <class Entries = std::span<const TreeEntry>>
  static DBResult<Found> search(const Entries& entries, const TreeEntry& key, bool leaf);
  // `search`, then, on a hit with `first` set, the first of the equal entries.
  template <class Entries = std::span<const TreeEntry>>
  static DBResult<size_t> search_first(const Entries& entries, const TreeEntry& key, bool leaf, bool first);
  // Whether `pos` already is the place of the key: its entry is equal, or below with the next one above.
  template <class Entries = std::span<const TreeEntry>>
  static DBResult<bool> check_insert_pos(const Entries& entries, const TreeEntry& key, uint64_t pos, bool leaf);
};

// The fixed texts of a tree whose shape is broken.
inline constexpr const char* kWrongBranchText = "call on wrong branch of TrunkOrLeaf";
inline constexpr const char* kToValOnTrunkText = "unexpect to_val call on trunk val";
inline constexpr const char* kToIdxOnLeafText = "unexpect to_idx call on leaf val";
inline constexpr const char* kSearchOutsideText = "btree node search key outside the node's entries";

DBError tree_data_error(const char* text);

// Keys order part by part, each as an unsigned number. Most keys differ in their first part.
inline std::strong_ordering cmp_tree_keys(const TreeKey& a, const TreeKey& b) {
  static_assert(kMaxKeyParts == 3);
  if (a[0] != b[0]) return a[0] <=> b[0];
  if (a[1] != b[1]) return a[1] <=> b[1];
  return a[2] <=> b[2];
}

// `cmp_key` of two entries with equal keys: by the search key's value bound.
DBResult<std::strong_ordering> cmp_value_bound(const TreeEntry& search, const TreeEntry& entry, bool leaf);

// Inlined even into large callers (the seek's steps), where the compiler would otherwise call it.
[[gnu::always_inline]] inline DBResult<std::strong_ordering> TreeEntry::cmp_key(const TreeEntry& search,
                                                                                const TreeEntry& entry, bool leaf) {
  if (auto c = cmp_tree_keys(search.key, entry.key); c != 0) return c;
  if (!search.extra) return std::strong_ordering::equal;
  return cmp_value_bound(search, entry, leaf);
}

template <class Entries>
DBResult<TreeNode::Found> TreeNode::search(const Entries& entries, const TreeEntry& key, bool leaf) {
  size_t lo = 0;
  size_t hi = entries.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    auto c = TreeEntry::cmp_key(key, entries[mid], leaf);
    if (!c) return std::unexpected(c.error());
    if (*c == 0) return Found{mid, true};
    if (*c < 0) {
      hi = mid;
      continue;
    }
    if (mid + 1 == entries.size()) break;
    lo = mid + 1;
    auto next = TreeEntry::cmp_key(key, entries[mid + 1], leaf);
    if (!next) return std::unexpected(next.error());
    if (*next < 0) return Found{mid, false};
  }
  return std::unexpected(tree_data_error(kSearchOutsideText));
}

template <class Entries>
DBResult<size_t> TreeNode::search_first(const Entries& entries, const TreeEntry& key, bool leaf, bool first) {
  auto hit = search(entries, key, leaf);
  if (!hit) return std::unexpected(hit.error());
  if (!hit->found || !first || hit->index == 0) return hit->index;
  auto equal_at = [&](size_t i) -> DBResult<bool> {
    auto c = TreeEntry::cmp_key(key, entries[i], leaf);
    if (!c) return std::unexpected(c.error());
    return *c == 0;
  };
  auto before = equal_at(hit->index - 1);
  if (!before) return std::unexpected(before.error());
  if (!*before) return hit->index;
  // Equal entries are contiguous: narrow [below, equal] until `below` is the last entry that is not equal.
  size_t equal = hit->index - 1;
  size_t below = 0;
  auto at_zero = equal_at(0);
  if (!at_zero) return std::unexpected(at_zero.error());
  if (*at_zero) return size_t{0};
  while (equal - below > 1) {
    size_t mid = below + (equal - below) / 2;
    auto eq = equal_at(mid);
    if (!eq) return std::unexpected(eq.error());
    (*eq ? equal : below) = mid;
  }
  return equal;
}

template <class Entries>
DBResult<bool> TreeNode::check_insert_pos(const Entries& entries, const TreeEntry& key, uint64_t pos, bool leaf) {
  if (pos >= entries.size()) return false;
  auto c = TreeEntry::cmp_key(key, entries[pos], leaf);
  if (!c) return std::unexpected(c.error());
  if (*c < 0) return false;
  if (*c == 0 || pos + 1 == entries.size()) return true;
  auto next = TreeEntry::cmp_key(key, entries[pos + 1], leaf);
  if (!next) return std::unexpected(next.error());
  return *next < 0;
}

}  // namespace kdb
