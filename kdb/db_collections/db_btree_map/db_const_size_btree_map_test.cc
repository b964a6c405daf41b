#include "kdb/db_collections/db_btree_map/db_const_size_btree_map.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "kdb/db_collections/db_btree_map/testing/btree_box_checker.h"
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
  auto editor = run(reopened->editor(sc)).value();
  EXPECT_EQ(editor.info().chunk_size, 4096u);
  EXPECT_EQ(editor.node_budget(), 106u);
}

// An editor starts from the map as its transaction sees it: the nodes and meta record that a dropped
// transaction flushed are gone for the next editor, although the map's handle stayed open across the abort.
TEST_F(ConstSizeMapTest, AnAbortedTransactionsEditsAreNotKept) {
  DBBox box = new_box();
  auto map = direct([&](DBStorageContext& sc) { return U64Map::create(sc, box, 256, true); });
  ASSERT_TRUE(map) << map.error().message();
  // Inserts the keys [from, to), each with itself as value, and flushes; a transaction not kept is dropped.
  auto insert = [&](uint64_t from, uint64_t to, bool keep) {
    return transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto ed = co_await map->editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      for (uint64_t k = from; k < to; ++k) {
        if (auto r = co_await ed->insert(ctx, {k, 0, 0}, k); !r) co_return std::unexpected(r.error());
      }
      if (auto r = co_await ed->flush(ctx); !r) co_return r;
      if (!keep) co_return std::unexpected(DBError(DBErrorKind::LogicErr, "aborted by the test"));
      co_return DBResult<void>{};
    });
  };
  ASSERT_TRUE(insert(0, 10, true));
  ASSERT_FALSE(insert(10, 400, false));  // enough keys for new nodes and a taller tree
  ASSERT_TRUE(testing::aborted(*db));
  ASSERT_TRUE(insert(400, 410, true));

  auto seen = reading([&](DBContext& ctx) -> klib::Future<DBResult<std::vector<uint64_t>>> {
    EXPECT_EQ(co_await testing::check_btree_box(ctx, box), "");
    auto ed = co_await map->editor(ctx);
    if (!ed) co_return std::unexpected(ed.error());
    EXPECT_EQ(ed->info().len, 20u);
    std::vector<uint64_t> keys;
    for (auto more = co_await ed->seek_first(ctx); more && *more; more = co_await ed->next(ctx)) {
      keys.push_back(ed->cursor_entry().value().key[0]);
    }
    co_return keys;
  });
  ASSERT_TRUE(seen) << seen.error().message();
  std::vector<uint64_t> want(10);
  std::iota(want.begin(), want.end(), 0);
  for (uint64_t k = 400; k < 410; ++k) want.push_back(k);
  EXPECT_EQ(*seen, want);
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
