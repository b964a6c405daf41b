#include "kdb/db_collections/db_btree_map/btree_map/btree_map_editor.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kdb/db_collections/db_btree_map/db_const_size_btree_map.h"
#include "kdb/db_context/db_context.h"
#include "kdb/testing/test_db.h"
#include "klib/testing/manual_waker.h"

namespace kdb::btree_map_editor_test {
namespace {

using testing::run;

TreeEntry leaf(uint64_t key, uint64_t value) {
  return TreeEntry{{key, 0, 0}, TrunkOrLeaf::leaf_of(value), std::nullopt};
}
TreeEntry trunk(uint64_t key, uint64_t child) {
  return TreeEntry{{key, 0, 0}, TrunkOrLeaf::trunk(child), std::nullopt};
}
TreeEntry probe(uint64_t key) { return TreeEntry::search_key({key, 0, 0}); }

struct NodeSpec {
  bool is_leaf;
  std::vector<TreeEntry> entries;
};

// A leaf holding `keys`, each with ten times the key as its value.
NodeSpec leaves(std::initializer_list<uint64_t> keys) {
  NodeSpec n{true, {}};
  for (uint64_t k : keys) n.entries.push_back(leaf(k, k * 10));
  return n;
}

// A u64 -> u64 map whose nodes are written as encoded chunks: node i is `nodes[i]`, root 0.
class EditorTest : public testing::TestDB {
 protected:
  using Map = DBConstSizeBTreeMap<uint64_t, uint64_t>;

  void build(const std::vector<NodeSpec>& nodes, uint8_t height, uint64_t len, bool value_ordered = false,
             uint32_t chunk_size = 256) {
    auto sc = run(DBStorageContext::lock(*db));
    auto box = run(sc.create_box_direct(0));
    ASSERT_TRUE(box) << box.error().message();
    auto created = run(Map::create(sc, DBBox(*box), chunk_size, true));
    ASSERT_TRUE(created) << created.error().message();
    map.emplace(std::move(*created));
    auto locked = run(map->inner->data.lock(sc)).value();
    DBBtreeDataInfoWithMeta& info = locked.meta();
    info.height = height;
    info.len = len;
    info.value_ordered = value_ordered;
    std::vector<std::vector<uint8_t>> chunks;
    for (const auto& n : nodes) {
      auto layout = NodeLayout::compute(n.entries, true, n.is_leaf, map_shape_of(info));
      ASSERT_TRUE(layout);
      chunks.push_back(node_encode(info, *layout, n.entries));
    }
    ASSERT_TRUE(run(locked.append(sc, std::span<const std::vector<uint8_t>>(chunks))));
    locked.marks |= kFixedBytesMetaChanged;
    ASSERT_TRUE(run(locked.save_info(sc)));
  }

  // Root 0 {10 -> 1, 90 -> 2}; trunks 1 {10 -> 3, 40 -> 4, 60 -> 5} and 2 {90 -> 6, 110 -> 7};
  // leaves 3 {10, 20, 30}, 4 {40, 50}, 5 {60, 70, 80}, 6 {90, 100}, 7 {110, 120}; each value is 10 x key.
  void build_three_levels(bool value_ordered = false) {
    build({NodeSpec{false, {trunk(10, 1), trunk(90, 2)}}, NodeSpec{false, {trunk(10, 3), trunk(40, 4), trunk(60, 5)}},
           NodeSpec{false, {trunk(90, 6), trunk(110, 7)}}, leaves({10, 20, 30}), leaves({40, 50}), leaves({60, 70, 80}),
           leaves({90, 100}), leaves({110, 120})},
          3, 12, value_ordered);
  }

  // The editor, made through `ctx` when there is none yet: through a read context of its own when none is
  // given, which takes the storage lock only to make it.
  template <class Ctx>
  BTreeMapEditor& editor(Ctx& ctx) {
    if (!ed) ed.emplace(run(map->editor(ctx)).value());
    return *ed;
  }
  BTreeMapEditor& editor() {
    DBContext ctx(*db);
    return editor(ctx);
  }

  std::vector<uint64_t> path_ids() {
    std::vector<uint64_t> ids;
    for (const auto& n : ed->path()) ids.push_back(n.node_id);
    return ids;
  }
  TreeEntry cursor() const {
    auto at = ed->cursor_entry();
    EXPECT_TRUE(at) << "no entry under the cursor";
    return at.value_or(TreeEntry{});
  }
  // A lookup that must be answered without awaiting; a failed one gives 12345.
  std::optional<uint64_t> got_now(BTreeCtx ctx, uint64_t k) {
    auto r = ed->get_now(ctx, {k, 0, 0});
    EXPECT_TRUE(r && *r) << k;
    return r && *r ? **r : std::optional<uint64_t>(12345);
  }

  std::optional<Map::Raw> map;
  std::optional<BTreeMapEditor> ed;
};

TEST_F(EditorTest, FreshEditorState) {
  build_three_levels();
  auto& e = editor();
  EXPECT_EQ(e.next_id(), 8u);
  EXPECT_EQ(e.stored_node_count(), 8u);
  EXPECT_EQ(e.info().height, 3);
  EXPECT_EQ(e.node_budget(), 436906u / 256);
  EXPECT_TRUE(e.path().empty());
  EXPECT_TRUE(e.node_cache().empty());
}

TEST_F(EditorTest, OneEditorAtATime) {
  build_three_levels();
  auto& first = editor();
  klib::testing::ManualWaker w;
  DBContext ctx(*db);
  auto second = map->editor(ctx);
  EXPECT_TRUE(w.poll(second).is_pending());
  (void)first;
  ed.reset();
  EXPECT_EQ(w.wakes(), 1u);
  auto p = w.poll(second);
  ASSERT_TRUE(p.is_ready());
  EXPECT_EQ(p.take().value().next_id(), 8u);
}

// The nodes held outside the path reach the budget (106 for this map kind and chunk size) while a walk
// leaves one leaf after another in the cache.
TEST_F(EditorTest, BudgetCountsCachedNodes) {
  constexpr uint64_t kLeaves = 107;
  std::vector<NodeSpec> nodes{NodeSpec{false, {}}};
  for (uint64_t i = 0; i < kLeaves; ++i) {
    nodes[0].entries.push_back(trunk(i, i + 1));
    nodes.push_back(NodeSpec{true, {leaf(i, i)}});
  }
  build(nodes, 2, kLeaves, false, 4096);
  DBContext ctx(*db);
  auto& e = editor();
  ASSERT_EQ(e.node_budget(), 106u);
  ASSERT_TRUE(*run(e.seek_first(ctx)));
  for (uint64_t walked = 1; walked < kLeaves; ++walked) {
    ASSERT_TRUE(*run(e.next(ctx)));
    EXPECT_EQ(e.node_cache().size(), walked);
    EXPECT_EQ(e.over_budget(), walked >= 106) << walked;
  }
}

TEST_F(EditorTest, LoadNodeRecordAndErrors) {
  build_three_levels();
  DBContext ctx(*db);
  auto& e = editor();
  auto n = run(e.load_node(ctx, 5));
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(n->node_id, 5u);
  EXPECT_EQ(n->position, 0u);
  EXPECT_EQ(n->is_leaf, 1);
  EXPECT_EQ(n->change_flags, 0);
  EXPECT_FALSE(n->upper_bound);
  EXPECT_TRUE(n->layout);
  EXPECT_EQ(n->entries, (std::vector<TreeEntry>{leaf(60, 600), leaf(70, 700), leaf(80, 800)}));

  auto beyond = run(e.load_node(ctx, 8));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().text(), "fixed bytes list read out of range");
  EXPECT_TRUE(e.path().empty());
  EXPECT_TRUE(e.node_cache().empty());
}

// A node read takes the context's lock only when the context does not hold it, and leaves the lock as it
// found it whether the read succeeds or fails.
TEST_F(EditorTest, LoadNodeRestoresTheContextLock) {
  build_three_levels();
  auto& e = editor();
  auto check = [&](auto& ctx, const char* kind) {
    for (uint64_t id : {uint64_t{3}, uint64_t{99}}) {
      (void)run(e.load_node(ctx, id));
      EXPECT_FALSE(ctx.guard()) << kind << " " << id;
      ctx.guard().reset();  // a lock left behind would otherwise deadlock the next lock_into
      run(ctx.lock_into());
      (void)run(e.load_node(ctx, id));
      EXPECT_TRUE(ctx.guard()) << kind << " " << id;
      ctx.guard().reset();
    }
  };
  DBContext read(*db);
  check(read, "read");
  auto txn = run(db->context());
  {
    auto write = run(txn.lock());
    write.guard().reset();
    check(write, "write");
    auto n = run(e.load_node(write, 7));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->entries.size(), 2u);
  }
  ASSERT_TRUE(run(DBContextWrite::commit(std::move(txn))));
}

TEST_F(EditorTest, CorruptChunkIsADataError) {
  build({NodeSpec{true, {leaf(1, 1), leaf(2, 2)}}}, 1, 2);
  {
    auto sc = run(DBStorageContext::lock(*db));
    uint8_t wide = 9;  // a key width beyond the 8-byte key
    ASSERT_TRUE(run(map->inner->data.inner->b.write_direct(sc, 52 + 1 + 8 + 8, std::span(&wide, 1))));
  }
  DBContext ctx(*db);
  auto r = run(editor().get(ctx, {1, 0, 0}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DBErrorKind::DBDataErr);
  EXPECT_FALSE(ctx.guard());
}

TEST_F(EditorTest, DescentGivesUpperBoundsAndParents) {
  build_three_levels();
  DBContext ctx(*db);
  auto& e = editor();
  ASSERT_TRUE(*run(e.seek(ctx, probe(50), false)));
  EXPECT_EQ(path_ids(), (std::vector<uint64_t>{0, 1, 4}));
  EXPECT_EQ(e.path()[1].upper_bound, probe(90));  // the root's next separator
  EXPECT_EQ(e.path()[2].upper_bound, probe(60));
  EXPECT_EQ(e.child_to_parent().at(4), 1u);
  EXPECT_EQ(e.child_to_parent().at(1), 0u);
  EXPECT_FALSE(e.child_to_parent().contains(0));
  ASSERT_TRUE(run(e.seek(ctx, probe(80), false)));
  EXPECT_EQ(e.path()[2].upper_bound, probe(90));  // the parent's last child inherits its bound
  ASSERT_TRUE(run(e.seek(ctx, probe(120), false)));
  EXPECT_FALSE(e.path()[1].upper_bound);  // the rightmost path has none
  EXPECT_FALSE(e.path()[2].upper_bound);
  // Below a leaf there is nothing to descend into.
  auto below_leaf = run(e.descend(ctx, 5, 3));
  ASSERT_FALSE(below_leaf);
  EXPECT_EQ(below_leaf.error().text(), "unexpect to_idx call on leaf val");
  EXPECT_EQ(e.path().size(), 3u);
}

TEST_F(EditorTest, GetAndRepeatedNearbyLookupsLoadNothing) {
  build_three_levels();
  DBContext ctx(*db);
  auto& e = editor();
  struct Case {
    uint64_t key;
    std::optional<uint64_t> value;
    uint64_t cursor_key;  // 0: past the end of the last leaf
  };
  for (Case c : {Case{50, 500, 50}, Case{55, std::nullopt, 60}, Case{5, std::nullopt, 10}, Case{120, 1200, 120},
                 Case{200, std::nullopt, 0}, Case{35, std::nullopt, 40}, Case{90, 900, 90}}) {
    auto r = run(e.get(ctx, {c.key, 0, 0}));
    ASSERT_TRUE(r) << c.key << ": " << r.error().message();
    EXPECT_EQ(*r, c.value) << c.key;
    const EditorNode& at = e.path().back();
    if (c.cursor_key == 0) {
      EXPECT_EQ(at.node_id, 7u);
      EXPECT_EQ(at.position, at.entries.size());
    } else {
      EXPECT_EQ(cursor().key[0], c.cursor_key) << c.key;
    }
  }
  uint64_t loaded = e.nodes_loaded();
  EXPECT_EQ(loaded, 8u);  // each node once
  for (uint64_t k : {60, 70, 80, 70, 60}) ASSERT_TRUE(run(e.get(ctx, {k, 0, 0})));
  EXPECT_EQ(e.nodes_loaded(), loaded);
  EXPECT_FALSE(ctx.guard());
}

// With the node list's record at hand, a node below the root that has to be read answers a get from its stored
// bytes, and so do the nodes below it: only the root is decoded and the path ends at it. Where the answer lies
// past the leaf's last entry the nodes below the root are decoded and the get steps on to the next leaf, as a
// walk does.
TEST_F(EditorTest, GetAnswersFromStoredNodes) {
  build_three_levels();
  DBContext ctx(*db);
  run(ctx.lock_into());
  struct Case {
    uint64_t key;
    std::optional<uint64_t> value;
    std::vector<uint64_t> path;  // the root alone: answered in place
    uint64_t decoded;
  };
  for (const Case& c :
       {Case{50, 500, {0}, 1}, Case{10, 100, {0}, 1}, Case{30, 300, {0}, 1}, Case{5, std::nullopt, {0}, 1},
        Case{45, std::nullopt, {0}, 1}, Case{55, std::nullopt, {0}, 1}, Case{120, 1200, {0}, 1},
        Case{35, std::nullopt, {0}, 1}, Case{85, std::nullopt, {0, 2, 6}, 5}, Case{200, std::nullopt, {0, 2, 7}, 3}}) {
    ed.reset();
    auto& e = editor(ctx);
    auto r = e.get_now(ctx, {c.key, 0, 0});
    ASSERT_TRUE(r) << c.key;
    ASSERT_TRUE(*r) << c.key << ": " << r->error().message();
    EXPECT_EQ(**r, c.value) << c.key;
    EXPECT_EQ(path_ids(), c.path) << c.key;
    EXPECT_EQ(e.nodes_loaded(), c.decoded) << c.key;
  }
  // A path that ends above the leaves is no cursor: a step fails, a seek starts over.
  ed.reset();
  auto& e = editor(ctx);
  ASSERT_TRUE(*e.get_now(ctx, {50, 0, 0}));
  auto step = e.next_now(ctx);
  ASSERT_TRUE(step);
  EXPECT_FALSE(*step);
  EXPECT_TRUE(*run(e.seek_ceil(ctx, probe(45))));
  EXPECT_EQ(cursor().key[0], 50u);
  ASSERT_TRUE(*run(e.next(ctx)));
  EXPECT_EQ(cursor().key[0], 60u);
}

// A get whose key lies past every entry of its leaf steps to the next leaf as a walk does, in place while that
// leaf is as stored: here a separator above its leaf's first key sends the get for 40 into the leaf before.
TEST_F(EditorTest, GetStepsInPlaceToTheNextLeaf) {
  build({NodeSpec{false, {trunk(10, 1)}}, NodeSpec{false, {trunk(10, 2), trunk(45, 3)}}, leaves({10, 20, 30}),
         leaves({40, 50})},
        3, 5);
  DBContext ctx(*db);
  run(ctx.lock_into());
  for (auto [k, v] : {std::pair<uint64_t, std::optional<uint64_t>>{40, 400}, {35, std::nullopt}, {50, 500}}) {
    ed.reset();
    editor(ctx);
    EXPECT_EQ(got_now(ctx, k), v) << k;
    EXPECT_EQ(path_ids(), std::vector<uint64_t>{0}) << k;
  }
}

// Only a node neither on the path nor cached is read in place: a leaf changed in the editor answers from its
// entries until the changes are saved, and from its new bytes after.
TEST_F(EditorTest, GetSeesLeavesChangedSinceTheyWereRead) {
  build_three_levels();
  DBContext ctx(*db);
  run(ctx.lock_into());
  auto& e = editor(ctx);
  auto get = [&](uint64_t k) { return got_now(ctx, k); };
  EXPECT_EQ(get(50), 500u);
  ASSERT_TRUE(*run(e.insert(ctx, {45, 0, 0}, 450)));               // leaf 4, now on the path and changed
  ASSERT_EQ(*run(e.remove_range(ctx, probe(60), probe(60))), 1u);  // leaf 5, likewise
  EXPECT_EQ(get(110), 1100u);                                      // in place; leaves 4 and 5 wait in the cache
  EXPECT_TRUE(e.node_cache().contains(4) && e.node_cache().contains(5));
  for (auto [k, v] :
       {std::pair<uint64_t, std::optional<uint64_t>>{45, 450}, {50, 500}, {60, std::nullopt}, {70, 700}, {40, 400}}) {
    EXPECT_EQ(get(k), v) << k;
    EXPECT_EQ(get(120), 1200u);
  }
  ctx.guard().reset();
  auto txn = run(db->context());
  {
    auto write = run(txn.lock());
    ed.reset();
    auto& w = editor(write);
    ASSERT_TRUE(*run(w.insert(write, {45, 0, 0}, 450)));
    ASSERT_EQ(*run(w.remove_range(write, probe(60), probe(60))), 1u);
    ASSERT_TRUE(run(w.flush(write)));
    ed.reset();
    auto& fresh = editor(write);
    auto get_saved = [&](uint64_t k) { return got_now(write, k); };
    EXPECT_EQ(get_saved(45), 450u);
    EXPECT_EQ(get_saved(70), 700u);
    EXPECT_EQ(get_saved(50), 500u);
    EXPECT_EQ(fresh.nodes_loaded(), 1u);  // the root: the nodes below it answered in place
    EXPECT_EQ(get_saved(60), std::nullopt);
  }
  ASSERT_TRUE(run(DBContextWrite::commit(std::move(txn))));
}

// A damaged leaf fails the get as its decode fails it, whether or not it is read in place.
TEST_F(EditorTest, DamagedLeafFailsAGetReadInPlace) {
  build({NodeSpec{false, {trunk(10, 1), trunk(50, 2)}}, NodeSpec{true, {leaf(10, 1), leaf(20, 2)}},
         NodeSpec{false, {trunk(50, 7), trunk(60, 8)}}},
        2, 3);
  {
    auto sc = run(DBStorageContext::lock(*db));
    uint8_t wide = 9;  // node 1's key width, beyond the 8-byte key
    ASSERT_TRUE(run(map->inner->data.inner->b.write_direct(sc, 52 + 256 + 1 + 8 + 8, std::span(&wide, 1))));
  }
  DBContext ctx(*db);
  run(ctx.lock_into());
  auto& e = editor(ctx);
  auto r = e.get_now(ctx, {10, 0, 0});
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().kind(), DBErrorKind::DBDataErr);
  r = e.get_now(ctx, {50, 0, 0});  // node 2 is a trunk node at the leaf level
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().text(), "unexpect to_val call on trunk val");
}

// A step into a damaged leaf fails as its decode fails it, whether the leaf is entered in its stored bytes
// (a step that reads at once) or decoded (a step that awaits its read).
TEST_F(EditorTest, DamagedLeafFailsAStepIntoIt) {
  struct Case {
    const char* name;
    uint64_t offset;  // into the list's box: node 2's chunk starts at 52 + 2 * 256
    uint8_t byte;
    const char* text;
  };
  for (const Case& c :
       {Case{"unknown flags", 52 + 512, 0x81, "btree node chunk with unknown flags"},
        Case{"key width past the key", 52 + 512 + 1 + 8 + 8, 9, "btree node key width exceeds the key part"}}) {
    for (bool awaited : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (awaited ? ", awaited" : ", at once"));
      ed.reset();
      build({NodeSpec{false, {trunk(10, 1), trunk(30, 2)}}, NodeSpec{true, {leaf(10, 1), leaf(20, 2)}},
             NodeSpec{true, {leaf(30, 3), leaf(40, 4)}}},
            2, 4);
      {
        auto sc = run(DBStorageContext::lock(*db));
        ASSERT_TRUE(run(map->inner->data.inner->b.write_direct(sc, c.offset, std::span(&c.byte, 1))));
      }
      DBContext ctx(*db);
      if (!awaited) run(ctx.lock_into());
      auto& e = editor(ctx);
      ASSERT_TRUE(*run(e.seek_first(ctx)));
      ASSERT_TRUE(*run(e.next(ctx)));
      EXPECT_EQ(cursor().key[0], 20u);
      auto now = e.next_now(ctx);
      ASSERT_EQ(now.has_value(), !awaited);
      auto step = awaited ? run(e.next(ctx)) : *now;
      ASSERT_FALSE(step);
      EXPECT_EQ(step.error().kind(), DBErrorKind::DBDataErr);
      EXPECT_EQ(step.error().text(), c.text);
    }
  }
}

TEST_F(EditorTest, SeekCeil) {
  build_three_levels();
  DBContext ctx(*db);
  auto& e = editor();
  // Between two leaves: the first entry of the next leaf.
  EXPECT_TRUE(*run(e.seek_ceil(ctx, probe(35))));
  EXPECT_EQ(cursor().key[0], 40u);
  EXPECT_TRUE(*run(e.seek_ceil(ctx, probe(70))));
  EXPECT_EQ(cursor().key[0], 70u);
  // Below every key: the first entry, though the seek reports it out of range.
  EXPECT_FALSE(*run(e.seek_ceil(ctx, probe(1))));
  EXPECT_EQ(cursor().key[0], 10u);
  // Above every key: past the end of the last leaf.
  EXPECT_FALSE(*run(e.seek_ceil(ctx, probe(999))));
  EXPECT_EQ(e.path().back().node_id, 7u);
  EXPECT_EQ(e.path().back().position, 2u);
}

TEST_F(EditorTest, WalkInOrderWithNext) {
  build_three_levels();
  DBContext ctx(*db);
  auto& e = editor();
  EXPECT_FALSE(*run(e.next(ctx)));  // empty path
  ASSERT_TRUE(*run(e.seek_first(ctx)));
  for (const auto& level : e.path()) EXPECT_EQ(level.position, 0u);
  std::vector<uint64_t> keys{cursor().key[0]};
  while (*run(e.next(ctx))) keys.push_back(cursor().key[0]);
  EXPECT_EQ(keys, (std::vector<uint64_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}));
  EXPECT_EQ(e.path().back().position, 2u);
  EXPECT_FALSE(*run(e.next(ctx)));
  EXPECT_EQ(e.path().back().position, 2u);
  // Crossing from one leaf to the next puts the old leaf into the cache.
  ASSERT_TRUE(run(e.seek(ctx, probe(30), false)));
  ASSERT_TRUE(*run(e.next(ctx)));
  EXPECT_EQ(cursor().key[0], 40u);
  EXPECT_TRUE(e.node_cache().contains(3));
  EXPECT_EQ(e.nodes_loaded(), 8u);
}

TEST_F(EditorTest, SeekLastAndLastValue) {
  build_three_levels();
  DBContext ctx(*db);
  auto& e = editor();
  auto last = run(e.last_value(ctx));
  ASSERT_TRUE(last);
  EXPECT_EQ((**last)[0], 120u);
  EXPECT_EQ(path_ids(), (std::vector<uint64_t>{0, 2, 7}));
  uint64_t loaded = e.nodes_loaded();
  ASSERT_TRUE(*run(e.seek_last(ctx)));
  EXPECT_EQ(e.nodes_loaded(), loaded);
  // After a lookup elsewhere the cut levels wait in the cache.
  ASSERT_TRUE(run(e.get(ctx, {20, 0, 0})));
  ASSERT_TRUE(*run(e.seek_last(ctx)));
  ASSERT_TRUE(run(e.get(ctx, {30, 0, 0})));
  EXPECT_EQ(e.nodes_loaded(), loaded + 2);  // nodes 1 and 3, once each
}

TEST_F(EditorTest, EmptyMap) {
  build({}, 0, 0);
  DBContext ctx(*db);
  auto& e = editor();
  EXPECT_EQ(*run(e.get(ctx, {1, 0, 0})), std::nullopt);
  EXPECT_FALSE(*run(e.seek_last(ctx)));
  EXPECT_EQ(*run(e.last_value(ctx)), std::nullopt);
  EXPECT_FALSE(*run(e.seek_first(ctx)));
  EXPECT_FALSE(*run(e.seek_ceil(ctx, probe(1))));
  EXPECT_TRUE(e.path().empty());
  // An inserting seek makes the first root leaf from the smallest freed id.
  e.drop_node(4);
  e.drop_node(2);
  EXPECT_FALSE(*run(e.seek(ctx, TreeEntry{{7, 0, 0}, TrunkOrLeaf::leaf_of(70), std::nullopt}, true)));
  EXPECT_EQ(e.info().height, 1);
  EXPECT_EQ(e.info().root, 2u);
  ASSERT_EQ(e.path().size(), 1u);
  EXPECT_EQ(e.path()[0].entries, std::vector<TreeEntry>{leaf(7, 70)});
  EXPECT_EQ(e.path()[0].change_flags, kNewNode);
  EXPECT_EQ(e.new_ids(), std::set<uint64_t>{2});
  EXPECT_EQ(e.freed_ids(), std::set<uint64_t>{4});
}

TEST_F(EditorTest, LocateNode) {
  build_three_levels();
  DBContext ctx(*db);
  auto& e = editor();
  // Only in storage: read, linked to its parent, bounded by the parent's next separator.
  ASSERT_TRUE(run(e.locate_node(ctx, 6)));
  EXPECT_EQ(path_ids(), (std::vector<uint64_t>{0, 2, 6}));
  EXPECT_EQ(e.path()[1].position, 0u);
  EXPECT_EQ(e.child_to_parent().at(6), 2u);
  EXPECT_EQ(e.path()[2].upper_bound, probe(110));
  // On the path above deeper levels: those go to the cache.
  ASSERT_TRUE(run(e.locate_node(ctx, 2)));
  EXPECT_EQ(path_ids(), (std::vector<uint64_t>{0, 2}));
  EXPECT_TRUE(e.node_cache().contains(6));
  // In the cache: taken back under its parent, positions recomputed.
  ASSERT_TRUE(run(e.locate_node(ctx, 6)));
  EXPECT_EQ(path_ids(), (std::vector<uint64_t>{0, 2, 6}));
  ASSERT_TRUE(run(e.locate_node(ctx, 5)));
  EXPECT_EQ(path_ids(), (std::vector<uint64_t>{0, 1, 5}));
  EXPECT_EQ(e.path()[1].position, 2u);
  EXPECT_EQ(e.path()[2].upper_bound, probe(90));
  // The root: the path is cut to it.
  ASSERT_TRUE(run(e.locate_node(ctx, 0)));
  EXPECT_EQ(path_ids(), (std::vector<uint64_t>{0}));
}

// Equal keys spread over three leaves, told apart by value; the separators carry each leaf's first value.
TEST_F(EditorTest, ValueOrderedKeysAcrossLeaves) {
  auto sep = [](uint64_t value, uint64_t child) { return TreeEntry{{5, 0, 0}, TrunkOrLeaf::trunk(child), value}; };
  build({NodeSpec{false, {sep(1, 1), sep(2, 2), sep(3, 3)}}, NodeSpec{true, {leaf(5, 1)}},
         NodeSpec{true, {leaf(5, 2), leaf(5, 2)}}, NodeSpec{true, {leaf(5, 3), leaf(7, 70)}}},
        2, 5, /*value_ordered=*/true);
  DBContext ctx(*db);
  auto& e = editor();
  EXPECT_EQ(*run(e.get(ctx, {5, 0, 0})), 1u);  // the key's first entry holds its smallest value
  EXPECT_EQ(*run(e.get(ctx, {7, 0, 0})), 70u);
  EXPECT_EQ(e.path()[0].position, 2u);
  // Placed below a parent that points elsewhere, a leaf finds its separator by key and first value.
  ASSERT_TRUE(run(e.descend(ctx, 2, 1)));
  EXPECT_EQ(e.path()[0].position, 1u);
  EXPECT_EQ(e.path()[1].upper_bound, TreeEntry::search_key({5, 0, 0}, 3));
  ASSERT_TRUE(run(e.locate_node(ctx, 3)));
  EXPECT_EQ(path_ids(), (std::vector<uint64_t>{0, 3}));
  EXPECT_EQ(e.path()[0].position, 2u);
}

TEST_F(EditorTest, LocateNodeUnreachableByItsKey) {
  // Leaf 3 starts with 45, but the separators send 45 to leaf 2.
  build({NodeSpec{false, {trunk(10, 2), trunk(50, 3)}}, NodeSpec{true, {}}, NodeSpec{true, {leaf(10, 1), leaf(20, 2)}},
         NodeSpec{true, {leaf(45, 1)}}},
        2, 3);
  DBContext ctx(*db);
  auto r = run(editor().locate_node(ctx, 3));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "unexpect to_idx call on leaf val");
}

TEST_F(EditorTest, TrunkEntryAtLeafLevelIsADataError) {
  // Node 1 sits at the leaf level but is stored as a trunk node.
  build({NodeSpec{false, {trunk(10, 1), trunk(50, 2)}}, NodeSpec{false, {trunk(10, 7), trunk(20, 8)}},
         NodeSpec{true, {leaf(50, 1)}}},
        2, 3, /*value_ordered=*/true);
  DBContext ctx(*db);
  auto r = run(editor().get(ctx, {10, 0, 0}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DBErrorKind::DBDataErr);
  EXPECT_EQ(r.error().text(), "call on wrong branch of TrunkOrLeaf");
}

TEST_F(EditorTest, SplitALeafBelowTheRoot) {
  build_three_levels();
  DBContext ctx(*db);
  auto& e = editor();
  // Cursor in the kept half: the new node waits in the cache.
  ASSERT_TRUE(*run(e.seek(ctx, probe(60), false)));
  auto kept = e.split_node(2);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->root_split);
  EXPECT_EQ(kept->new_id, 8u);
  EXPECT_EQ(path_ids(), (std::vector<uint64_t>{0, 1, 5}));
  EXPECT_EQ(e.path()[2].entries, (std::vector<TreeEntry>{leaf(60, 600), leaf(70, 700)}));
  EXPECT_EQ(e.path()[2].upper_bound, probe(80));
  EXPECT_FALSE(e.path()[2].layout);
  EXPECT_EQ(e.path()[2].change_flags, kEntriesRemoved);
  const EditorNode& fresh = e.node_cache().at(8);
  EXPECT_EQ(fresh.entries, std::vector<TreeEntry>{leaf(80, 800)});
  EXPECT_EQ(fresh.upper_bound, probe(90));
  EXPECT_EQ(fresh.change_flags, kNewNode);
  EXPECT_EQ(e.path()[1].entries.back(), trunk(80, 8));
  EXPECT_EQ(e.path()[1].position, 2u);
  EXPECT_EQ(e.path()[1].change_flags, kEntriesAdded);
  EXPECT_EQ(e.child_to_parent().at(8), 1u);

  // Cursor in the moved half: the path runs through the new node.
  ASSERT_TRUE(*run(e.seek(ctx, probe(30), false)));
  auto moved = e.split_node(2);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->new_id, 9u);
  EXPECT_EQ(path_ids(), (std::vector<uint64_t>{0, 1, 9}));
  EXPECT_EQ(e.path()[2].position, 0u);
  EXPECT_EQ(cursor().key[0], 30u);
  EXPECT_EQ(e.path()[1].position, 1u);
  EXPECT_EQ(e.path()[1].entries[1], trunk(30, 9));
  EXPECT_TRUE(e.node_cache().contains(3));
  EXPECT_EQ(e.new_ids(), (std::set<uint64_t>{8, 9}));
}

TEST_F(EditorTest, SplitATrunkRepointsCachedChildren) {
  build_three_levels();
  DBContext ctx(*db);
  auto& e = editor();
  ASSERT_TRUE(*run(e.seek(ctx, probe(70), false)));
  ASSERT_TRUE(run(e.seek(ctx, probe(40), false)));  // leaf 4 read under trunk 1
  auto r = e.split_node(1);                         // trunk 1 {10, 40, 60} keeps {10, 40}; 60 -> leaf 5 moves
  ASSERT_TRUE(r);
  EXPECT_EQ(e.child_to_parent().at(5), r->new_id);
  EXPECT_EQ(e.child_to_parent().at(4), 1u);
  EXPECT_EQ(e.path()[0].entries, (std::vector<TreeEntry>{trunk(10, 1), trunk(60, r->new_id), trunk(90, 2)}));
}

TEST_F(EditorTest, RootSplitGrowsTheTree) {
  build({}, 0, 0);
  DBContext ctx(*db);
  auto& e = editor();
  for (uint64_t k = 1; k <= 7; ++k) {
    ASSERT_TRUE(run(e.seek(ctx, TreeEntry{{k, 0, 0}, TrunkOrLeaf::leaf_of(k), std::nullopt}, true)));
  }
  ASSERT_EQ(e.path()[0].entries.size(), 7u);
  const uint64_t old_root = e.info().root;
  e.drop_node(9);
  e.drop_node(5);
  auto r = e.split_node(0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->root_split);
  EXPECT_EQ(r->new_id, 5u);
  EXPECT_EQ(e.info().root, 9u);
  EXPECT_EQ(e.info().height, 2);
  ASSERT_EQ(path_ids(), (std::vector<uint64_t>{9, 5}));  // the cursor was on key 7, in the moved half
  EXPECT_EQ(e.path()[0].entries, (std::vector<TreeEntry>{trunk(1, old_root), trunk(5, 5)}));
  EXPECT_EQ(e.path()[0].position, 1u);
  EXPECT_EQ(e.path()[0].change_flags, kNewNode);
  EXPECT_EQ(e.path()[1].position, 2u);
  EXPECT_EQ(e.node_cache().at(old_root).entries.size(), 4u);
  EXPECT_EQ(e.child_to_parent().at(old_root), 9u);
  EXPECT_EQ(e.child_to_parent().at(5), 9u);
  EXPECT_TRUE(e.new_ids().contains(5) && e.new_ids().contains(9));
}

TEST_F(EditorTest, SplitSizes) {
  for (uint64_t n : {2, 3, 7}) {
    build({}, 0, 0);
    DBContext ctx(*db);
    ed.reset();
    auto& e = editor();
    for (uint64_t k = 1; k <= n; ++k)
      ASSERT_TRUE(run(e.seek(ctx, TreeEntry{{k, 0, 0}, TrunkOrLeaf::leaf_of(k), std::nullopt}, true)));
    ASSERT_TRUE(run(e.seek(ctx, probe(1), false)));
    auto r = e.split_node(0);
    ASSERT_TRUE(r);
    EXPECT_EQ(e.path()[1].entries.size(), n - n / 2) << n;
    EXPECT_EQ(e.node_cache().at(r->new_id).entries.size(), n / 2) << n;
    ed.reset();
  }
}

TEST_F(EditorTest, DeleteCascade) {
  build_three_levels();
  DBContext ctx(*db);
  auto& e = editor();
  // Leaf 6 is the first child of trunk 2: the root's separator takes trunk 2's new first key.
  ASSERT_TRUE(*run(e.seek(ctx, probe(90), false)));
  ASSERT_TRUE(e.delete_top_node());
  EXPECT_EQ(path_ids(), (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(e.path()[1].entries, std::vector<TreeEntry>{trunk(110, 7)});
  EXPECT_EQ(e.path()[0].entries[1], trunk(110, 2));
  EXPECT_EQ(e.path()[0].change_flags, kEntryRewritten);
  // The root's new separator bounds the subtree before it, in the cache.
  ASSERT_TRUE(run(e.seek(ctx, probe(80), false)));
  ASSERT_TRUE(run(e.seek(ctx, probe(110), false)));
  EXPECT_EQ(e.node_cache().at(1).upper_bound, probe(110));
  // Removing the last leaf of trunk 2 removes trunk 2 too; trunk 1's right edge loses its bound.
  ASSERT_TRUE(e.delete_top_node());
  EXPECT_EQ(path_ids(), (std::vector<uint64_t>{0}));
  EXPECT_EQ(e.path()[0].entries, std::vector<TreeEntry>{trunk(10, 1)});
  EXPECT_FALSE(e.node_cache().at(1).upper_bound);
  EXPECT_FALSE(e.node_cache().at(5).upper_bound);
  EXPECT_EQ(e.freed_ids(), (std::set<uint64_t>{2, 6, 7}));
  EXPECT_FALSE(e.node_cache().contains(7));
  EXPECT_FALSE(e.child_to_parent().contains(6));
  EXPECT_EQ(e.info().height, 3);
  // A middle leaf: its parent keeps the entries around it and the left neighbour takes the next bound.
  ASSERT_TRUE(*run(e.seek(ctx, probe(20), false)));
  EXPECT_EQ(e.path()[2].upper_bound, probe(40));
  ASSERT_TRUE(*run(e.seek(ctx, probe(40), false)));
  ASSERT_TRUE(e.delete_top_node());
  EXPECT_EQ(e.path()[1].entries, (std::vector<TreeEntry>{trunk(10, 3), trunk(60, 5)}));
  EXPECT_EQ(e.path()[1].position, 1u);
  EXPECT_EQ(e.node_cache().at(3).upper_bound, probe(60));
}

TEST_F(EditorTest, DeletingTheOnlyLeafEmptiesTheTree) {
  build({NodeSpec{true, {leaf(1, 1)}}}, 1, 1);
  DBContext ctx(*db);
  auto& e = editor();
  ASSERT_TRUE(*run(e.seek(ctx, probe(1), false)));
  ASSERT_TRUE(e.delete_top_node());
  EXPECT_EQ(e.info().height, 0);
  EXPECT_EQ(e.info().root, 0u);
  EXPECT_TRUE(e.path().empty());
  EXPECT_EQ(e.freed_ids(), std::set<uint64_t>{0});
}

TEST_F(EditorTest, TruncateAndNodeTakeFromTheCache) {
  build_three_levels();
  DBContext ctx(*db);
  auto& e = editor();
  ASSERT_TRUE(*run(e.seek(ctx, probe(50), false)));
  e.truncate_path(5);
  EXPECT_EQ(e.path().size(), 3u);
  e.truncate_path(0);
  EXPECT_TRUE(e.path().empty());
  EXPECT_EQ(e.node_cache().size(), 3u);
  EXPECT_EQ(e.node_cache().at(4).position, 1u);
  auto taken = run(e.node(ctx, 4));
  ASSERT_TRUE(taken);
  EXPECT_FALSE(taken->second);
  EXPECT_EQ(taken->first.position, 0u);
  EXPECT_EQ(taken->first.upper_bound, probe(60));
  EXPECT_FALSE(e.node_cache().contains(4));
}

}  // namespace
}  // namespace kdb::btree_map_editor_test
