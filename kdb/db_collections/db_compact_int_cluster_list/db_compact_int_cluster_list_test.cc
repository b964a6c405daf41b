/*
 * Checks the cluster list both through its own reads and against the raw bytes of its box. The
 * fixture's helpers wrap a transaction around the usual order of calls: open the list, take its
 * lock, work through the guard and, for edits, save the head last. The guard changes a private
 * copy of the head and widths, so without that save the box would keep the old ones. Tests then
 * compare the head at offset 0, the widths at 20 and the clusters from 22 on with literal values.
 */
#include "kdb/db_collections/db_compact_int_cluster_list/db_compact_int_cluster_list.h"

#include <gtest/gtest.h>

#include "kdb/db_collections/testing/collection_test.h"

namespace kdb {
namespace {

using Bytes = std::vector<uint8_t>;
using Clusters = std::vector<Cluster>;
using Guard = DBCompactIntClusterList::Guard;

class ClusterListTest : public testing::CollectionTest {
 protected:
  // A new list with widths (1, 1) in a box made by a transaction.
  DBBox new_list() {
    auto box = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<DBBox>> {
      auto made = co_await DBContextWrite::create_box(ctx, 0);
      if (!made) co_return std::unexpected(made.error());
      DBBox box(*made);
      // With no clusters, `create` stops after writing the head and widths, so the box ends at its
      // data start.
      if (auto r = co_await DBCompactIntClusterList::create(ctx, box, SchemaMata{1, 1}, {}); !r) {
        co_return std::unexpected(r.error());
      }
      co_return box;
    });
    EXPECT_TRUE(box) << box.error().message();
    return *box;
  }

  // Runs `op(guard, ctx)` on the list in a transaction, then saves its head.
  template <class Op>
  DBResult<void> edit(const DBBox& box, Op op) {
    return transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto list = co_await DBCompactIntClusterList::open(ctx, box);
      if (!list) co_return std::unexpected(list.error());
      auto guard = co_await list->lock(ctx);
      if (!guard) co_return std::unexpected(guard.error());
      // An error leaves before the save, so the guard's head changes are dropped with it.
      if (auto r = co_await op(*guard, ctx); !r) co_return r;
      // The guard is moved in, so the lock is released once the save has ended.
      co_return co_await Guard::save_info(std::move(*guard), ctx);
    });
  }

  // Inserts as the schema does: widen, append one cluster, save.
  DBResult<void> insert(const DBBox& box, Cluster c) {
    // `c` lives in the closure, which `edit` holds as `op` until the transaction is over, so the
    // coroutine may read it after a suspension.
    return edit(box, [c](Guard& g, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      // Widening must come first: the append below encodes in the guard's widths, and 300 would
      // fail while the first width is still 1.
      if (auto r = co_await g.widen_for(ctx, c); !r) co_return r;
      const Cluster one[] = {c};
      co_return co_await g.write_clusters(ctx, one, g.widths());
    });
  }

  DBResult<Clusters> read_all(const DBBox& box) {
    return transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<Clusters>> {
      auto list = co_await DBCompactIntClusterList::open(ctx, box);
      if (!list) co_return std::unexpected(list.error());
      auto guard = co_await list->lock(ctx);
      if (!guard) co_return std::unexpected(guard.error());
      co_return co_await guard->read_clusters(ctx);
    });
  }

  MInfo head(const DBBox& box) { return *klib::CSSerialize<MInfo>::read(stored(box, 0, 20).data()); }
};

TEST_F(ClusterListTest, NewListHasWidthsOneAndNoClusters) {
  DBBox box = new_list();
  EXPECT_EQ(stored_len(box), 22u);
  // Element size 1 + 1, no clusters, two bytes of widths, data start 20 + 2.
  EXPECT_EQ(head(box), (MInfo{2, 0, 2, 22}));
  EXPECT_EQ(stored(box, 20, 2), (Bytes{1, 1}));
  EXPECT_EQ(read_all(box).value(), Clusters{});
}

TEST_F(ClusterListTest, SingleClusterIsStoredTrimmed) {
  DBBox box = new_list();
  ASSERT_TRUE(insert(box, {1, 0}));
  // The cluster encodes as 01 00, but a lone element is stored without its trailing zero: 22 + 1 =
  // 23.
  EXPECT_EQ(stored_len(box), 23u);
  EXPECT_EQ(stored(box, 22, 1), Bytes{0x01});
  EXPECT_EQ(read_all(box).value(), (Clusters{{1, 0}}));
  // The second cluster completes the first with a zero byte and starts at 24.
  ASSERT_TRUE(insert(box, {2, 3}));
  EXPECT_EQ(stored(box, 22, 4), (Bytes{0x01, 0x00, 0x02, 0x03}));
  EXPECT_EQ(read_all(box).value(), (Clusters{{1, 0}, {2, 3}}));
}

TEST_F(ClusterListTest, WideningEncodesEveryClusterAgainBigEndian) {
  struct Case {
    const char* what;
    Clusters inserts;
    SchemaMata widths;
    Bytes data;
  };
  // In each case the first insert fits widths (1, 1) and the second does not, so the first is
  // stored again before the second is appended. 300 is 01 2C and needs two bytes; 70000 is 01 11
  // 70 and needs three, which turns {1, 2} into 01 00 00 02.
  const Case cases[] = {
      {"first number outgrows one byte", {{7, 1}, {300, 5}}, {2, 1}, {0x00, 0x07, 0x01, 0x01, 0x2C, 0x05}},
      {"second number outgrows two bytes",
       {{1, 2}, {3, 70000}},
       {1, 3},
       {0x01, 0x00, 0x00, 0x02, 0x03, 0x01, 0x11, 0x70}},
      {"largest numbers", {{9, 9}, {UINT32_MAX, 0}}, {4, 1}, {0, 0, 0, 9, 9, 0xFF, 0xFF, 0xFF, 0xFF, 0}},
  };
  for (const auto& c : cases) {
    DBBox box = new_list();
    for (auto cl : c.inserts) ASSERT_TRUE(insert(box, cl)) << c.what;
    EXPECT_EQ(read_all(box).value(), c.inserts) << c.what;
    EXPECT_EQ(stored(box, 20, 2), (Bytes{c.widths.first_width, c.widths.second_width})) << c.what;
    EXPECT_EQ(head(box).elem_size, uint32_t(c.widths.first_width) + c.widths.second_width) << c.what;
    EXPECT_EQ(stored(box, 22, c.data.size()), c.data) << c.what;
    // The last case ends in a zero byte that is stored all the same, since only a lone element is
    // trimmed: 22 + 2·5 = 32.
    EXPECT_EQ(stored_len(box), 22 + c.data.size()) << c.what;
  }
}

TEST_F(ClusterListTest, WideningASingleClusterKeepsItTrimmed) {
  DBBox box = new_list();
  ASSERT_TRUE(insert(box, {1, 0}));
  // Nothing is appended here, so the box shows the encoding made by `update` alone. It cuts the
  // box back to 22 first; otherwise the old bytes would count as stored and limit the trimming.
  ASSERT_TRUE(edit(box, [](Guard& g, auto& ctx) { return g.widen_for(ctx, Cluster{0, 300}); }));
  EXPECT_EQ(stored(box, 20, 2), (Bytes{1, 2}));
  EXPECT_EQ(stored_len(box), 23u);  // 01 00 00 stored as 01
  EXPECT_EQ(read_all(box).value(), (Clusters{{1, 0}}));
}

// A widening that a dropped transaction made, saved or not, is gone for the next transaction, also while a
// handle keeps the list's state registered across the abort.
TEST_F(ClusterListTest, AnAbortedWideningIsNotKept) {
  for (bool save : {false, true}) {
    SCOPED_TRACE(save ? "saved" : "unsaved");
    DBBox box = new_list();
    ASSERT_TRUE(insert(box, {1, 2}));
    // This handle stays alive through the abort, so the later opens in `insert` and `read_all` get
    // the same registered state, which holds only the box and the lock.
    auto held = reading([&](DBContext& ctx) { return DBCompactIntClusterList::open(ctx, box); });
    ASSERT_TRUE(held) << held.error().message();
    auto widened = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto guard = co_await held->lock(ctx);
      if (!guard) co_return std::unexpected(guard.error());
      const Cluster one[] = {{300, 70000}};
      if (auto r = co_await guard->widen_for(ctx, one[0]); !r) co_return r;
      if (auto r = co_await guard->write_clusters(ctx, one, guard->widths()); !r) co_return r;
      // By now the clusters have been written through the context in widths (2, 3). Unsaved, the
      // new head exists only in the guard; saved, it has gone through the context too. The abort
      // must undo both.
      if (save) {
        if (auto r = co_await Guard::save_info(std::move(*guard), ctx); !r) co_return r;
      }
      co_return std::unexpected(DBError(DBErrorKind::LogicErr, "aborted by the test"));
    });
    ASSERT_FALSE(widened);
    ASSERT_TRUE(testing::aborted(*db));

    ASSERT_TRUE(insert(box, {3, 4}));
    EXPECT_EQ(read_all(box).value_or(Clusters{}), (Clusters{{1, 2}, {3, 4}}));
    // Element size 2, not the 5 of the dropped widening, and a count without the dropped cluster.
    EXPECT_EQ(head(box), (MInfo{2, 2, 2, 22}));
    EXPECT_EQ(stored(box, 20, 6), (Bytes{1, 1, 1, 2, 3, 4}));
  }
}

TEST_F(ClusterListTest, RefusedWrites) {
  DBBox box = new_list();
  ASSERT_TRUE(insert(box, {1, 1}));
  auto wrong_size = edit(box, [](Guard& g, auto& ctx) {
    // Static, because the returned future holds only a span of the array and may read it after the
    // lambda has returned.
    static const Cluster one[] = {{1, 1}};
    return g.write_clusters(ctx, one, SchemaMata{2, 1});
  });
  ASSERT_FALSE(wrong_size);
  // The sum of the widths is compared before anything is encoded: 2 + 1 = 3 against the stored 1 +
  // 1 = 2.
  EXPECT_EQ(wrong_size.error().message(), "DB data err: wrong compact int element size: 3, size in info: 2");

  // 256 needs two bytes and the first width is 1. All clusters are encoded before the append
  // starts, so the stored list stays as it was.
  auto too_large = edit(box, [](Guard& g, auto& ctx) {
    static const Cluster one[] = {{256, 1}};
    return g.write_clusters(ctx, one, g.widths());
  });
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind(), DBErrorKind::CompactIntErr);
  EXPECT_EQ(read_all(box).value(), (Clusters{{1, 1}}));

  ASSERT_TRUE(edit(box, [](Guard& g, auto& ctx) { return g.write_clusters(ctx, {}, g.widths()); }));
  // Equal widths return before `update` clears the list.
  ASSERT_TRUE(edit(box, [](Guard& g, auto& ctx) { return g.update(ctx, g.widths(), g.widths()); }));
  EXPECT_EQ(read_all(box).value(), (Clusters{{1, 1}}));
}

TEST(ClusterCodec, DecodeChecksWidthsAndLength) {
  const uint8_t bytes[] = {0x01, 0x2C, 0x05};
  EXPECT_EQ(decode_cluster(bytes, {2, 1}).value(), (Cluster{300, 5}));
  // Width 0 takes no bytes, so the second number starts at offset 0, and the two bytes left over
  // are ignored.
  EXPECT_EQ(decode_cluster(bytes, {0, 1}).value(), (Cluster{0, 1}));
  // Three bytes are also too few for width 5, but the width check comes first and decides the
  // error.
  EXPECT_EQ(decode_cluster(bytes, {5, 0}).error().message(),
            "Compact int err: try Read int from bytes with len which will cause value overflow.");
  EXPECT_EQ(decode_cluster(bytes, {2, 2}).error().message(),
            "Compact int err: deserialize compact int struct with wrong buf len.");
  EXPECT_EQ(compact_int_width(255), 1);
  EXPECT_EQ(compact_int_width(256), 2);
  EXPECT_EQ(compact_int_width(16777215), 3);
  EXPECT_EQ(compact_int_width(UINT32_MAX), 4);
}

TEST_F(ClusterListTest, OpenAndTheFixedBytesListOfTheSameBox) {
  DBBox box = new_list();
  auto open_list = [&](DBBox b) { return reading([&](auto& ctx) { return DBCompactIntClusterList::open(ctx, b); }); };
  auto list = open_list(box);
  ASSERT_TRUE(list);
  // `list` still holds the box's state under the shared family key, so opening the box as the
  // other type is refused.
  auto as_fixed = reading([&](auto& ctx) { return DBFixedBytesListWithMeta<SchemaMata>::open(ctx, box); });
  ASSERT_FALSE(as_fixed);
  EXPECT_EQ(as_fixed.error().message(), "Err: Type key duplicated");

  DBBox other = new_box(60);
  // Element size 3, count 0, meta length 32, data start 20 + 32 = 52. The head agrees with itself,
  // but its meta length is neither 0 nor the 2 of the widths.
  store(other, 0, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 52, 0, 0, 0});
  auto wrong_meta = open_list(other);
  ASSERT_FALSE(wrong_meta);
  EXPECT_EQ(wrong_meta.error().message(), "DB data err: Fixed bytes list meta size not match");

  DBBox short_box = new_box(21);
  // The head is whole and its meta length of 2 is right, but the box ends after the first width.
  // Reading the widths at 20 fails, and the error names their type.
  store(short_box, 0, {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 22, 0, 0, 0, 1});
  auto short_widths = open_list(short_box);
  ASSERT_FALSE(short_widths);
  EXPECT_NE(short_widths.error().message().find("kdb::db_schema::SchemaMata"), std::string::npos);
}

}  // namespace
}  // namespace kdb
