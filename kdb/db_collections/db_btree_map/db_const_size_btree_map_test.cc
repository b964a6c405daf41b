#include "kdb/db_collections/db_btree_map/db_const_size_btree_map.h"

#include <gtest/gtest.h>

#include <array>

#include "kdb/db_collections/testing/collection_test.h"
#include "kdb/db_collections/types/box_access.h"
#include "kdb/db_context/db_context.h"

namespace kdb {
namespace {

using testing::run;
using U64Set = DBConstSizeBTreeMap<uint64_t, void>;
using U64Map = DBConstSizeBTreeMap<uint64_t, uint64_t>;

using ConstSizeMapTest = testing::CollectionTest;

TEST_F(ConstSizeMapTest, CreateWritesListInfoAndMetaRecord) {
  DBBox box = new_box();
  auto map = direct([&](DBStorageContext& sc) { return U64Map::create(sc, box, 256, true); });
  ASSERT_TRUE(map) << map.error().message();
  auto head = stored(box, 0, 52);
  // List info: element size = chunk size, no elements, a 32-byte meta, elements from 52.
  EXPECT_EQ(std::vector<uint8_t>(head.begin(), head.begin() + 20),
            (std::vector<uint8_t>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 52, 0, 0, 0}));
  // The meta record at 20: chunk size, compact, empty tree, key and value sizes, height 0, flags clear.
  std::array<uint8_t, 32> meta{};
  meta[1] = 1;   // 256
  meta[4] = 1;   // compact
  meta[21] = 8;  // key size
  meta[25] = 8;  // value size
  EXPECT_EQ(std::vector<uint8_t>(head.begin() + 20, head.end()), std::vector<uint8_t>(meta.begin(), meta.end()));
}

TEST_F(ConstSizeMapTest, ChunkSizeBelow256IsRefused) {
  DBBox box = new_box();
  auto sc = run(DBStorageContext::lock(*db));
  auto small = run(U64Set::create(sc, box, 255, true));
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().kind(), DBErrorKind::InvalidParam);
  EXPECT_EQ(small.error().text(), "BTree map chunk size to small");
  EXPECT_EQ(run(box_len(sc, box)), 0u);
  EXPECT_TRUE(run(U64Set::create(sc, box, 256, true)));
}

TEST_F(ConstSizeMapTest, OpenSharesOneStateAndChecksSizes) {
  DBBox box = new_box();
  auto sc = run(DBStorageContext::lock(*db));
  {
    auto created = run(U64Map::create(sc, box, 4096, true));
    ASSERT_TRUE(created);
    auto again = run(U64Map::open(sc, box));
    ASSERT_TRUE(again);
    EXPECT_EQ(created->inner.get(), again->inner.get());
  }
  EXPECT_FALSE(*SingletonRegistry::get<U64Map::Inner>(box));  // the last handle took the entry with it
  auto as_set = run(U64Set::open(sc, box));
  ASSERT_FALSE(as_set);
  EXPECT_EQ(as_set.error().text(), "bytes int btree map key/value length not match");
  auto reopened = run(U64Map::open(sc, box));
  ASSERT_TRUE(reopened) << reopened.error().message();
  auto editor = run(reopened->editor());
  EXPECT_EQ(editor.info().chunk_size, 4096u);
  EXPECT_EQ(editor.node_budget(), 106u);
}

TEST_F(ConstSizeMapTest, OpenRefusesAStoredChunkSizeBelow256) {
  DBBox box = new_box();
  auto sc = run(DBStorageContext::lock(*db));
  ASSERT_TRUE(run(U64Set::create(sc, box, 1024, true)));
  std::array<uint8_t, 4> tiny{16, 0, 0, 0};
  ASSERT_TRUE(run(box.write_direct(sc, 20, tiny)));
  auto r = run(U64Set::open(sc, box));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DBErrorKind::DBDataErr);
}

}  // namespace
}  // namespace kdb
