/*
 * Checks a stored B-tree by reading its box directly and walking the nodes depth first from the
 * root. `check` validates the list head and meta record, loads the elements into one buffer and
 * hands it to a `Walk`, which decodes nodes recursively and passes each subtree's first entry up
 * for comparison with the separator above it. The walk stops at the first problem. If it finds
 * none, `check` uses what the walk gathered to look for unreached elements and a wrong entry
 * count.
 */
#include "kdb/db_collections/db_btree_map/testing/btree_box_checker.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "kdb/db_collections/db_btree_map/btree_map/tree_data.h"
#include "kdb/db_collections/types/box_access.h"
#include "kdb/db_structure/const_size_record.h"

namespace kdb::testing {

namespace {

// Little-endian load of `n` bytes, from the last byte down: {0, 1, 0, 0} gives 256.
uint64_t le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct First {
  TreeKey key;
  uint64_t value;  // the leaf value of the subtree's first entry
};

struct Walk {
  const DBBtreeDataInfoWithMeta& info;
  const std::vector<uint8_t>& data;  // the elements, zero-padded
  uint64_t count;
  std::vector<bool> seen;
  uint64_t leaf_entries = 0;
  // Carried from leaf to leaf, so order is also checked across node boundaries.
  std::optional<std::pair<TreeKey, uint64_t>> last;
  std::string error;

  std::optional<First> node(uint64_t id, uint32_t level) {
    // Must come before `seen[id]` and the chunk pointer, which both index by the stored id.
    if (id >= count) return fail(fmt::format("node id {} beyond the {} elements", id, count));
    // Also ends the recursion when a damaged tree links back to an ancestor.
    if (seen[id]) return fail(fmt::format("node id {} used twice", id));
    seen[id] = true;
    std::span<const uint8_t> chunk(data.data() + id * info.chunk_size, info.chunk_size);
    auto decoded = node_decode(info, chunk);
    if (!decoded) return fail(fmt::format("node {}: {}", id, decoded.error().message()));
    if (decoded->entries.empty()) return fail(fmt::format("node {} without entries", id));
    auto again = node_encode(info, decoded->layout, decoded->entries);
    auto diff = std::mismatch(again.begin(), again.end(), chunk.begin());
    if (diff.first != again.end()) {
      return fail(fmt::format("node {} of {} entries does not encode back to its chunk: byte {} is {} for {}", id,
                              decoded->entries.size(), diff.first - again.begin(), *diff.second, *diff.first));
    }
    // Levels count down from the root at 0: with height 3 the leaves are at level 2.
    const bool leaf = level + 1 == info.height;
    if (decoded->layout.leaf != leaf) return fail(fmt::format("node {} of the wrong kind for level {}", id, level));
    if (leaf) {
      for (const auto& e : decoded->entries) {
        if (!e.value.is_leaf()) return fail(fmt::format("node {}: trunk entry in a leaf", id));
        std::pair<TreeKey, uint64_t> here{e.key, e.value.payload()};
        // Equal keys pass unless the map is value-ordered; then (5, 9) followed by (5, 3) fails,
        // while an exact repeat still passes.
        if (last && (here.first < last->first || (here.first == last->first && info.value_ordered && here < *last))) {
          return fail(fmt::format("node {}: entries out of order", id));
        }
        last = here;
      }
      leaf_entries += decoded->entries.size();
      return First{decoded->entries[0].key, decoded->entries[0].value.payload()};
    }
    std::optional<First> first;
    for (const auto& e : decoded->entries) {
      if (!e.value.is_trunk()) return fail(fmt::format("node {}: leaf entry in a trunk", id));
      auto child = node(e.value.payload(), level + 1);
      if (!child) return std::nullopt;
      // The child returns the first entry of its whole subtree, so a separator is compared with a
      // leaf key at any height.
      if (child->key != e.key)
        return fail(fmt::format("node {}: separator {} is not its child's first key {}", id, e.key[0], child->key[0]));
      if (e.extra && info.value_size != 0 && *e.extra != child->value) {
        return fail(
            fmt::format("node {}: separator value {} is not its child's first value {}", id, *e.extra, child->value));
      }
      if (!first) first = child;
    }
    return first;
  }

  // Keeps the first message; the null result makes each caller up the tree return at once.
  std::nullopt_t fail(std::string what) {
    if (error.empty()) error = std::move(what);
    return std::nullopt;
  }
};

template <class Ctx>
klib::Future<std::string> check(Ctx& ctx, const DBBox& box) {
  const uint64_t len = co_await box_len(ctx, box);
  // 20 bytes of list info and the 32-byte meta record.
  if (len < 52) co_return fmt::format("box of {} bytes holds no list head", len);
  std::vector<uint8_t> head(52);
  if (auto r = co_await box_read(ctx, box, 0, head); !r) co_return "head unreadable";
  const uint32_t elem = static_cast<uint32_t>(le(head.data(), 4));
  const uint64_t count = le(head.data() + 4, 8);
  const uint64_t data_start = le(head.data() + 16, 4);
  auto info = collection_info32_deserialize(std::span<const uint8_t, 32>(head.data() + 20, 32));
  if (!info) co_return "meta record unreadable";
  if (elem != info->chunk_size || data_start != 52) co_return "list head does not match the map";
  const uint64_t want_len = data_start + count * elem;
  // Three elements of 256 bytes need exactly 52 + 768 = 820 bytes, but a lone element may be
  // stored short.
  if (count == 1 ? len > want_len : len != want_len) {
    co_return fmt::format("box of {} bytes for {} elements", len, count);
  }
  // The zero fill supplies the tail of a short lone element, so the walk can take full chunks.
  std::vector<uint8_t> data(count * elem, 0);
  std::span<uint8_t> stored(data.data(), std::min<uint64_t>(data.size(), len - data_start));
  if (auto r = co_await box_read(ctx, box, data_start, stored); !r) co_return "elements unreadable";
  if (info->height == 0) {
    if (count != 0 || info->len != 0 || info->root != 0) co_return "an empty map keeps nodes";
    co_return "";
  }
  Walk w{*info, data, count, std::vector<bool>(count, false)};
  w.node(info->root, 0);
  if (!w.error.empty()) co_return w.error;
  // A node dropped from the tree but left in the list shows up here.
  for (uint64_t i = 0; i < count; ++i) {
    if (!w.seen[i]) co_return fmt::format("element {} is no node of the tree", i);
  }
  if (w.leaf_entries != info->len) co_return fmt::format("len {} but {} leaf entries", info->len, w.leaf_entries);
  co_return "";
}

}  // namespace

klib::Future<std::string> check_btree_box(DBContextWriteLocked& ctx, const DBBox& box) { return check(ctx, box); }
klib::Future<std::string> check_btree_box(DBContext& ctx, const DBBox& box) { return check(ctx, box); }

}  // namespace kdb::testing
