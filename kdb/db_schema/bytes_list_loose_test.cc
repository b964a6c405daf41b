#include "kdb/db_schema/bytes_list_loose.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "kdb/db_collections/db_btree_map/db_const_size_btree_map.h"
#include "kdb/db_collections/db_bytes_list/testing/bytes_list_test.h"
#include "kdb/db_collections/db_loose_list/context_boxes.h"
#include "kdb/db_core.h"
#include "kdb/db_schema/db_schema.h"

namespace kdb {
namespace {

using testing::bytes_cfg;
using testing::payload;
using Bytes = std::vector<uint8_t>;
using SlotRows = std::vector<std::optional<Bytes>>;

// Lists under the Node "app", a child of the root made with the database.
class BytesListLooseTest : public testing::BytesListTest {
 protected:
  void SetUp() override {
    BytesListTest::SetUp();
    auto made = transact([&](DBContextWriteLocked& ctx) { return schema().create(ctx, schema().root(), "app"); });
    ASSERT_TRUE(made) << made.error().message();
  }

  const DBSchema& schema() const { return db->core().schema()->schema; }

  klib::Future<DBResult<SchemaNode>> app(DBContextWriteLocked& ctx) {
    return schema().get(ctx, schema().root(), DBPath().push_seg("app"), 0);
  }

  // The list at child `child` of "app", in a committed transaction of its own.
  DBResult<BytesListCore> at(uint32_t child, BytesListCfg cfg) {
    return transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<BytesListCore>> {
      auto node = co_await app(ctx);
      if (!node) co_return std::unexpected(node.error());
      co_return co_await BytesListLoose::open_or_create(ctx, *node, child, cfg);
    });
  }

  // The box id the schema holds for child `child` of "app".
  uint32_t schema_box(uint32_t child) {
    auto id = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<uint32_t>> {
      auto node = co_await app(ctx);
      if (!node) co_return std::unexpected(node.error());
      auto box = co_await schema().get_box(ctx, *node, child);
      if (!box) co_return std::unexpected(box.error());
      co_return co_await box_id(*box);
    });
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  BytesListCfg config_of(const BytesListCore& list) {
    auto cfg = edit(list, [](BytesListCoreEditor& ed, DBContextWriteLocked&) -> klib::Future<DBResult<BytesListCfg>> {
      co_return ed.info().config;
    });
    EXPECT_TRUE(cfg) << cfg.error().message();
    return cfg.value_or(BytesListCfg{});
  }

  // SlotRows 0 to n - 1, none for a missing row.
  SlotRows rows_of(const BytesListCore& list, uint64_t n) {
    auto rows = edit(list, [n](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<SlotRows>> {
      SlotRows out;
      for (uint64_t r = 0; r < n; ++r) {
        auto got = co_await ed.get(ctx, r);
        if (!got) co_return std::unexpected(got.error());
        out.push_back(*got ? std::optional<Bytes>(Bytes((*got)->begin(), (*got)->end())) : std::nullopt);
      }
      co_return out;
    });
    EXPECT_TRUE(rows) << rows.error().message();
    return rows.value_or(SlotRows{});
  }

  void push(const BytesListCore& list, const std::vector<Bytes>& rows) {
    auto r = edit(list, [&](BytesListCoreEditor& ed, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      for (const Bytes& row : rows) {
        if (auto p = co_await ed.push(ctx, row); !p) co_return std::unexpected(p.error());
      }
      co_return DBResult<void>{};
    });
    ASSERT_TRUE(r) << r.error().message();
  }
};

TEST_F(BytesListLooseTest, MadeOnceThenOpenedWithItsOwnSettingsAfterCommitAndReload) {
  const BytesListCfg made_with = bytes_cfg(4096, klib::CompressMethod::Deflate);
  const BytesListCfg other = bytes_cfg(2048, klib::CompressMethod::Zstd, 0.5f);
  const SlotRows rows = {payload(7, 1), payload(3000, 2)};  // an inline row and a block row
  {
    auto first = at(1, made_with);
    ASSERT_TRUE(first) << first.error().message();
    push(*first, {*rows[0], *rows[1]});
    // The list sits in the box the schema gives the child.
    const uint32_t list_box = (*first->inner->data.inner->b.inner()->try_lock())->id;
    EXPECT_EQ(schema_box(1), list_box);

    auto again = at(1, other);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->inner.get(), first->inner.get());
    EXPECT_EQ(config_of(*again), made_with);
  }

  reopen();
  auto reloaded = at(1, other);
  ASSERT_TRUE(reloaded) << reloaded.error().message();
  EXPECT_EQ(config_of(*reloaded), made_with);
  EXPECT_EQ(rows_of(*reloaded, 3), (SlotRows{rows[0], rows[1], std::nullopt}));

  // A second child of the same parent is a list of its own, with its own settings and rows.
  auto sibling = at(0, other);
  ASSERT_TRUE(sibling) << sibling.error().message();
  EXPECT_NE(sibling->inner.get(), reloaded->inner.get());
  EXPECT_NE(schema_box(0), schema_box(1));
  EXPECT_EQ(config_of(*sibling), other);
  EXPECT_EQ(rows_of(*sibling, 1), SlotRows{std::nullopt});
  push(*sibling, {payload(500, 3)});
  EXPECT_EQ(rows_of(*sibling, 1), SlotRows{payload(500, 3)});
  EXPECT_EQ(rows_of(*reloaded, 3), (SlotRows{rows[0], rows[1], std::nullopt}));
}

// A child that cannot hold the list is refused with a clear error; a list whose creation failed leaves no
// child behind once its transaction is dropped.
TEST_F(BytesListLooseTest, ChildrenThatCannotHoldTheListAreRefused) {
  auto prepared = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    auto node = co_await app(ctx);
    if (!node) co_return std::unexpected(node.error());
    if (auto r = co_await schema().create(ctx, *node, 7u); !r) co_return std::unexpected(r.error());
    auto box = co_await schema().get_or_create_box(ctx, *node, 8);
    if (!box) co_return std::unexpected(box.error());
    auto map = co_await DBConstSizeBTreeMap<uint64_t, uint64_t>::create(ctx, box->first, 4096, true);
    if (!map) co_return std::unexpected(map.error());
    co_return DBResult<void>{};
  });
  ASSERT_TRUE(prepared) << prepared.error().message();

  BytesListCfg overflowing = bytes_cfg(uint32_t{1} << 30);
  struct Case {
    const char* what;
    uint32_t child;
    BytesListCfg cfg;
    DBErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"a Node", 7, bytes_cfg(2048), DBErrorKind::PathTypeNotMatch, "DB Path found but type not match."},
      {"another collection", 8, bytes_cfg(2048), DBErrorKind::WrongBoxType, "Read or write on wrong data type."},
      {"a new child with positions beyond 32 bits", 9, overflowing, DBErrorKind::InvalidOpt,
       "Invalid option: BytesList cfg block pos may overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = at(c.child, c.cfg);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(got.error().message(), c.message);
  }
  ASSERT_TRUE(testing::aborted(*db));

  // The failed creation's transaction was dropped: child 9 is new again and takes the settings given now.
  auto made = at(9, bytes_cfg(2048));
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(config_of(*made), bytes_cfg(2048));
}

}  // namespace
}  // namespace kdb
