#include "kdb/db_collections/db_btree_map/btree_map/tree_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace kdb {
namespace {

DBBtreeDataInfoWithMeta info_of(uint32_t key_size, uint32_t value_size, uint32_t chunk, uint8_t height,
                                uint64_t len = 0) {
  DBBtreeDataInfoWithMeta info;
  info.chunk_size = chunk;
  info.compact = true;
  info.key_size = key_size;
  info.value_size = value_size;
  info.height = height;
  info.len = len;
  return info;
}

TreeEntry leaf(TreeKey key, uint64_t value = 0, std::optional<uint64_t> extra = std::nullopt) {
  return TreeEntry{key, TrunkOrLeaf::leaf_of(value), extra};
}
TreeEntry trunk(TreeKey key, uint64_t child, std::optional<uint64_t> extra = std::nullopt) {
  return TreeEntry{key, TrunkOrLeaf::trunk(child), extra};
}

std::vector<uint8_t> encode(const DBBtreeDataInfoWithMeta& info, bool is_leaf, const std::vector<TreeEntry>& e) {
  auto layout = NodeLayout::compute(e, info.compact, is_leaf, map_shape_of(info));
  EXPECT_TRUE(layout);
  return node_encode(info, *layout, e);
}

// The map kinds the system uses: key and value sizes, chunk size.
struct MapKind {
  uint32_t key_size, value_size, chunk;
};

std::vector<uint8_t> bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
  return std::vector<uint8_t>(v.begin() + from, v.begin() + from + n);
}

bool zero_between(const std::vector<uint8_t>& v, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (v[i] != 0) return false;
  return true;
}

TEST(NodeChunk, LeafOfASetGolden) {
  auto info = info_of(8, 0, 1024, 2);
  std::vector<TreeEntry> e{leaf({1000}), leaf({1005}), leaf({1300})};
  auto layout = *NodeLayout::compute(e, true, true, map_shape_of(info));
  EXPECT_EQ(layout.key_widths[0], 2u);
  EXPECT_EQ(layout.value_width.width, 0u);
  EXPECT_EQ(layout.header_size(), 11u);
  EXPECT_EQ(layout.entry_size(), 2u);
  EXPECT_EQ(layout.capacity(1024), 506u);
  auto chunk = node_encode(info, layout, e);
  ASSERT_EQ(chunk.size(), 1024u);
  EXPECT_EQ(slice(chunk, 0, 17), bytes({0x01, 0, 0, 0, 0, 0, 0, 0x03, 0xE8, 0x02, 0x00, 0, 0, 0, 5, 0x01, 0x2C}));
  EXPECT_TRUE(zero_between(chunk, 17, 1022));
  EXPECT_EQ(slice(chunk, 1022, 2), bytes({0x03, 0xF7}));
}

TEST(NodeChunk, TrunkNodeGolden) {
  auto info = info_of(8, 0, 1024, 2);
  std::vector<TreeEntry> e{trunk({1000}, 7), trunk({5000}, 9)};
  auto layout = *NodeLayout::compute(e, true, false, map_shape_of(info));
  EXPECT_EQ(layout.header_size(), 20u);
  EXPECT_EQ(layout.entry_size(), 3u);
  EXPECT_EQ(layout.capacity(1024), 334u);
  auto chunk = node_encode(info, layout, e);
  EXPECT_EQ(slice(chunk, 0, 26), bytes({0x00, 0, 0, 0,    0,    0,    0,    0x03, 0xE8, 0, 0,    0,    0,
                                        0,    0, 0, 0x07, 0x02, 0x01, 0x02, 0,    0,    0, 0x0F, 0xA0, 0x02}));
  EXPECT_TRUE(zero_between(chunk, 26, 1022));
  EXPECT_EQ(slice(chunk, 1022, 2), bytes({0x02, 0xCC}));
}

TEST(NodeChunk, FreeSlotTrailerAndFullFlag) {
  auto info = info_of(8, 0, 1024, 2);
  // Keys 0..n-1 step 1: width 2 once the range needs it, capacity 506 as above.
  auto make = [](uint64_t n, uint64_t step) {
    std::vector<TreeEntry> e;
    for (uint64_t i = 0; i < n; ++i) e.push_back(leaf({1000 + i * step}));
    return e;
  };
  auto full = encode(info, true, make(506, 2));
  EXPECT_EQ(full[0], 0x03);                                    // leaf and full
  EXPECT_EQ(slice(full, 1021, 3), bytes({0x03, 0xF2, 0x00}));  // the last entry (delta 1010), no trailer
  auto one_short = encode(info, true, make(505, 2));
  EXPECT_EQ(one_short[0], 0x01);
  EXPECT_EQ(one_short[1023], 0x01);
  auto two_hundred_free = encode(info, true, make(306, 2));
  EXPECT_EQ(slice(two_hundred_free, 1022, 2), bytes({0x01, 0xC8}));
  for (const auto& chunk : {full, one_short, two_hundred_free}) {
    auto back = node_decode(info, chunk);
    ASSERT_TRUE(back);
    EXPECT_EQ(node_encode(info, back->layout, back->entries), chunk);
  }
}

TEST(NodeChunk, ExtraValuesBitmap) {
  // Thumbnail-shaped map, u64 values: a bitmap byte in front of every group of 8 entries.
  auto info = info_of(18, 8, 4096, 2);
  std::vector<TreeEntry> e;
  for (uint64_t i = 0; i < 10; ++i)
    e.push_back(leaf({1, 100, i}, 50 + i, i % 3 == 0 ? std::optional<uint64_t>(7 + i) : std::nullopt));
  auto layout = *NodeLayout::compute(e, true, true, map_shape_of(info));
  ASSERT_TRUE(layout.has_extra);
  auto chunk = node_encode(info, layout, e);
  const size_t h = layout.header_size();
  const size_t s = layout.entry_size();
  EXPECT_EQ(chunk[h], 0b0100'1001);              // entries 0, 3, 6
  EXPECT_EQ(chunk[h + 8 * s + 1], 0b0000'0010);  // entry 9
  // Entry 8 starts right after the second bitmap byte: its last key part's delta (the other parts are equal
  // in every entry and take no bytes), an empty extra slot, and its value's delta.
  ASSERT_EQ(s, 3u);
  EXPECT_EQ(slice(chunk, h + 8 * s + 2, 3), bytes({8, 0, 8}));
  auto back = node_decode(info, chunk);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries, e);
  EXPECT_EQ(node_encode(info, back->layout, back->entries), chunk);
}

TEST(NodeLayoutSizes, CapacityWithBitmap) {
  // A trunk node of a u64 set whose entries carry extras: H = 20, and with 3-byte keys S = 3.
  NodeLayout l = NodeLayout::make(true, false, map_shape_of(info_of(8, 0, 256, 2)));
  l.has_extra = true;
  l.key_widths = {3, 0, 0};
  EXPECT_EQ(l.header_size(), 20u);
  EXPECT_EQ(l.entry_size(), 3u);
  EXPECT_EQ(l.capacity(256), 75u);
  l.has_extra = false;
  EXPECT_EQ(l.capacity(256), (256u - 19) / 3);
  // A leaf of a set with one entry: key width 0, entry size 1.
  auto single =
      *NodeLayout::compute(std::vector<TreeEntry>{leaf({42})}, true, true, map_shape_of(info_of(8, 0, 256, 2)));
  EXPECT_EQ(single.key_widths[0], 0u);
  EXPECT_EQ(single.entry_size(), 1u);
}

// The capacity is the largest count that fits, for every entry size a layout can have and chunk sizes from
// small to the largest.
TEST(NodeLayoutSizes, CapacityIsTheLargestCountThatFits) {
  NodeLayout l = NodeLayout::make(true, true, map_shape_of(info_of(18, 8, 256, 2)));
  for (uint32_t s = 1; s <= 34; ++s) {
    uint32_t left = s;
    for (uint32_t p = 0; p < 3; ++p) {
      l.key_widths[p] = std::min(left, l.part_sizes[p]);
      left -= l.key_widths[p];
    }
    l.extra_width = std::min(left, 8u);
    l.value_width.width = left - l.extra_width;
    for (bool extras : {false, true}) {
      l.has_extra = extras;
      ASSERT_EQ(l.entry_size(), s);
      for (uint32_t chunk : {64u, 255u, 256u, 4096u, 65537u, 1u << 20, 0xFFFFFFFFu}) {
        const uint64_t room = chunk - l.header_size();
        const uint64_t n = l.capacity(chunk);
        // With extras every entry takes its bytes and an eighth of a bitmap byte.
        auto fits = [&](uint64_t k) { return extras ? k * (8 * s + 1) <= room * 8 : k * s <= room; };
        EXPECT_TRUE(fits(n)) << s << " " << extras << " " << chunk;
        EXPECT_FALSE(fits(n + 1)) << s << " " << extras << " " << chunk;
      }
    }
  }
}

TEST(NodeLayoutSizes, EmptyCompactNode) {
  auto info = info_of(18, 8, 256, 2);
  auto layout = *NodeLayout::compute({}, true, false, map_shape_of(info));
  EXPECT_EQ(layout.key_widths, (std::array<uint32_t, 3>{1, 1, 1}));
  EXPECT_EQ(layout.value_width.width, 1u);
  auto chunk = node_encode(info, layout, {});
  EXPECT_EQ(slice(chunk, 1, 18), std::vector<uint8_t>(18, 0xFF));
}

TEST(NodeChunk, SingleNodeMapTakesCountFromLen) {
  auto info = info_of(8, 0, 1024, 1, 3);
  auto chunk = encode(info, true, {leaf({1000}), leaf({1005}), leaf({1300})});
  EXPECT_TRUE(zero_between(chunk, 17, 1024));
  auto back = node_decode(info, chunk);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->entries.size(), 3u);
  info.len = 2;
  EXPECT_EQ(node_decode(info, chunk)->entries.size(), 2u);
}

// Every map kind the system uses, compact or not, trunk and leaf, with and without extras, in a
// value-ordered map. The nodes are also read through one format made for the map beforehand, as an editor
// reads every node of its map: whether it starts from the trunk or the leaf layout is the chunk's own.
TEST(NodeChunk, DecodeThenEncodeIsIdentityForEveryMapKind) {
  for (auto [k, compact] : {std::pair{MapKind{8, 0, 1024}, true}, std::pair{MapKind{8, 8, 4096}, true},
                            std::pair{MapKind{16, 0, 256}, true}, std::pair{MapKind{18, 8, 4096}, true},
                            std::pair{MapKind{8, 8, 1024}, false}, std::pair{MapKind{18, 0, 4096}, false}}) {
    auto info = info_of(k.key_size, k.value_size, k.chunk, 3);
    info.compact = compact;
    auto shape = map_shape_of(info);
    const NodeFormat format(info);
    for (bool is_leaf : {true, false}) {
      for (bool extras : {false, true}) {
        std::vector<TreeEntry> e;
        for (uint64_t i = 0; i < 12; ++i) {
          TreeKey key{};
          for (uint32_t p = 0; p < shape.parts; ++p) key[p] = (0x1234 + i * 977 * (p + 1)) & shape.part_mask(p);
          std::optional<uint64_t> extra;
          if (extras && i % 2 == 0) extra = k.value_size == 8 ? 1000 + i * 3 : 0;
          e.push_back(is_leaf ? leaf(key, k.value_size == 8 ? 5000 - i : 0, extra) : trunk(key, 40 + i, extra));
        }
        std::sort(e.begin(), e.end(), [](auto& a, auto& b) { return a.key < b.key; });
        auto chunk = encode(info, is_leaf, e);
        auto back = node_decode(info, chunk);
        ASSERT_TRUE(back) << k.key_size << " " << back.error().message();
        EXPECT_EQ(back->entries, e) << k.key_size << " leaf " << is_leaf << " extras " << extras;
        EXPECT_EQ(node_encode(info, back->layout, back->entries), chunk) << k.key_size;
        EXPECT_EQ(back->layout.leaf, is_leaf);
        auto view = NodeView::parse(format, info, chunk);
        ASSERT_TRUE(view);
        std::vector<TreeEntry> read;
        EXPECT_EQ(view->decode_all(read), back->layout) << k.key_size << " leaf " << is_leaf;
        EXPECT_EQ(read, e) << k.key_size << " leaf " << is_leaf << " extras " << extras;
      }
    }
  }
}

// Numbers are written a word at a time: for every fill of a chunk, from one entry to full, the entries, the
// free-slot trailer and the zeros between them must read back, whatever the widths of keys, values and
// extras (1 to 8 bytes each, so that fields end at every distance from the trailer).
TEST(NodeChunk, EveryFillFromOneEntryToFullReadsBack) {
  for (MapKind kind : {MapKind{8, 8, 256}, MapKind{16, 8, 256}, MapKind{18, 8, 256}}) {
    auto info = info_of(kind.key_size, kind.value_size, kind.chunk, 2);
    auto shape = map_shape_of(info);
    for (uint32_t key_width = 1; key_width <= 8; ++key_width) {
      for (uint32_t value_width = 1; value_width <= 8; ++value_width) {
        for (bool extras : {false, true}) {
          // Steps that need about the given number of bytes once a few entries span them.
          const uint64_t key_step = uint64_t{3} << (8 * (key_width - 1) - (key_width > 1 ? 4 : 0));
          const uint64_t value_step = uint64_t{5} << (8 * (value_width - 1) - (value_width > 1 ? 4 : 0));
          std::vector<TreeEntry> all;
          for (uint64_t i = 0; i < 250; ++i) {
            TreeKey key{};
            key[shape.parts - 1] = i * key_step;
            std::optional<uint64_t> extra;
            if (extras && i % 3 != 1) extra = i * value_step + 11;
            all.push_back(leaf(key, i * value_step, extra));
          }
          auto [full_layout, full] = *NodeLayout::make(true, true, shape).fit_prefix(0, all, kind.chunk);
          ASSERT_GE(full, 2u);
          for (uint64_t n = 1; n <= full; ++n) {
            std::vector<TreeEntry> e(all.begin(), all.begin() + static_cast<ptrdiff_t>(n));
            auto layout = *NodeLayout::compute(e, true, true, shape);
            auto chunk = node_encode(info, layout, e);
            auto back = node_decode(info, chunk);
            const auto where = ::testing::Message() << kind.key_size << " widths " << key_width << "/" << value_width
                                                    << " extras " << extras << " n " << n;
            ASSERT_TRUE(back) << where << ": " << back.error().message();
            ASSERT_EQ(back->entries, e) << where;
            const size_t used = layout.header_size() + n * layout.entry_size() + (layout.has_extra ? (n + 7) / 8 : 0);
            const size_t free_end = n == layout.capacity(kind.chunk) ? chunk.size() : chunk.size() - 2;
            ASSERT_TRUE(zero_between(chunk, used, free_end)) << where;
          }
        }
      }
    }
  }
}

TEST(NodeChunk, CorruptChunksAreDataErrors) {
  auto info = info_of(8, 8, 256, 2);
  auto good = encode(info, true, {leaf({1000}, 5), leaf({1300}, 9)});
  ASSERT_TRUE(node_decode(info, good));
  // Header: flags, base key 8, base value 8, key width at 17, value width at 18.
  struct Case {
    const char* what;
    size_t at;
    uint8_t byte;
  };
  for (Case c : {Case{"key width beyond the part", 17, 9}, Case{"value width beyond the value", 18, 9},
                 Case{"unknown flag", 0, 0x81}, Case{"free slots beyond capacity", 255, 0x7F}}) {
    auto bad = good;
    bad[c.at] = c.byte;
    if (c.at == 255) bad[254] = 0xFF;  // a two-byte trailer far above the capacity
    auto r = node_decode(info, bad);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), DBErrorKind::DBDataErr) << c.what;
  }
  auto short_chunk = good;
  short_chunk.pop_back();
  EXPECT_EQ(node_decode(info, short_chunk).error().kind(), DBErrorKind::DBDataErr);
  auto root = info;
  root.height = 1;
  root.len = 1000;  // more than a 256-byte chunk holds
  EXPECT_EQ(node_decode(root, good).error().kind(), DBErrorKind::DBDataErr);
  auto endless = good;
  std::fill(endless.end() - 11, endless.end(), 0x80);  // a trailer of more than 10 bytes
  EXPECT_EQ(node_decode(info, endless).error().kind(), DBErrorKind::CompactIntErr);
}

// A node read in place must answer as its decoded entries do: every entry, and the first entry not below
// each probe (below, at, between and above the keys, with and without a value bound), for nodes from empty
// to full (whose last entries end within a word of the chunk's end).
TEST(NodeView, EntriesAndLowerBoundAgreeWithTheDecode) {
  for (MapKind k : {MapKind{8, 8, 256}, MapKind{8, 0, 256}, MapKind{16, 0, 256}, MapKind{18, 8, 4096}}) {
    auto info = info_of(k.key_size, k.value_size, k.chunk, 2);
    auto shape = map_shape_of(info);
    std::vector<TreeEntry> all;
    for (uint64_t i = 0; i < 2000; ++i) {
      TreeKey key{};
      key[shape.parts - 1] = 100 + 10 * i;  // the last part orders entries of equal leading parts
      if (shape.parts > 1) key[0] = 7;
      all.push_back(leaf(key, k.value_size == 8 ? 0x1000 + 3 * i : 0));
    }
    auto [full_layout, full] = *NodeLayout::make(true, true, shape).fit_prefix(0, all, k.chunk);
    for (uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{5}, full}) {
      std::vector<TreeEntry> e(all.begin(), all.begin() + static_cast<ptrdiff_t>(n));
      auto chunk = encode(info, true, e);
      auto view = NodeView::parse(info, chunk);
      ASSERT_TRUE(view) << view.error().message();
      ASSERT_EQ(view->size(), n);
      for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(view->entry(i), e[i]) << k.key_size << " entry " << i << " of " << n;
      std::vector<TreeEntry> probes{TreeEntry::search_key({}),
                                    TreeEntry::search_key({~uint64_t{0}, ~uint64_t{0}, ~uint64_t{0}})};
      for (const TreeEntry& x : e) {
        for (int64_t d : {-1, 0, 1}) {
          TreeEntry p = x.as_search_key();
          p.key[shape.parts - 1] += static_cast<uint64_t>(d);
          probes.push_back(p);
        }
        if (k.value_size == 8) {
          probes.push_back(TreeEntry::search_key(x.key, x.value.payload()));
          probes.push_back(TreeEntry::search_key(x.key, x.value.payload() + 1));
        }
      }
      for (const TreeEntry& p : probes) {
        auto want = std::partition_point(e.begin(), e.end(),
                                         [&](const TreeEntry& x) { return *TreeEntry::cmp_key(p, x, true) > 0; });
        auto got = view->lower_bound(p);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, static_cast<uint64_t>(want - e.begin()))
            << k.key_size << " n " << n << " probe " << p.key[shape.parts - 1];
      }
    }
  }
}

TEST(NodeLayoutFit, FitPrefixStopsAtTheChunk) {
  auto info = info_of(8, 0, 256, 2);
  auto shape = map_shape_of(info);
  auto base = NodeLayout::make(true, true, shape);
  std::vector<TreeEntry> candidates;
  for (uint64_t i = 0; i < 400; ++i) candidates.push_back(leaf({i}));
  auto [layout, n] = *base.fit_prefix(0, candidates, 256);
  // Keys below 256 take one byte each after an 11-byte header; from 256 on every entry takes two.
  EXPECT_EQ(n, 245u);
  EXPECT_LE(layout.header_size() + n * layout.entry_size(), 256u);
  auto [after, m] = *base.fit_prefix(200, candidates, 256);
  EXPECT_EQ(m, 45u);
}

TEST(EditorNodeLayout, CheckedAndUpdated) {
  auto info = info_of(8, 0, 256, 2);
  EditorNode node;
  node.is_leaf = 1;
  for (uint64_t i = 0; i < 300; ++i) node.entries.push_back(leaf({i * 1000}));
  auto checked = node.layout_checked(info);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text(), "btree map chunk size exceed");
  EXPECT_FALSE(node.layout);
  EXPECT_TRUE(*node.update_layout(info));
  node.entries.resize(10);
  EXPECT_FALSE(*node.update_layout(info));
  EXPECT_TRUE(node.layout_checked(info));
  node.entries.push_back(trunk({1}, 1));
  node.layout.reset();
  EXPECT_EQ(node.update_layout(info).error().text(), "call on wrong branch of TrunkOrLeaf");
}

TEST(NodeBudget, Figures) {
  struct Case {
    uint32_t k, v, c;
    uint64_t budget;
  };
  for (Case c : {Case{8, 8, 4096, 106}, Case{8, 0, 1024, 640}, Case{18, 8, 4096, 80}, Case{16, 0, 256, 1706}}) {
    EXPECT_EQ(btree_node_budget(info_of(c.k, c.v, c.c, 0)), c.budget) << c.k << "/" << c.v << "/" << c.c;
  }
}

}  // namespace
}  // namespace kdb
