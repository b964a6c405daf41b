/*
 * Tests the starting totals and the configuration check as plain functions, then creation, opening
 * and locking against boxes in a test database. The fixture runs each step in a transaction of its
 * own and can rewrite a stored record between steps, which is how damage is simulated. Whether a
 * list handle is still alive matters throughout: with one, `open` returns the registered state,
 * and without one it has to read the records.
 */
#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "kdb/db_collections/db_bytes_list/testing/bytes_list_test.h"

namespace kdb {
namespace {

using testing::bytes_cfg;

// Expected values are in the order c, u, p. For ratio 0.5 over ten slots, u is 10 * 4096 + 2048 =
// 43008, c is half of that, and p is 4096 * 0.1 cut to 409.
TEST(BytesListTotalsTest, StartFromTheStoredRatioOverTheUsedSlots) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    uint32_t bs;
    float fill;
    float ratio;
    uint64_t used;
    BytesListTotals want;
  };
  // In the last case the byte count is capped, making u equal 2^61 + 2047. Doubles near 2^61 are
  // 512 apart, so the conversion rounds to 2^61 + 2048 and c comes out one above u although the
  // ratio is 1.
  const Case cases[] = {
      {4096, 0.2f, 1.0f, 0, {2048, 2048, 819}},     // a new list
      {4096, 0.1f, 0.5f, 10, {21504, 43008, 409}},  // ratio 0.5 over ten slots
      {2048, 0.1f, 0.0f, 0, {2048, 2048, 204}},     // damaged ratios count as 1 ...
      {2048, 0.1f, -3.0f, 0, {2048, 2048, 204}},
      {2048, 0.1f, nan, 0, {2048, 2048, 204}},
      {2048, 0.1f, inf, 0, {2048, 2048, 204}},
      {2048, 0.1f, 1e-30f, 0, {1, 2048, 204}},     // ... and a tiny one still leaves c at 1
      {2048, 0.1f, 1e30f, 0, {16384, 2048, 204}},  // a huge one counts as the greatest a codec gives
      {2048, nan, 1.0f, 0, {2048, 2048, 0}},       // a fill ratio that is no number lists every block
      {65536,
       0.1f,
       1.0f,
       uint64_t{1} << 62,
       {2305843009213696000u, (uint64_t{1} << 61) - 1 + 2048, 6553}},  // c rounded in doubles
  };
  for (const Case& c : cases) {
    // The leading colons select GoogleTest's namespace; plain `testing` here finds the project's
    // own `kdb::testing`.
    SCOPED_TRACE(::testing::Message() << "bs " << c.bs << " ratio " << c.ratio << " used " << c.used);
    BytesListTotals t = initial_totals(bytes_cfg(c.bs, klib::CompressMethod::Stored, c.fill), c.ratio, c.used);
    EXPECT_EQ(t, c.want) << t.c << " " << t.u << " " << t.p;
  }
}

TEST(BytesListCfgTest, BlockPositionsMustStayBelow32Bits) {
  struct Case {
    uint32_t bs;
    uint16_t scale;
    bool ok;
  };
  // The pairs sit on both sides of each limit. 65536 with scale 65535 multiplies to exactly 2^32
  // and is refused, which also shows that the scale is widened before 1 is added.
  const Case cases[] = {
      {uint32_t{1} << 30, 3, false},
      {(uint32_t{1} << 30) - 1, 3, true},
      {65536, 65535, false},
      {4096, 3, true},
      {0, 3, false},
      {kMinBlockSize - 1, 3, false},
      {kMinBlockSize, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bs << " x " << c.scale);
    BytesListCfg cfg = bytes_cfg(c.bs);
    cfg.pos_scale = c.scale;
    // The flag may change only the kind of the error, not the verdict, so each pair runs both
    // ways.
    for (bool stored : {false, true}) {
      auto r = check_bytes_list_cfg(cfg, stored);
      // A fatal assertion, because `error()` below may be called only on a result that holds no
      // value.
      ASSERT_EQ(r.has_value(), c.ok);
      if (!c.ok) {
        EXPECT_EQ(r.error().kind(), stored ? DBErrorKind::DBDataErr : DBErrorKind::InvalidOpt);
      }
    }
  }
  // This size is far above the minimum, so the text shows that the position limit was the check
  // that refused it.
  BytesListCfg big = bytes_cfg(uint32_t{1} << 30);
  EXPECT_EQ(check_bytes_list_cfg(big, false).error().text(), "BytesList cfg block pos may overflow");
}

// Helpers that each open a transaction, so what one test step reads is separate from the step that
// wrote it.
class BytesListCoreTest : public testing::BytesListTest {
 public:
  DBResult<BytesListCore> open(const DBBox& box) {
    // Returning the future directly is fine here: `BytesListCore::open` takes the box by value, so
    // its coroutine keeps its own copy.
    return transact([&](DBContextWriteLocked& ctx) { return BytesListCore::open(ctx, box); });
  }
  // Reads the totals of a fresh editor and drops it without a commit, so the list stays as it was.
  DBResult<BytesListTotals> editor_totals(const BytesListCore& list) {
    return transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<BytesListTotals>> {
      auto ed = co_await list.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      co_return ed->totals;
    });
  }
  // Rewrites a record of the list's boxes in a committed transaction.
  template <class M, class Edit>
  void rewrite_meta(const DBBox& box, Edit edit) {
    // Reading the whole record, editing it in place and writing it back leaves the fields a test
    // does not touch at their stored values.
    auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      DBBoxWithMeta<M> b(box);
      auto meta = co_await b.read_meta(ctx);
      if (!meta) co_return std::unexpected(meta.error());
      edit(*meta);
      co_return co_await b.write_meta(ctx, *meta);
    });
    // A fatal failure here leaves only this helper; the calling test runs on.
    ASSERT_TRUE(r) << r.error().message();
  }
  BLMInfo stored_meta(const DBBox& box) {
    // The wrapper lives in the coroutine: `read_meta` runs after this lambda has returned.
    auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<BLMInfo>> {
      DBBoxWithMeta<BLMInfo> b(box);
      co_return co_await b.read_meta(ctx);
    });
    EXPECT_TRUE(r) << r.error().message();
    return *r;
  }
  DBBox box_of(uint32_t id) {
    auto r = transact([&](DBContextWriteLocked& ctx) { return box_by_id(ctx, id); });
    EXPECT_TRUE(r) << r.error().message();
    return *r;
  }
};

// Covers the record's contents, the sharing of state between handles and a reopening from storage.
TEST_F(BytesListCoreTest, CreateWritesTheRecordAndOpenFindsTheSameList) {
  std::optional<DBBox> box;
  BytesListCfg cfg = bytes_cfg(4096, klib::CompressMethod::Lz4Block, 0.2f);
  {
    BytesListCore list = create_list(cfg, &box);
    BLMInfo meta = stored_meta(*box);
    EXPECT_EQ(meta.row_len, 4096u);
    EXPECT_EQ(meta.slot_count, 0u);
    EXPECT_EQ(meta.ext.config, cfg);
    EXPECT_EQ(meta.ext.ratio, 1.0f);
    EXPECT_EQ(meta.ext.reserved, 8);
    // The record holds the id of the list's own box, so it is compared with the id inside the box
    // handle.
    EXPECT_EQ(meta.ext.data_box, (*box->inner()->try_lock())->id);
    EXPECT_NE(meta.ext.index_box, meta.ext.fmap_box);

    auto again = open(*box);
    ASSERT_TRUE(again) << again.error().message();
    // Comparing addresses proves that both handles share one state; equal contents would not.
    EXPECT_EQ(again->inner.get(), list.inner.get());
    auto totals = editor_totals(list);
    ASSERT_TRUE(totals) << totals.error().message();
    // No slots are used yet, so c and u are the bare 2048 bytes and p is 4096 * 0.2 cut to 819.
    EXPECT_EQ(*totals, (BytesListTotals{2048, 2048, 819}));
  }
  // With no handle left the state goes; opening reads the boxes again.
  auto reopened = open(*box);
  ASSERT_TRUE(reopened) << reopened.error().message();
  EXPECT_EQ(editor_totals(*reopened).value(), (BytesListTotals{2048, 2048, 819}));
}

// Two refusals from different points of `create`: the configuration check, reached after the boxes
// are made, and the typing of the box, which is its first step.
TEST_F(BytesListCoreTest, CreateRefusesAnUnusableConfigAndATypedBox) {
  auto refused = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<BytesListCore>> {
    // A new box has no type yet, so `create` gets past its typing step and reaches the
    // configuration check.
    auto box = co_await kdb::new_box(ctx);
    if (!box) co_return std::unexpected(box.error());
    co_return co_await BytesListCore::create(ctx, *box, bytes_cfg(uint32_t{1} << 30));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), DBErrorKind::InvalidOpt);
  EXPECT_EQ(refused.error().text(), "BytesList cfg block pos may overflow");

  std::optional<DBBox> box;
  BytesListCore list = create_list(bytes_cfg(2048), &box);
  BLMInfo meta = stored_meta(*box);
  // The index list's box serves as one that already has a type. The configuration passed with it
  // is valid, so only the box can cause the refusal.
  DBBox index_box = box_of(meta.ext.index_box);
  auto typed =
      transact([&](DBContextWriteLocked& ctx) { return BytesListCore::create(ctx, index_box, bytes_cfg(2048)); });
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().kind(), DBErrorKind::BoxAlreadyInited);
}

// Each case spoils one field of an otherwise good list and expects the error of the first check in
// `open` that notices it.
TEST_F(BytesListCoreTest, OpenRefusesDamagedRecords) {
  struct Case {
    const char* name;
    std::function<void(BytesListCoreTest&, const BLMInfo&, const DBBox&)> damage;
    DBErrorKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"index row length",
       [](BytesListCoreTest& t, const BLMInfo& m, const DBBox&) {
         t.rewrite_meta<PlainMInfo>(t.box_of(m.ext.index_box), [](PlainMInfo& im) { im.row_len = 8; });
       },
       DBErrorKind::DBDataErr, "Wrong DBLooseList data size: 8-16"},
      {"block size 0",
       [](BytesListCoreTest& t, const BLMInfo&, const DBBox& box) {
         // The slot length no longer matches either, but the configuration is checked first, so
         // its message is the one expected.
         t.rewrite_meta<BLMInfo>(box, [](BLMInfo& dm) { dm.ext.config.block_size = 0; });
       },
       DBErrorKind::DBDataErr, "BytesList cfg block size too small"},
      {"slot length other than the block size",
       [](BytesListCoreTest& t, const BLMInfo&, const DBBox& box) {
         // The configured block size stays at 2048 and passes its own check, leaving the
         // comparison of the two lengths to fail.
         t.rewrite_meta<BLMInfo>(box, [](BLMInfo& dm) { dm.row_len = 1024; });
       },
       DBErrorKind::DBDataErr, "Wrong DBLooseList data size: 1024-2048"},
      {"index box of another type",
       [](BytesListCoreTest& t, const BLMInfo& m, const DBBox& box) {
         // Points the index at the free-space map's box, which exists but has another collection
         // type. The null text means that only the error kind is compared.
         t.rewrite_meta<BLMInfo>(box, [&](BLMInfo& dm) { dm.ext.index_box = m.ext.fmap_box; });
       },
       DBErrorKind::WrongBoxType, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The inner scope below drops the list handle at once. A live one would let `open` return the
    // registered state without looking at the damaged record.
    std::optional<DBBox> box;
    { create_list(bytes_cfg(2048), &box); }
    c.damage(*this, stored_meta(*box), *box);
    auto r = open(*box);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    if (c.text) {
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
}

// The list handle stays alive while its record is damaged, so this also shows that an editor uses
// the stored ratio and not one remembered from creation.
TEST_F(BytesListCoreTest, EditorOfADamagedRatioStillHasADivisor) {
  std::optional<DBBox> box;
  BytesListCore list = create_list(bytes_cfg(2048), &box);
  rewrite_meta<BLMInfo>(*box, [](BLMInfo& m) { m.ext.ratio = std::numeric_limits<float>::quiet_NaN(); });
  auto totals = editor_totals(list);
  ASSERT_TRUE(totals) << totals.error().message();
  // NaN counts as ratio 1, so c equals u and is not 0.
  EXPECT_EQ(*totals, (BytesListTotals{2048, 2048, 204}));
}

}  // namespace
}  // namespace kdb
